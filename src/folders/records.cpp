/*
 * Keeps the store's records in SQLite (folders, their files and passages, the turns asked about
 * them, the log of what was sent) and, in memory behind one lock, the progress of running scans.
 * The database functions share one path: prepare, bind, step, then turn each row into a struct,
 * handing the first failure back as the Result's error. Row readers take columns by position, so a
 * SELECT's column list and its reader must change together. Inserts of turns and sent rows can
 * also check that the folder is still the one asked about. No function here begins a transaction,
 * so a caller that needs several statements to stand or fall together must hold one.
 */
#include "folders/records.h"

#include "readers/path_text.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <limits>

namespace quov {

// Indexing `running` makes the folder's entry when there is none, so the first call from a scan is
// also what marks the folder as running. The counts already in the entry are left alone. A call
// that comes after remove() would bring the entry back.
void ScanProgress::set(FolderId id, ReadingProgress progress) {
    std::lock_guard guard(lock_);
    states_.running[id].reading = progress;
    ++changes_;
}

// Makes the entry as set() does. When this is the first call for a folder, get() returns a default
// ReadingProgress for it, not an empty optional, until set() runs.
void ScanProgress::set_counts(FolderId id, FolderCounts counts) {
    std::lock_guard guard(lock_);
    states_.running[id].counts = counts;
    ++changes_;
}

void ScanProgress::remove(FolderId id) {
    std::lock_guard guard(lock_);
    states_.running.erase(id);
    // The tally outlives the running entry: after two finished scans of folder 5, ended[5] is 2. A
    // reader that compares tallies can thus notice a scan that began and ended between two of its
    // looks. The id is counted even if it had no running entry.
    ++states_.ended[id];
    ++changes_;
}

// An empty optional means the folder has no running entry, whether its scan has ended or never
// began.
std::optional<ReadingProgress> ScanProgress::get(FolderId id) const {
    std::lock_guard guard(lock_);
    auto found = states_.running.find(id);
    if (found == states_.running.end()) return std::nullopt;
    return found->second.reading;
}

// Returns a copy made under the lock, so the running and ended maps in it belong to the same
// moment and can be read without holding anything.
ScanStates ScanProgress::states() const {
    std::lock_guard guard(lock_);
    return states_;
}

// Goes up by one with each set(), set_counts() and remove(), even when the new value equals the
// old. A caller can keep the last number and copy states() only when it differs.
std::uint64_t ScanProgress::changes() const {
    std::lock_guard guard(lock_);
    return changes_;
}

// Adds n files of one status to the counts. Unsupported files are left out even of the total, and
// a status not named here adds to the total alone, so read + problems can be less than files. One
// file each of "read", "failed" and "unsupported" gives files 2, read 1, problems 1. As n is
// signed, a negative one takes files back out.
void count_file(FolderCounts& counts, std::string_view status, std::int64_t n) {
    if (status == "unsupported") return;
    counts.files += n;
    if (status == "read") {
        counts.read += n;
    } else if (status == "failed" || status == "no_text" || status == "too_large") {
        counts.problems += n;
    }
}

FolderCounts counts_of(const std::vector<IndexedFile>& files) {
    FolderCounts counts;
    for (const IndexedFile& file : files) count_file(counts, file.status, 1);
    return counts;
}

namespace {

// Expects the columns id, path, name in that order, as list_folders and folder_by_id select them.
Result<Folder> folder_row(const Statement& row) {
    auto id = row.int64(0);
    if (!id) return id.error();
    auto path = row.text(1);
    if (!path) return path.error();
    auto name = row.text(2);
    if (!name) return name.error();
    return Folder{*id, std::move(path.value()), std::move(name.value())};
}

// The last component of a path, as `Path::file_name` would give it; a trailing "/" is ignored.
std::string last_component(const std::string& path) {
    // The loop below stops at one character so that "/" survives: its name is then the empty text
    // after the slash, and the result is empty. "/a/b/" becomes "/a/b" and gives "b"; "docs" has
    // no slash and is returned whole; "/a/.." gives an empty result, since ".." names no folder of
    // its own.
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    const auto slash = view.rfind('/');
    std::string_view name = slash == std::string_view::npos ? view : view.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return std::string(name);
}

// Every column that names a folder id, with its table: the folders' own ids, the store's mark
// where it has one, and the folder_id column of each ordinary table. Read from the schema, since a
// store of a later version is used as it is: without the mark, and perhaps with tables of its
// own. Virtual tables are left out before their columns are asked for, as their module may be
// one this program lacks.
constexpr char kFolderIdColumns[] = R"(SELECT t.name, c.name
         FROM sqlite_schema AS t, pragma_table_info(t.name) AS c
         WHERE t.type = 'table' AND t.rootpage > 0
           AND (c.name = 'folder_id' OR (t.name = 'folders' AND c.name = 'id')
                OR (t.name = ?1 AND c.name = 'highest')))";

// Quotes a name as an SQL identifier, doubling any quote inside it: a"b becomes "a""b". Table and
// column names cannot be bound as parameters, so next_folder_id_sql has to put them into the text
// of its statement.
std::string quoted_name(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// One above every id the store's tables name, and above the mark.
Result<std::string> next_folder_id_sql(sqlite3* db) {
    // Returns SQL text, not a number, so the ids are read by the same statement that inserts the
    // new folder. With highest ids 4 and 9 and one empty table, the text works out as 1 + max(0,
    // 4, 9, 0), which is 10.
    auto columns = Statement::prepare(db, kFolderIdColumns);
    if (!columns) return columns.error();
    columns->bind(1, std::string_view(kFolderIdMark));
    std::string next = "1 + max(0";
    for (;;) {
        auto row = columns->step();
        if (!row) return row.error();
        if (!*row) break;
        auto table = columns->text(0);
        if (!table) return table.error();
        auto column = columns->text(1);
        if (!column) return column.error();
        // The inner max has one argument and runs over the table's rows; the outer one has several
        // and picks the largest of them. Over an empty table the inner max is NULL, and one NULL
        // argument makes the whole outer max NULL, hence the coalesce to 0.
        next += fmt::format(", (SELECT coalesce(max({}), 0) FROM {})", quoted_name(*column),
                            quoted_name(*table));
    }
    return next + ")";
}

}  // namespace

// NOCASE ignores case for ASCII letters only, so "Zebra" sorts after "apple", but accented
// capitals are not matched with their small forms.
Result<std::vector<Folder>> list_folders(sqlite3* db) {
    auto query =
        Statement::prepare(db, "SELECT id, path, name FROM folders ORDER BY name COLLATE NOCASE");
    if (!query) return query.error();
    std::vector<Folder> folders;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) break;
        auto folder = folder_row(*query);
        if (!folder) return folder.error();
        folders.push_back(std::move(folder.value()));
    }
    return folders;
}

