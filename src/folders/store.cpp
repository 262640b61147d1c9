// The deal-folder store: opening a connection and the schema's upgrades.
//
// What every connection may rely on, and every writer must keep (tests/folders/crash_test.cpp kills
// a scan mid-write and checks each of them on what is left):
//   1. A passage's full-text row has the passage's id as its rowid: passages_fts.rowid =
//      passages.id, both ways, so a search hit names its passage without a join table.
//   2. One file is one transaction: its files row, its passages and their full-text rows change
//      together, so files.passages always equals the count of its passages, and a crash leaves
//      each file wholly as it was before or wholly as read.
//   3. Only the scan writes files, passages and passages_fts; commands and asking write folders
//      (add, remove, settings), sent and turns.
#include "folders/store.h"

#include "base/log.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <chrono>
#include <thread>

namespace quov {
namespace {

constexpr char kLogTarget[] = "quov_desktop::folders::store";
constexpr int kBusyTimeoutMs = 5000;
// contentless_delete=1 first shipped in 3.43.0.
constexpr int kOldestUsableSqlite = 3043000;
constexpr int kFirstWithExresCode = 3037000;

constexpr char kPragmas[] = R"(PRAGMA journal_mode = WAL;
         PRAGMA foreign_keys = ON;
         PRAGMA synchronous = NORMAL;)";

constexpr char kStep1[] = R"(CREATE TABLE IF NOT EXISTS folders (
             id INTEGER PRIMARY KEY,
             path TEXT NOT NULL UNIQUE,
             name TEXT NOT NULL,
             added_at INTEGER NOT NULL
         );
         CREATE TABLE IF NOT EXISTS files (
             id INTEGER PRIMARY KEY,
             folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
             rel_path TEXT NOT NULL,
             kind TEXT,
             size INTEGER NOT NULL,
             modified INTEGER NOT NULL,
             status TEXT NOT NULL,
             detail TEXT,
             passages INTEGER NOT NULL DEFAULT 0,
             indexed_at INTEGER,
             UNIQUE (folder_id, rel_path)
         );
         CREATE TABLE IF NOT EXISTS passages (
             id INTEGER PRIMARY KEY,
             file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
             unit TEXT NOT NULL,
             number INTEGER NOT NULL,
             name TEXT,
             ordinal INTEGER NOT NULL,
             text TEXT NOT NULL
         );
         CREATE INDEX IF NOT EXISTS passages_by_file ON passages(file_id);
         CREATE VIRTUAL TABLE IF NOT EXISTS passages_fts
             USING fts5(terms, content='', contentless_delete=1);
         CREATE TABLE IF NOT EXISTS sent (
             id INTEGER PRIMARY KEY,
             sent_at INTEGER NOT NULL,
             folder_id INTEGER,
             question TEXT NOT NULL,
             file TEXT NOT NULL,
             locator TEXT NOT NULL,
             text TEXT NOT NULL
         );
         CREATE INDEX IF NOT EXISTS sent_by_time ON sent(sent_at);
         PRAGMA user_version = 1;)";

constexpr char kStep2[] = R"(CREATE TABLE IF NOT EXISTS turns (
             id INTEGER PRIMARY KEY,
             folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
             asked_at INTEGER NOT NULL,
             kind TEXT NOT NULL,
             question TEXT NOT NULL,
             answer TEXT NOT NULL,
             sources TEXT NOT NULL,
             conversation_id TEXT,
             conversation_url TEXT,
             partial INTEGER NOT NULL DEFAULT 0,
             saved_files TEXT NOT NULL DEFAULT '[]'
         );
         CREATE INDEX IF NOT EXISTS turns_by_folder ON turns(folder_id, asked_at);
         ALTER TABLE folders ADD COLUMN auto_review INTEGER NOT NULL DEFAULT 1;)";

constexpr char kStep3[] =
    R"(ALTER TABLE folders ADD COLUMN first_scan_done INTEGER NOT NULL DEFAULT 0;
             UPDATE folders SET first_scan_done = 1
              WHERE EXISTS (SELECT 1 FROM files WHERE files.folder_id = folders.id);)";

constexpr char kStep4[] = R"(ALTER TABLE folders ADD COLUMN company_name TEXT;
             ALTER TABLE folders ADD COLUMN company_detail TEXT;
             ALTER TABLE folders ADD COLUMN company_link TEXT;)";

constexpr const char* kSteps[kStoreUpgradeSteps] = {kStep1, kStep2, kStep3, kStep4};

// The folder overview counts a folder's files by status every second while a scan writes; this
// index answers the count without reading the file rows. It is no schema step: a store without it
// is as good, so it comes with any version, and an older program simply leaves it be.
constexpr char kCountIndex[] = "files_by_status";
constexpr char kMakeCountIndex[] =
    "CREATE INDEX IF NOT EXISTS files_by_status ON files(folder_id, status)";

