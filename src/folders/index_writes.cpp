/*
 * Records how each followed write changed the full-text index, so that a reader holding an older
 * state can be led to a newer one by the rows removed and added. A write calls `begin` before it
 * touches the index, `finish` once its rows are in place and `publish` after the commit; each
 * published change joins the state before to the state after. `index_path` then looks for an
 * unbroken chain between two states in the journal, which the whole process shares under one
 * mutex. Nothing is recorded until `follow_index_writes` has been called.
 */
#include "folders/index_writes.h"

#include "base/debug_check.h"
#include "folders/store.h"

#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace quov {
namespace {

// FTS5's record of the index's segments (id 10) and of its row and token totals (id 1): together
// they change with every write that reaches the index.
constexpr char kIndexState[] =
    "SELECT id, block FROM passages_fts_data WHERE id IN (1, 10) ORDER BY id";
constexpr char kFileRows[] = "SELECT id FROM passages WHERE file_id = ?1 ORDER BY id";
// A journal longer than this says more than a reader would follow: past it, the oldest go.
constexpr std::size_t kMostChanges = 4096;
constexpr std::size_t kMostRows = 400000;

// The mutex guards the other three fields together. `rows` must equal the ids held by `changes`,
// which works because a change is const once it is in the journal.
struct Journal {
    std::mutex mutex;
    std::deque<std::shared_ptr<const IndexChange>> changes;
    std::size_t rows = 0;
    int writing = 0;  // followed writes begun and not yet published
};

// Goes from false to true and not back.
std::atomic<bool> g_followed{false};

// Never destroyed: see process_end.h.
Journal& journal() {
    static Journal* kept = new Journal;
    return *kept;
}

// Drops from the front until both limits hold. A single change of more than 400000 rows pushes out
// the older ones and then itself, leaving the journal empty.
void add_to_journal(std::shared_ptr<const IndexChange> change) {
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    j.rows += change->removed.size() + change->added.size();
    j.changes.push_back(std::move(change));
    while (!j.changes.empty() && (j.changes.size() > kMostChanges || j.rows > kMostRows)) {
        j.rows -= j.changes.front()->removed.size() + j.changes.front()->added.size();
        j.changes.pop_front();
    }
}

// SQLite changes this number when another connection commits, not for this connection's own
// commits. Two values can be compared only when both were read on the same connection.
Result<std::int64_t> data_version(sqlite3* db) {
    auto query = Statement::prepare(db, "PRAGMA data_version");
    if (!query) return query.error();
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return fail("no data version");
    return query->int64(0);
}

// A file without passages gives an empty list, not an error.
Result<std::vector<std::int64_t>> file_rows(sqlite3* db, std::int64_t file) {
    auto query = Statement::prepare(db, kFileRows);
    if (!query) return query.error();
    query->bind(1, file);
    std::vector<std::int64_t> ids;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return ids;
        auto id = query->int64(0);
        if (!id) return id.error();
        ids.push_back(*id);
    }
}

// The changes from `from` on, in order, up to `to`; none when the journal has no such path.
std::optional<std::vector<std::shared_ptr<const IndexChange>>> path_between(
    const std::deque<std::shared_ptr<const IndexChange>>& changes, const std::string& from,
    const std::string& to) {
    // With A→B, B→C and C→D in the journal, from B to D starts at 1 and returns the last two.
    // Where a change does not begin at the state reached so far, the chain is broken and there is
    // no path. Equal states are not treated as an empty path.
    std::size_t at = 0;
    while (at < changes.size() && changes[at]->before != from) ++at;
    std::vector<std::shared_ptr<const IndexChange>> path;
    const std::string* state = &from;
    for (; at < changes.size() && changes[at]->before == *state; ++at) {
        path.push_back(changes[at]);
        state = &changes[at]->after;
        if (*state == to) return path;
    }
    return std::nullopt;
}

}  // namespace

// Reads one integer, high bits first, 7 bits a byte, with the top bit set while more follow: 0x81
// 0x05 is 1 * 128 + 5 = 133. A ninth byte gives all its 8 bits, making 64. `at` ends past the
// bytes read; if they run out early, the value so far is returned.
std::int64_t read_fts5_varint(const unsigned char* bytes, std::size_t size, std::size_t& at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; at < size && i < 9; ++i) {
        const unsigned char byte = bytes[at++];
        if (i == 8) return static_cast<std::int64_t>((value << 8) | byte);
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) break;
    }
    return static_cast<std::int64_t>(value);
}