// An id with no row is a success holding an empty optional; an error means that the query or the
// reading of its row failed.
Result<std::optional<Folder>> folder_by_id(sqlite3* db, FolderId id) {
    auto query = Statement::prepare(db, "SELECT id, path, name FROM folders WHERE id = ?1");
    if (!query) return query.error();
    query->bind(1, id);
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return std::optional<Folder>{};
    auto folder = folder_row(*query);
    if (!folder) return folder.error();
    return std::optional<Folder>(std::move(folder.value()));
}

// Gives the time that insert_turn and insert_sent_rows take as `folder_added_at`. Read when work
// on a folder begins, it later tells that folder from another one found under the same id.
Result<std::optional<std::int64_t>> folder_added_at(sqlite3* db, FolderId id) {
    auto query = Statement::prepare(db, "SELECT added_at FROM folders WHERE id = ?1");
    if (!query) return query.error();
    query->bind(1, id);
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return std::optional<std::int64_t>{};
    return query->optional_int64(0);
}

Result<Folder> add_folder_row(sqlite3* db, const std::string& path) {
    // The store holds cleaned UTF-8 text, while the name is cut from the path as given and cleaned
    // afterwards. A path with no usable last part, such as "/", is named by its whole text.
    const std::string path_text = utf8_replacing_bytes(path);
    const std::string last = last_component(path);
    const std::string name = last.empty() ? path_text : utf8_replacing_bytes(last);
    // The Sent log keeps a removed folder's id, and a question or review still running for it
    // writes under that id later: a new folder takes an id no folder has had, or it would inherit
    // them. One statement, so two adds at once cannot pick the same id.
    auto next_id = next_folder_id_sql(db);
    if (!next_id) return next_id.error();
    // A path already in the table is left as it is, with its id and its added_at. SQLite asks for
    // a WHERE clause when an upsert takes its row from a SELECT, so that ON is not read as a join
    // condition; `WHERE true` serves for that.
    auto insert =
        Statement::prepare(db, fmt::format(R"(INSERT INTO folders (id, path, name, added_at)
         SELECT {}, ?1, ?2, ?3
         WHERE true ON CONFLICT(path) DO NOTHING)",
                                           *next_id));
    if (!insert) return insert.error();
    insert->bind(1, std::string_view(path_text))
        .bind(2, std::string_view(name))
        .bind(3, unix_now());
    if (auto done = insert->run(); !done) return done.error();
    // The id is looked up by path because the insert may have done nothing, in which case the
    // connection's last insert rowid would belong to some earlier row. The lookup must use the
    // cleaned text, as that is what was stored.
    auto query = Statement::prepare(db, "SELECT id FROM folders WHERE path = ?1");
    if (!query) return query.error();
    query->bind(1, std::string_view(path_text));
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return fail("the folder row was not found after adding it");
    auto id = query->int64(0);
    if (!id) return id.error();
    return Folder{*id, path_text, name};
}