// The highest folder id ever given, kept when its folder is removed: work still running for a
// removed folder (a question, a review) writes under its id, and a folder that got the same id
// would inherit what it writes. Like the count index it is no schema step, so it comes with any
// version: a store from before it takes its highest id at hand as the mark, and the trigger keeps
// the mark for every insert, an older program's too. A store of a later version goes without it
// (records.cpp gives ids from what its tables name).
constexpr char kMakeFolderIdMark[] = R"(CREATE TABLE IF NOT EXISTS folder_ids (
             one INTEGER PRIMARY KEY CHECK (one = 1),
             highest INTEGER NOT NULL
         );
         INSERT OR IGNORE INTO folder_ids (one, highest)
             SELECT 1, max((SELECT coalesce(max(id), 0) FROM folders),
                           (SELECT coalesce(max(folder_id), 0) FROM sent),
                           (SELECT coalesce(max(folder_id), 0) FROM turns));
         CREATE TRIGGER IF NOT EXISTS folder_ids_given AFTER INSERT ON folders BEGIN
             UPDATE folder_ids SET highest = max(highest, NEW.id);
         END;)";

Error fail_with(sqlite3* db) {
    return fail(store_error(db));
}

Result<Store> open_connection(const std::string& path) {
    if (sqlite3_threadsafe() == 0) {
        return fail("the SQLite library was built without thread safety");
    }
    if (sqlite3_libversion_number() < kOldestUsableSqlite) {
        return fail(fmt::format("SQLite {} is too old; the deal folder index needs 3.43 or later",
                                sqlite3_libversion()));
    }
    const bool has_exrescode = sqlite3_libversion_number() >= kFirstWithExresCode;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (has_exrescode) flags |= SQLITE_OPEN_EXRESCODE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Store db(raw);
    if (rc != SQLITE_OK) {
        if (!raw) return fail(sqlite3_errstr(rc));
        return fail_with(raw);
    }
    if (!has_exrescode) sqlite3_extended_result_codes(raw, 1);
    return db;
}

// Rolls back after a failed step; the step's own error is the one the caller answers.
void roll_back_upgrade(sqlite3* db) {
    if (auto rolled = exec_sql(db, "ROLLBACK"); !rolled) {
        log_warn(kLogTarget, "could not roll back a deal-folder index upgrade: {}",
                 rolled.error_text());
    }
}

// Switching a new file to write-ahead logging, or reading one whose log another connection is
// just setting up, can answer "database is locked" without calling the busy handler. Such a
// moment passes quickly, so it is retried within the same time limit as any other lock wait.
template <typename Attempt>
auto retry_while_busy(sqlite3* db, Attempt attempt) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        auto result = attempt();
        const bool busy = !result && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_BUSY;
        if (!busy || std::chrono::steady_clock::now() >= give_up) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Looked up first, so that opening a store that has it stays a read.
Result<void> ensure_count_index(sqlite3* db) {
    auto query =
        Statement::prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    if (!query) return query.error();
    query->bind(1, std::string_view(kCountIndex));
    auto found = retry_while_busy(db, [&] { return query->step(); });
    if (!found) return found.error();
    if (*found) return {};
    return retry_while_busy(db, [&] { return exec_sql(db, kMakeCountIndex); });
}

// The index only speeds the overview up, so a store that cannot have it is used without it.
void add_count_index(sqlite3* db) {
    if (auto indexed = ensure_count_index(db); !indexed) {
        log_warn(kLogTarget, "could not add the file count index: {}", indexed.error_text());
    }
}

Result<bool> has_schema_object(sqlite3* db, std::string_view name) {
    auto query = Statement::prepare(db, "SELECT 1 FROM sqlite_schema WHERE name = ?1");
    if (!query) return query.error();
    query->bind(1, name);
    return retry_while_busy(db, [&] { return query->step(); });
}

// The mark is taken in one transaction with the ids it starts from.
Result<void> ensure_folder_id_mark(sqlite3* db) {
    auto found = has_schema_object(db, kFolderIdMark);
    if (!found) return found.error();
    if (*found) return {};
    auto transaction = retry_while_busy(db, [&] { return Transaction::begin(db); });
    if (!transaction) return transaction.error();
    if (auto made = exec_sql(db, kMakeFolderIdMark); !made) return made;
    return transaction->commit();
}

// Without the mark a new folder's id comes from the ids the tables still name, as in a store of a
// later version; everything else works as before.
void add_folder_id_mark(sqlite3* db) {
    if (auto marked = ensure_folder_id_mark(db); !marked) {
        log_warn(kLogTarget, "could not keep the highest folder id: {}", marked.error_text());
    }
}

