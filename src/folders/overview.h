// The overview of every deal folder, which the folder page polls every second, also while a scan
// writes as fast as the store takes it. A reader keeps its connection and statements open and
// reads the folders in one transaction. A folder's file counts come from its scan while one runs;
// otherwise they are counted in the store once and kept until a scan of the folder ends or the
// folder is forgotten, since only the scan writes file rows.
#pragma once

#include "folders/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quov {

struct FolderOverview {
    FolderId id = 0;
    std::string name;
    std::string path;
    bool present = false;
    std::optional<ReadingProgress> reading;
    std::int64_t files = 0;
    std::int64_t read = 0;
    std::int64_t problems = 0;
    std::vector<std::string> reviewing;
    bool auto_review = false;
};

// Counts read from the store, true while the folder's `ScanStates::ended` stays at `ended`.
struct KeptCounts {
    FolderCounts counts;
    std::uint64_t ended = 0;
};

// One per thread, as a connection never leaves the thread that opened it. `db` is set by the
// caller; the statements are prepared on first use.
struct OverviewReader {
    std::string store_path;
    Store db;
    std::optional<Statement> begin;
    std::optional<Statement> folders;
    std::optional<Statement> counts;
    std::optional<Statement> commit;
    std::map<FolderId, KeptCounts> kept;
};

// Every folder, listed by name. After a failure the reader is emptied (its connection closed),
// so that the next call opens afresh.
Result<std::vector<FolderOverview>> read_overview(OverviewReader& reader,
                                                  const ScanProgress& progress);

// What the overview reads, taken in a few cheap reads on any thread: the store's data version
// (it moves with every commit of another connection; this one only reads), the scans' and the
// reviews' changes, and which folders are there on disk. While the mark stays the same, so does
// the overview. One per thread, as the reader; `db` is set by the caller, `opened` numbers it.
struct OverviewMarkReader {
    std::string store_path;
    Store db;
    std::uint64_t opened = 0;
    std::optional<Statement> version;
    std::optional<Statement> paths;
};

// After a failure the reader is emptied, as read_overview's.
Result<std::string> overview_mark(OverviewMarkReader& reader, const ScanProgress& progress);

}  // namespace quov