// A folder that does not exist reads as off, not as an error.
Result<bool> folder_auto_review(sqlite3* db, FolderId id) {
    auto query = Statement::prepare(db, "SELECT auto_review FROM folders WHERE id = ?1");
    if (!query) return query.error();
    query->bind(1, id);
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return false;
    return query->boolean(0);
}

// Without a company all three columns become NULL, which folder_company reads back as no company.
// An id that matches no folder updates nothing and still succeeds.
Result<void> set_folder_company(sqlite3* db, FolderId id,
                                const std::optional<LinkedCompany>& company) {
    auto update = Statement::prepare(db,
                                     "UPDATE folders SET company_name = ?1, company_detail = ?2, "
                                     "company_link = ?3 WHERE id = ?4");
    if (!update) return update.error();
    if (company) {
        update->bind(1, std::string_view(company->name))
            .bind(2, std::string_view(company->detail))
            .bind(3, std::string_view(company->link));
    } else {
        update->bind_null(1).bind_null(2).bind_null(3);
    }
    update->bind(4, id);
    return update->run();
}

Result<std::vector<FileRow>> folder_files(sqlite3* db, FolderId id) {
    auto query =
        Statement::prepare(db, R"(SELECT rel_path, kind, status, detail, passages, size FROM files
         WHERE folder_id = ?1 ORDER BY rel_path COLLATE NOCASE)");
    if (!query) return query.error();
    query->bind(1, id);
    std::vector<FileRow> files;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) break;
        FileRow file;
        auto rel_path = query->text(0);
        if (!rel_path) return rel_path.error();
        auto kind = query->optional_text(1);
        if (!kind) return kind.error();
        auto status = query->text(2);
        if (!status) return status.error();
        auto detail = query->optional_text(3);
        if (!detail) return detail.error();
        auto passages = query->int64(4);
        if (!passages) return passages.error();
        auto size = query->int64(5);
        if (!size) return size.error();
        // The values fill FileRow by position, so they must stay in the order of its fields. Kind
        // and detail may be NULL in the store and stay optional; a missing value elsewhere in the
        // row is not provided for.
        files.push_back({std::move(rel_path.value()), std::move(kind.value()),
                         std::move(status.value()), std::move(detail.value()), *passages, *size});
    }
    return files;
}