Result<void> run_upgrade_steps(sqlite3* db) {
    auto version = user_version_of(db);
    if (!version) return version.error();
    if (*version >= kStoreSchemaVersion) return {};
    const std::int64_t first = *version <= 0 ? 1 : *version + 1;
    for (std::int64_t step = first; step <= kStoreUpgradeSteps; ++step) {
        if (auto done = exec_sql(db, kSteps[step - 1]); !done) return done;
    }
    return exec_sql(db, "PRAGMA user_version = 4");
}

}  // namespace

void StoreCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

std::string store_error(sqlite3* db) {
    return sqlite3_errmsg(db);
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string_view store_upgrade_step(int step) {
    if (step < 1 || step > kStoreUpgradeSteps) return {};
    return kSteps[step - 1];
}

Result<void> exec_sql(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : store_error(db);
        sqlite3_free(message);
        return fail(std::move(text));
    }
    return {};
}

Result<std::int64_t> user_version_of(sqlite3* db) {
    auto stmt = Statement::prepare(db, "PRAGMA user_version");
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return fail("PRAGMA user_version answered no row");
    return stmt->int64(0);
}

Result<Store> open_store(const std::string& path) {
    auto opened = open_connection(path);
    if (!opened) return opened.error();
    Store db = std::move(opened.value());
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    auto pragmas = retry_while_busy(db.get(), [&] { return exec_sql(db.get(), kPragmas); });
    if (!pragmas) return pragmas.error();
    auto version = retry_while_busy(db.get(), [&] { return user_version_of(db.get()); });
    if (!version) return version.error();
    // A store of a later version is used as it is.
    if (*version > kStoreSchemaVersion) return db;
    if (*version == kStoreSchemaVersion) {
        add_count_index(db.get());
        add_folder_id_mark(db.get());
        return db;
    }

    // The write lock is taken before the version is read again, so two connections opening a
    // new store at once upgrade it only once.
    if (auto begun = exec_sql(db.get(), "BEGIN IMMEDIATE"); !begun) return begun.error();
    if (auto upgraded = run_upgrade_steps(db.get()); !upgraded) {
        roll_back_upgrade(db.get());
        return upgraded.error();
    }
    if (auto committed = exec_sql(db.get(), "COMMIT"); !committed) return committed.error();
    add_count_index(db.get());
    add_folder_id_mark(db.get());
    return db;
}

// ---- Statement ----

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        return fail_with(db);
    }
    return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_error_(other.bind_error_) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        bind_error_ = other.bind_error_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    const int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
    return *this;
}

Result<void> Statement::bind_result() const {
    if (bind_error_ != 0) return fail(sqlite3_errstr(bind_error_));
    return {};
}

Result<bool> Statement::step() {
    if (auto bound = bind_result(); !bound) return bound.error();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail_with(db_);
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return row.error();
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_ = 0;
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

namespace {

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

Error type_error(sqlite3_stmt* stmt, int column, int found) {
    const char* name = sqlite3_column_name(stmt, column);
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(found),
                            column, name ? name : ""));
}

}  // namespace

Result<std::int64_t> Statement::int64(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_INTEGER) return type_error(stmt_, column, type);
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<bool> Statement::boolean(int column) const {
    auto value = int64(column);
    if (!value) return value.error();
    return *value != 0;
}

Result<std::string> Statement::text(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_TEXT) return type_error(stmt_, column, type);
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>{};
    auto value = text(column);
    if (!value) return value.error();
    return std::optional<std::string>(std::move(value.value()));
}

Result<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>{};
    auto value = int64(column);
    if (!value) return value.error();
    return std::optional<std::int64_t>(*value);
}

Result<double> Statement::real(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return type_error(stmt_, column, type);
    return sqlite3_column_double(stmt_, column);
}

// ---- Transaction ----

// Every transaction here reads and then writes. Begun deferred, it would take its snapshot at the
// first read, and a commit by another connection before its first write would then fail that
// write at once ("database is locked") without waiting: taking the write lock first lets the busy
// timeout wait its turn instead.
Result<Transaction> Transaction::begin(sqlite3* db) {
    if (auto begun = exec_sql(db, "BEGIN IMMEDIATE"); !begun) return begun.error();
    return Transaction(db);
}

Transaction::~Transaction() {
    if (db_) (void)exec_sql(db_, "ROLLBACK");
}

Result<void> Transaction::commit() {
    sqlite3* db = db_;
    auto committed = exec_sql(db, "COMMIT");
    if (committed) db_ = nullptr;
    return committed;
}

}  // namespace quov
