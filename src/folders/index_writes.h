// The state of the full-text index, and the writes of it this process's scan makes, each a
// file's rows removed and added in one transaction, kept in a short journal. Passage search keeps
// phrase lists in memory for one state; the journal tells it which rows changed between the state
// it kept and the one it reads, so that it brings the lists along instead of reading them again.
// A write the journal does not hold (another connection's or another process's, a folder's
// removal, a write while no one followed) leaves no path between the two states, and the lists
// are dropped.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quov {

struct IndexState {
    std::string key;  // the store file and FTS5's records of the index: changes with every write
    std::int64_t rows = 0;
    std::int64_t tokens = 0;  // of every row
};

Result<IndexState> read_index_state(sqlite3* db);

// SQLite's variable-length integer, as FTS5 writes its totals and sizes; `at` moves past it.
std::int64_t read_fts5_varint(const unsigned char* bytes, std::size_t size, std::size_t& at);

// One transaction's change of the index: the rows it removed, then the rows it added.
struct IndexChange {
    std::string before;  // state keys
    std::string after;
    std::vector<std::int64_t> removed;  // sorted
    std::vector<std::int64_t> added;    // sorted
};

// From now on the scan journals its writes: called by whoever keeps something that follows them.
void follow_index_writes();

// A write of one file's rows, journaled when followed. Made inside the write transaction before
// the rows change, with the file whose rows go (none for a new file); `finish` before the commit,
// with the file whose rows are now in the index (none when it was forgotten); `publish` after the
// commit. Reads that fail leave the write out of the journal, which breaks its chain: never wrong.
class FollowedWrite {
public:
    static FollowedWrite begin(sqlite3* db, std::optional<std::int64_t> file);
    FollowedWrite(FollowedWrite&& other) noexcept;
    FollowedWrite(const FollowedWrite&) = delete;
    FollowedWrite& operator=(const FollowedWrite&) = delete;
    FollowedWrite& operator=(FollowedWrite&&) = delete;
    ~FollowedWrite();

    void finish(sqlite3* db, std::optional<std::int64_t> file);
    void publish(sqlite3* db);

private:
    FollowedWrite() = default;
    void stop();

    bool followed_ = false;
    std::int64_t data_version_ = 0;
    std::int64_t rows_before_ = 0;  // FTS5's row count
    IndexChange change_;
};

// How the index came from state `from` to state `to`, as the journal knows it.
struct IndexPath {
    enum class Kind {
        Forward,  // `changes`, in order
        Behind,   // `to` is an earlier state than `from`
        Unknown,  // no path
    };
    Kind kind = Kind::Unknown;
    std::vector<std::shared_ptr<const IndexChange>> changes;
    bool writing = false;  // with Unknown: a followed write is between its commit and `publish`
};

IndexPath index_path(const std::string& from, const std::string& to);

}  // namespace quov