// The full-text rows go first, because their ids are found through `passages`. With the order
// reversed the subquery would find nothing, and the terms of deleted passages would stay in the
// index.
Result<void> delete_file_passages(sqlite3* db, std::int64_t file_id) {
    for (const char* sql :
         {"DELETE FROM passages_fts WHERE rowid IN (SELECT id FROM passages WHERE file_id = ?1)",
          "DELETE FROM passages WHERE file_id = ?1"}) {
        auto stmt = Statement::prepare(db, sql);
        if (!stmt) return stmt.error();
        stmt->bind(1, file_id);
        if (auto done = stmt->run(); !done) return done;
    }
    return {};
}

Result<void> save_turn_files(sqlite3* db, std::int64_t turn_id,
                             const std::vector<std::string>& paths) {
    // Compact JSON with non-ASCII characters kept as they are. The replace handler matters for
    // file names that are not valid UTF-8: their bad bytes become U+FFFD, where the default
    // handler would throw. No paths gives "[]". The list replaces the one the turn had.
    const std::string list =
        nlohmann::json(paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto update = Statement::prepare(db, "UPDATE turns SET saved_files = ?1 WHERE id = ?2");
    if (!update) return update.error();
    update->bind(1, std::string_view(list)).bind(2, turn_id);
    return update->run();
}

namespace {

// Written only while no other folder holds the id (?11: when the asked-about folder was added,
// NULL to take the folder as it is); a missing folder is still the foreign key's to refuse.
constexpr char kInsertTurn[] =
    "INSERT INTO turns (folder_id, asked_at, kind, question, answer, sources,\n"
    "conversation_id, conversation_url, partial, saved_files)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10\n"
    "WHERE ?11 IS NULL OR NOT EXISTS (SELECT 1 FROM folders WHERE id = ?1 AND added_at <> ?11)";
// The braces take kTurnColumns through fmt::format. The id settles the order of turns asked at the
// same time, the later insert first when ids rise.
constexpr char kLatestTurns[] =
    "SELECT {} FROM turns WHERE folder_id = ?1 ORDER BY asked_at DESC, id DESC LIMIT ?2";
constexpr char kTurnById[] = "SELECT {} FROM turns WHERE id = ?1";
// A path is looked up within its folder, since two folders can each hold a file of the same
// relative path. The four columns are in the order deck_passages_row reads them.
constexpr char kDeckPassages[] =
    "SELECT passages.unit, passages.number, passages.name, passages.text\n"
    "FROM passages JOIN files ON files.id = passages.file_id\n"
    "WHERE files.folder_id = ?1 AND files.rel_path = ?2\n"
    "ORDER BY passages.ordinal";
// As the turn's insert; the sent log has no foreign key, so a removed folder's rows are kept.
constexpr char kInsertSent[] =
    "INSERT INTO sent (sent_at, folder_id, question, file, locator, text)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6\n"
    "WHERE ?7 IS NULL OR NOT EXISTS (SELECT 1 FROM folders WHERE id = ?2 AND added_at <> ?7)";

void bind_optional(Statement& statement, int index, std::optional<std::int64_t> value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind_null(index);
    }
}

// An insert of the two above that wrote nothing met another folder under the id.
Result<void> written_or_unknown_folder(sqlite3* db, Result<void> done) {
    if (!done) return done;
    if (sqlite3_changes(db) == 0) return fail(kUnknownFolder);
    return {};
}

}  // namespace