// The key is the database file's name followed by the raw blocks, so equal keys mean the same
// store in the same state. States of two stores differ by the name even when their blocks agree.
Result<IndexState> read_index_state(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, kIndexState, -1, &raw, nullptr) != SQLITE_OK)
        return fail(store_error(db));
    // Finalizes the statement on every return below, errors included.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(raw, &sqlite3_finalize);
    IndexState state;
    if (const char* file = sqlite3_db_filename(db, "main")) state.key = file;
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) return state;
        if (rc != SQLITE_ROW) return fail(store_error(db));
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 1));
        if (sqlite3_column_int64(raw, 0) == 1 && bytes) {
            std::size_t at = 0;
            // The row count comes first and the token totals follow, summed here. Each read moves
            // `at` on by at least one byte, so the loop ends.
            state.rows = read_fts5_varint(bytes, size, at);
            while (at < size) state.tokens += read_fts5_varint(bytes, size, at);
        }
        state.key += '\0';
        if (bytes) state.key.append(reinterpret_cast<const char*>(bytes), size);
    }
}

void follow_index_writes() {
    g_followed.store(true, std::memory_order_release);
}

// Any failed read returns a write that is not followed, on which the other methods do nothing; the
// caller's own write is not disturbed. The count goes up last, after everything that can fail, so
// that each increment has one matching `stop`.
FollowedWrite FollowedWrite::begin(sqlite3* db, std::optional<std::int64_t> file) {
    FollowedWrite write;
    if (!g_followed.load(std::memory_order_acquire)) return write;
    auto version = data_version(db);
    auto state = read_index_state(db);
    if (!version || !state) return write;
    if (file) {
        auto removed = file_rows(db, *file);
        if (!removed) return write;
        write.change_.removed = std::move(removed.value());
    }
    write.data_version_ = *version;
    write.rows_before_ = state->rows;
    write.change_.before = std::move(state->key);
    write.followed_ = true;
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    ++j.writing;
    return write;
}

// Takes the flag away from the source, whose destructor would otherwise lower `writing` a second
// time.
FollowedWrite::FollowedWrite(FollowedWrite&& other) noexcept
    : followed_(std::exchange(other.followed_, false)),
      data_version_(other.data_version_),
      rows_before_(other.rows_before_),
      change_(std::move(other.change_)) {}

FollowedWrite::~FollowedWrite() {
    stop();
}

// Clears the flag first, so a later call, such as the destructor's after `publish`, does nothing.
void FollowedWrite::stop() {
    if (!followed_) return;
    followed_ = false;
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    --j.writing;
}

// Reads the file's rows as the write left them. If that fails, following ends here, since a change
// with unknown rows must not be published.
void FollowedWrite::finish(sqlite3* db, std::optional<std::int64_t> file) {
    if (!followed_ || !file) return;
    auto added = file_rows(db, *file);
    if (!added) return stop();
    change_.added = std::move(added.value());
}

void FollowedWrite::publish(sqlite3* db) {
    if (!followed_) return;
    // The state after the commit, read in a snapshot that holds no other connection's commit
    // since this write's (the data version would have changed), is this write's own.
    std::optional<IndexState> after;
    // Fails while a transaction is still open, and then nothing is published; hence the call
    // belongs after the commit.
    if (exec_sql(db, "BEGIN")) {
        auto version = data_version(db);
        auto state = read_index_state(db);
        if (version && state && *version == data_version_) after = std::move(state.value());
        (void)exec_sql(db, "COMMIT");
    }
    if (after && after->key != change_.before) {
        // FTS5 counts each row added to a contentless table and none removed, so the rows between
        // the two states are the ones the change adds: a reader brought along it misses none.
        QUOV_DEBUG_CHECK(
            after->rows - rows_before_ == static_cast<std::int64_t>(change_.added.size()),
            "a published write names every row it added");
        change_.after = std::move(after->key);
        add_to_journal(std::make_shared<const IndexChange>(std::move(change_)));
    }
    // Comes after the change is in the journal. The other way round, `index_path` could find
    // neither the change nor a write under way.
    stop();
}

// With A→B and B→C, asking from A to C gives both changes; from C to A gives Behind and no
// changes. With no chain either way, `writing` tells whether a followed write is under way that
// may yet supply the missing step. One lock covers the searches and the count, so they describe
// the same moment.
IndexPath index_path(const std::string& from, const std::string& to) {
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    IndexPath path;
    if (auto forward = path_between(j.changes, from, to)) {
        path.kind = IndexPath::Kind::Forward;
        path.changes = std::move(forward.value());
    } else if (path_between(j.changes, to, from)) {
        path.kind = IndexPath::Kind::Behind;
    } else {
        path.writing = j.writing > 0;
    }
    return path;
}

}  // namespace quov
