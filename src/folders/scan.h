// The folder scan: brings the store's picture of one deal folder in line with the folder on disk.
// It walks the folder, forgets vanished files, reads new and changed files through the injected
// reader (the reader child in the program, a fake in tests), cuts their text into passages and
// stores them with their search terms, one transaction per file in walk order, and answers the
// files that appeared since the previous complete scan.
#pragma once

#include "folders/records.h"
#include "folders/store.h"
#include "readers/outcome.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quov {

inline constexpr std::size_t kMaxFilesPerFolder = 20000;
inline constexpr std::size_t kPassageLimit = 1200;  // a passage stays below this many characters
// How many files the reader is handed beyond the one being stored: one keeps the reader busy
// while a file is stored, a second absorbs the moments the scan thread waits for a processor.
inline constexpr std::size_t kFilesReadAhead = 2;

using Extractor = std::function<Outcome(const std::string& path)>;

// A reader that may read ahead: `queue` hands it the next file to read, in walk order; `take`
// answers the outcome of the oldest file queued and not yet taken; `drop` forgets what is queued
// and not taken. The scan queues up to kFilesReadAhead files beyond the one it takes, so that the
// next files are read while one is stored, and leaves nothing queued when it returns.
struct ReadAhead {
    std::function<void(const std::string& path)> queue;
    std::function<Outcome()> take;
    std::function<void()> drop;
};

// Reads through reader children, ahead (extract.h); `children` outlives the answer.
struct ReadsAhead;
ReadAhead read_ahead(ReadsAhead& children);

struct WalkedFile {
    std::string rel_path;   // UTF-8 text, components joined with "/"; what the store keeps
    std::string disk_path;  // the same path as the file system names it, for reading
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

struct Passage {
    std::string text;
    std::optional<std::string> name;
    std::uint32_t number = 0;
    Unit unit = Unit::Section;
};

// True for the names the walk leaves out below a deal folder.
bool is_skipped_name(std::string_view name);

// The regular files below `root` in walk order, at most kMaxFilesPerFolder. Fails only when the
// root itself cannot be listed.
Result<std::vector<WalkedFile>> walk_folder(const std::string& root);

std::vector<WalkedFile> changed_entries(const std::vector<WalkedFile>& walked,
                                        const std::vector<IndexedFile>& indexed);

std::vector<Passage> cut_passages(const Section& section);

// The new files' absolute paths, in walk order, or the store error's text.
Result<std::vector<std::string>> scan_folder(sqlite3* db, FolderId id, ScanProgress& progress,
                                             const ReadAhead& reads);
// The same with each file read in its turn.
Result<std::vector<std::string>> scan_folder(sqlite3* db, FolderId id, ScanProgress& progress,
                                             const Extractor& extract);

}  // namespace quov