// Stores the turn and returns its new id; the `id` field of the turn passed in is not used. The
// rowid is read only once a row is known to be written, as an insert that wrote nothing would
// leave an earlier row's id there.
Result<std::int64_t> insert_turn(sqlite3* db, const Turn& turn,
                                 std::optional<std::int64_t> folder_added_at) {
    auto insert = Statement::prepare(db, kInsertTurn);
    if (!insert) return insert.error();
    insert->bind(1, turn.folder_id)
        .bind(2, turn.asked_at)
        .bind(3, std::string_view(turn.kind))
        .bind(4, std::string_view(turn.question))
        .bind(5, std::string_view(turn.answer))
        .bind(6, std::string_view(turn.sources))
        .bind(7, turn.conversation_id)
        .bind(8, turn.conversation_url)
        .bind(9, std::int64_t{turn.partial ? 1 : 0})
        .bind(10, std::string_view(turn.saved_files));
    bind_optional(*insert, 11, folder_added_at);
    if (auto done = written_or_unknown_folder(db, insert->run()); !done) return done.error();
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
}

// Newest first. A negative limit means no limit to SQLite.
Result<std::vector<Turn>> latest_turns(sqlite3* db, FolderId folder, std::int64_t limit) {
    auto query = Statement::prepare(db, fmt::format(kLatestTurns, kTurnColumns));
    if (!query) return query.error();
    query->bind(1, folder).bind(2, limit);
    return map_turn_row(*query);
}

Result<std::optional<Turn>> turn_by_id(sqlite3* db, std::int64_t id) {
    auto query = Statement::prepare(db, fmt::format(kTurnById, kTurnColumns));
    if (!query) return query.error();
    query->bind(1, id);
    auto turns = map_turn_row(*query);
    if (!turns) return turns.error();
    if (turns->empty()) return std::optional<Turn>{};
    return std::optional<Turn>{std::move(turns->front())};
}

// Hands over the passages one at a time in their order in the file, without holding them all.
// `take` returns false to stop early, which counts as success, as does a file with no passages,
// for which it is not called. The query is still open while `take` runs.
Result<void> read_deck_passages(sqlite3* db, FolderId folder, std::string_view rel_path,
                                const std::function<bool(DeckPassage)>& take) {
    auto query = Statement::prepare(db, kDeckPassages);
    if (!query) return query.error();
    query->bind(1, folder).bind(2, rel_path);
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return {};
        auto passage = deck_passages_row(*query);
        if (!passage) return passage.error();
        if (!take(std::move(passage.value()))) return {};
    }
}

// One prepared statement serves all the rows and the same `folder_added_at` is checked for each.
// The first failure ends the loop, and rows written before it stay unless the caller's transaction
// undoes them. A row without a folder id matches no folder in the check, so it is written.
Result<void> insert_sent_rows(sqlite3* db, const std::vector<SentEntry>& rows,
                              std::optional<std::int64_t> folder_added_at) {
    auto insert = Statement::prepare(db, kInsertSent);
    if (!insert) return insert.error();
    for (const SentEntry& row : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert->reset();
        insert->bind(1, row.sent_at);
        bind_optional(*insert, 2, row.folder_id);
        insert->bind(3, std::string_view(row.question))
            .bind(4, std::string_view(row.file))
            .bind(5, std::string_view(row.locator))
            .bind(6, std::string_view(row.text));
        bind_optional(*insert, 7, folder_added_at);
        if (auto done = written_or_unknown_folder(db, insert->run()); !done) return done;
    }
    return {};
}

// Expects id, rel_path, size, modified and status, in that order, from the caller's query.
Result<IndexedFile> indexed_file_row(const Statement& row) {
    auto id = row.int64(0);
    if (!id) return id.error();
    auto rel_path = row.text(1);
    if (!rel_path) return rel_path.error();
    auto size = row.int64(2);
    if (!size) return size.error();
    auto modified = row.int64(3);
    if (!modified) return modified.error();
    auto status = row.text(4);
    if (!status) return status.error();
    return IndexedFile{*id, std::move(rel_path.value()), *size, *modified,
                       std::move(status.value())};
}

namespace {

// A passage is tied to its folder only through its file, hence the join.
constexpr char kRemoveFolderTerms[] = R"(DELETE FROM passages_fts WHERE rowid IN (
             SELECT passages.id FROM passages JOIN files ON files.id = passages.file_id
             WHERE files.folder_id = ?1))";
constexpr char kRemoveFolder[] = "DELETE FROM folders WHERE id = ?1";
constexpr char kSetAutoReview[] = "UPDATE folders SET auto_review = ?1 WHERE id = ?2";
constexpr char kCompanyQuery[] =
    "SELECT company_name, company_detail, company_link FROM folders WHERE id = ?1";
// With ?1 NULL the first test is true for every row, so one statement serves both a single folder
// and the whole log.
constexpr char kSentQuery[] = R"(SELECT sent_at, folder_id, question, file, locator, text FROM sent
         WHERE (?1 IS NULL OR folder_id = ?1) ORDER BY sent_at DESC, id DESC LIMIT ?2)";
// Merges files that were read and turns into one timeline. A file without an indexing time is
// placed by its modification time. The UNION pairs columns by position, so both halves must give
// time, kind and text in that order; a turn's kind is its own, a file's is 'file'.
constexpr char kEventsQuery[] = R"(SELECT at, kind, text FROM (
             SELECT COALESCE(indexed_at, modified) AS at, 'file' AS kind, rel_path AS text FROM files
              WHERE folder_id = ?1 AND status = 'read'
             UNION ALL
             SELECT asked_at, kind, question FROM turns WHERE folder_id = ?1
         ) ORDER BY at DESC LIMIT ?2)";

}  // namespace

// The terms must go before the folder: their ids are found through the folder's files and
// passages, which have to be there still when the first statement runs. If that one fails, the
// folder row is not touched.
Result<void> remove_folder_rows(sqlite3* db, FolderId id) {
    for (const char* sql : {kRemoveFolderTerms, kRemoveFolder}) {
        auto stmt = Statement::prepare(db, sql);
        if (!stmt) return stmt.error();
        stmt->bind(1, id);
        if (auto done = stmt->run(); !done) return done.error();
    }
    return {};
}

// An unknown id changes nothing and still succeeds, and folder_auto_review then goes on reading
// false for it.
Result<void> set_folder_auto_review(sqlite3* db, FolderId id, bool on) {
    auto update = Statement::prepare(db, kSetAutoReview);
    if (!update) return update.error();
    update->bind(1, std::int64_t{on ? 1 : 0}).bind(2, id);
    return update->run();
}

Result<std::optional<LinkedCompany>> folder_company(sqlite3* db, FolderId id) {
    auto query = Statement::prepare(db, kCompanyQuery);
    if (!query) return query.error();
    query->bind(1, id);
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return std::optional<LinkedCompany>();
    auto name = query->optional_text(0);
    if (!name) return name.error();
    auto detail = query->optional_text(1);
    if (!detail) return detail.error();
    auto link = query->optional_text(2);
    if (!link) return link.error();
    // A link needs both a name and an address to count. The detail is optional: a NULL one becomes
    // empty text. A missing folder and a folder without a company give the same empty result.
    if (!*name || !*link) return std::optional<LinkedCompany>();
    return std::optional<LinkedCompany>(LinkedCompany{**name, detail->value_or(""), **link});
}

// Without a folder, the newest entries of the whole log. The limit applies after the filter, so a
// folder's older entries are still found when other folders have newer ones.
Result<std::vector<SentEntry>> recent_sent(sqlite3* db, std::optional<FolderId> folder,
                                           std::int64_t limit) {
    auto query = Statement::prepare(db, kSentQuery);
    if (!query) return query.error();
    if (folder) {
        query->bind(1, *folder);
    } else {
        query->bind_null(1);
    }
    query->bind(2, limit);
    std::vector<SentEntry> entries;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return entries;
        auto entry = sent_row(*query);
        if (!entry) return entry.error();
        entries.push_back(std::move(entry.value()));
    }
}

// The limit counts files and turns together: with 10, ten recently indexed files can leave no room
// for an older question.
Result<std::vector<FolderEvent>> recent_folder_events(sqlite3* db, FolderId id,
                                                      std::int64_t limit) {
    auto query = Statement::prepare(db, kEventsQuery);
    if (!query) return query.error();
    query->bind(1, id).bind(2, limit);
    std::vector<FolderEvent> events;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return events;
        auto at = query->int64(0);
        if (!at) return at.error();
        auto kind = query->text(1);
        if (!kind) return kind.error();
        auto text = query->text(2);
        if (!text) return text.error();
        events.push_back(FolderEvent{*at, std::move(kind.value()), std::move(text.value())});
    }
}

Result<SentEntry> sent_row(const Statement& row) {
    SentEntry entry;
    auto sent_at = row.int64(0);
    if (!sent_at) return sent_at.error();
    auto folder_id = row.optional_int64(1);
    if (!folder_id) return folder_id.error();
    entry.sent_at = *sent_at;
    entry.folder_id = *folder_id;
    // The pointers pair columns 2 to 5 with the fields in the order kSentQuery selects them. They
    // point into the local `entry`, so they are of use only until it is returned.
    std::string* texts[] = {&entry.question, &entry.file, &entry.locator, &entry.text};
    for (int i = 0; i < 4; ++i) {
        auto value = row.text(2 + i);
        if (!value) return value.error();
        *texts[i] = std::move(value.value());
    }
    return entry;
}

Result<DeckPassage> deck_passages_row(const Statement& row) {
    auto unit = row.text(0);
    if (!unit) return unit.error();
    auto number = row.int64(1);
    if (!number) return number.error();
    // SQLite integers are 64-bit and signed, and the cast below would silently wrap: 4294967296
    // would become 0. Values from 0 to 4294967295 pass; the index in the message is the column's,
    // counted from 0.
    if (*number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return fail(fmt::format("Integral value out of range at index 1: {}", *number));
    }
    auto name = row.optional_text(2);
    if (!name) return name.error();
    auto text = row.text(3);
    if (!text) return text.error();
    return DeckPassage{unit_from_text(*unit), static_cast<std::uint32_t>(*number),
                       std::move(name.value()), std::move(text.value())};
}

// Reads eleven columns by position: three numbers, four texts, the two optional conversation
// fields, the partial flag and the saved files. kTurnColumns has to list them in this order, and a
// column added in the middle shifts every index after it.
Result<Turn> turn_from_row(const Statement& row) {
    Turn turn;
    std::int64_t* numbers[] = {&turn.id, &turn.folder_id, &turn.asked_at};
    for (int i = 0; i < 3; ++i) {
        auto value = row.int64(i);
        if (!value) return value.error();
        *numbers[i] = *value;
    }
    std::string* texts[] = {&turn.kind, &turn.question, &turn.answer, &turn.sources};
    for (int i = 0; i < 4; ++i) {
        auto value = row.text(3 + i);
        if (!value) return value.error();
        *texts[i] = std::move(value.value());
    }
    auto conversation_id = row.optional_text(7);
    if (!conversation_id) return conversation_id.error();
    auto conversation_url = row.optional_text(8);
    if (!conversation_url) return conversation_url.error();
    auto partial = row.boolean(9);
    if (!partial) return partial.error();
    auto saved_files = row.text(10);
    if (!saved_files) return saved_files.error();
    turn.conversation_id = std::move(conversation_id.value());
    turn.conversation_url = std::move(conversation_url.value());
    turn.partial = *partial;
    turn.saved_files = std::move(saved_files.value());
    return turn;
}

// Runs an already bound query to its end. A row that cannot be read fails the whole call, and the
// turns gathered so far are dropped rather than returned as a short list. No rows gives an empty
// list, which turn_by_id turns into an empty optional.
Result<std::vector<Turn>> map_turn_row(Statement& query) {
    std::vector<Turn> turns;
    for (;;) {
        auto row = query.step();
        if (!row) return row.error();
        if (!*row) return turns;
        auto turn = turn_from_row(query);
        if (!turn) return turn.error();
        turns.push_back(std::move(turn.value()));
    }
}

}  // namespace quov
