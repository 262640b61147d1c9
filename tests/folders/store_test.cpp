/*
 * Tests of opening, upgrading and writing the SQLite store through `open_store`, `add_folder_row`,
 * `Transaction` and `Statement`. Most cases first shape a file on disk, often with
 * `make_store_at`, then open it through the program's own path and inspect the resulting schema,
 * version and rows with the small query helpers. Upgrades run up to version 4, and a file with a
 * higher version must keep its schema. Folder ids, foreign key cascades, concurrent openers and
 * writers, and failed opens are covered as well.
 */
#include "folders/store.h"

#include "folders/records.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace quov {
namespace {

using testing_support::TempFolder;

// A store left at `version` by an older program: the upgrade steps up to it, nothing else.
void make_store_at(const std::string& path, int version, const char* extra_sql = nullptr) {
    // Plain SQLite calls are used here because `open_store` would upgrade the file at once.
    // Version 0 runs no step and leaves a database without tables. An ASSERT in this helper ends
    // only the helper, so the calling test carries on and fails at its own checks.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (int step = 1; step <= version; ++step) {
        ASSERT_EQ(sqlite3_exec(db, std::string(store_upgrade_step(step)).c_str(), nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
    }
    const std::string set_version = "PRAGMA user_version = " + std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, set_version.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Runs after the version is written, so the extra SQL can set another version itself, as the
    // tests for later programs do with 5.
    if (extra_sql) {
        ASSERT_EQ(sqlite3_exec(db, extra_sql, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
}

// Reads the first column of the first row. It answers -1 when the statement cannot be prepared or
// the value is not readable as an integer; the latter records no failure here, so it is the
// caller's comparison with a real value that shows it.
std::int64_t scalar(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.ok()) << (stmt ? "" : stmt.error_text());
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    auto value = stmt->int64(0);
    return value ? *value : -1;
}

std::set<std::string> columns_of(sqlite3* db, const std::string& table) {
    std::set<std::string> names;
    auto stmt = Statement::prepare(db, "SELECT name FROM pragma_table_info(?1)");
    stmt->bind(1, std::string_view(table));
    while (*stmt->step()) names.insert(*stmt->text(0));
    return names;
}

bool has_schema_object(sqlite3* db, const std::string& name) {
    // Matches on name alone, so tables and indexes are found alike.
    auto stmt = Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE name = ?1");
    stmt->bind(1, std::string_view(name));
    return *stmt->step();
}

TEST(Store, FreshStoreHasTheWholeSchemaAndConnectionSettings) {
    TempFolder dir;
    auto db = open_store((dir / "s.sqlite3").string());
    ASSERT_TRUE(db.ok()) << db.error_text();
    sqlite3* c = db->get();
    EXPECT_EQ(*user_version_of(c), 4);
    for (const char* name :
         {"folders", "files", "passages", "passages_fts", "sent", "turns", "passages_by_file",
          "sent_by_time", "turns_by_folder", "files_by_status"}) {
        EXPECT_TRUE(has_schema_object(c, name)) << name;
    }
    const std::set<std::string> folder_columns = {
        "id",           "path",           "name",
        "added_at",     "auto_review",    "first_scan_done",
        "company_name", "company_detail", "company_link"};
    EXPECT_EQ(columns_of(c, "folders"), folder_columns);
    // SQLite keeps this setting per connection, not in the file, so it has to be read on the
    // connection that `open_store` returned.
    EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
    // The journal mode is text, which `scalar` would turn into -1.
    auto mode = Statement::prepare(c, "PRAGMA journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(*mode->text(0), "wal");

    // The full-text table is contentless and deletable by rowid.
    ASSERT_TRUE(
        exec_sql(c, "INSERT INTO passages_fts (rowid, terms) VALUES (7, 'phase trial')").ok());
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'trial'"), 1);
    ASSERT_TRUE(exec_sql(c, "DELETE FROM passages_fts WHERE rowid = 7").ok());
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'trial'"), 0);
}

TEST(Store, EveryOlderVersionIsUpgradedKeepingItsRows) {
    for (int version = 0; version <= 3; ++version) {
        SCOPED_TRACE(version);
        TempFolder dir;
        const std::string path = (dir / "s.sqlite3").string();
        // Version 0 gets no rows because its file has no tables to put them in. Folder 1 has a
        // file row and folder 2 has none, the difference the back-fill checks below depend on.
        make_store_at(
            path, version,
            version >= 1
                ? "INSERT INTO folders (id, path, name, added_at) VALUES (1, '/a', 'a', 5);"
                  "INSERT INTO folders (id, path, name, added_at) VALUES (2, '/b', 'b', 6);"
                  "INSERT INTO files (folder_id, rel_path, size, modified, status)"
                  " VALUES (1, 'x.pdf', 1, 1, 'read');"
                : nullptr);
        auto db = open_store(path);
        ASSERT_TRUE(db.ok()) << db.error_text();
        sqlite3* c = db->get();
        EXPECT_EQ(*user_version_of(c), 4);
        EXPECT_TRUE(columns_of(c, "folders").count("company_link"));
        EXPECT_TRUE(has_schema_object(c, "turns"));
        // Both folders were inserted without naming `auto_review`, so the 1 comes from the
        // column's default or from the upgrade.
        if (version >= 1) {
            EXPECT_EQ(scalar(c, "SELECT count(*) FROM folders WHERE auto_review = 1"), 2);
        }
        if (version == 1 || version == 2) {
            // The back-fill: a folder with file rows counts as scanned, one without does not.
            EXPECT_EQ(scalar(c, "SELECT first_scan_done FROM folders WHERE id = 1"), 1);
            EXPECT_EQ(scalar(c, "SELECT first_scan_done FROM folders WHERE id = 2"), 0);
        }
        if (version == 3) {
            // Step 3 already ran in the old program; it is not run again.
            EXPECT_EQ(scalar(c, "SELECT first_scan_done FROM folders WHERE id = 1"), 0);
        }
    }
}

TEST(Store, LaterVersionIsUsedUnchanged) {
    TempFolder dir;
    const std::string path = (dir / "s.sqlite3").string();
    // No step has run, so the file holds a version and no tables. If opening it ran the upgrade
    // steps anyway, `folders` would exist afterwards.
    make_store_at(path, 0, "PRAGMA user_version = 5;");
    auto db = open_store(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    EXPECT_EQ(*user_version_of(db->get()), 5);
    EXPECT_FALSE(has_schema_object(db->get(), "folders"));
}

std::string schema_of(sqlite3* db) {
    // The inner ORDER BY puts the objects in a fixed order so that two results can be compared as
    // strings. Indexes SQLite makes by itself have a NULL sql; without the coalesce the whole
    // entry would be NULL and group_concat would leave it out.
    auto stmt = Statement::prepare(
        db,
        "SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), char(10)) "
        "FROM (SELECT * FROM sqlite_schema ORDER BY type, name)");
    EXPECT_TRUE(stmt.ok() && *stmt->step());
    return *stmt->text(0);
}

// A later program's store keeps its schema: no mark, no count index. A new folder still takes an
// id above every id a table names, its own tables' too, and above the mark where one was kept.
TEST(Store, ALaterVersionAddsFoldersWithoutChangingItsSchema) {
    TempFolder dir;
    const std::string path = (dir / "s.sqlite3").string();
    // The highest folder id differs by table: 3 in folders, 8 in sent, 9 in turns and 12 in the
    // later program's own table, so the next one must be 13. That table's name contains a space,
    // which breaks any query that does not quote it, and one of its rows has a NULL id. The
    // virtual table's declaration mentions `folder_id` too, yet it cannot be queried without its
    // module.
    make_store_at(path, 4,
                  "INSERT INTO folders (id, path, name, added_at) VALUES (3, '/c', 'c', 5);"
                  "INSERT INTO sent (sent_at, folder_id, question, file, locator, text)"
                  " VALUES (1, 8, 'q', 'a.pdf', 'p. 1', 't');"
                  "INSERT INTO turns (folder_id, asked_at, kind, question, answer, sources)"
                  " VALUES (9, 1, 'question', 'q', 'a', '[]');"
                  "CREATE TABLE \"later rules\" (id INTEGER PRIMARY KEY, folder_id INTEGER);"
                  "INSERT INTO \"later rules\" (folder_id) VALUES (12), (NULL);"
                  // A virtual table whose module this program lacks.
                  "PRAGMA writable_schema = ON;"
                  "INSERT INTO sqlite_schema (type, name, tbl_name, rootpage, sql) VALUES"
                  " ('table', 'later_search', 'later_search', 0,"
                  "  'CREATE VIRTUAL TABLE later_search USING later_module(folder_id)');"
                  "PRAGMA writable_schema = OFF;"
                  "PRAGMA user_version = 5;");
    std::string before;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        Store check(raw);
        before = schema_of(raw);
    }
    auto db = open_store(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    sqlite3* c = db->get();
    std::vector<FolderId> given;
    // Adding "/x" a second time answers with the folder it already has, hence 13, 14, 13.
    for (const char* added : {"/x", "/y", "/x"}) {
        auto folder = add_folder_row(c, added);
        ASSERT_TRUE(folder.ok()) << folder.error_text();
        given.push_back(folder->id);
    }
    EXPECT_EQ(given, (std::vector<FolderId>{13, 14, 13}));
    EXPECT_EQ(*user_version_of(c), 5);
    EXPECT_EQ(schema_of(c), before);
    EXPECT_FALSE(has_schema_object(c, "folder_ids"));
    EXPECT_FALSE(has_schema_object(c, "files_by_status"));

    // A store that had the mark before a later program took it over.
    TempFolder marked_dir;
    const std::string marked = (marked_dir / "s.sqlite3").string();
    make_store_at(marked, 4,
                  "INSERT INTO folders (id, path, name, added_at) VALUES (3, '/c', 'c', 5);");
    {
        // The first opening records the mark while the file is still at version 4. Folder 30 is
        // then added and deleted, so only the mark remembers it: the highest row left is 3, and
        // going by rows alone the next id would be 4 instead of 31. The version is raised last, to
        // make the next opening see a later program's store.
        auto opened = open_store(marked);
        ASSERT_TRUE(opened.ok()) << opened.error_text();
        ASSERT_TRUE(exec_sql(opened->get(),
                             "INSERT INTO folders (id, path, name, added_at) VALUES (30, '/d', "
                             "'d', 6); DELETE FROM folders WHERE id = 30;"
                             "PRAGMA user_version = 5;")
                        .ok());
    }
    auto later = open_store(marked);
    ASSERT_TRUE(later.ok()) << later.error_text();
    auto folder = add_folder_row(later->get(), "/e");
    ASSERT_TRUE(folder.ok()) << folder.error_text();
    EXPECT_EQ(folder->id, 31);
}

TEST(Store, AStoreThatCannotHaveTheCountIndexIsUsedWithoutIt) {
    TempFolder dir;
    const std::string path = (dir / "s.sqlite3").string();
    // A table holding the index's name makes creating the index fail.
    make_store_at(path, 4, "CREATE TABLE files_by_status (x);");
    // Opening must succeed even though the index could not be made, and the query below shows that
    // the ordinary tables are still usable.
    auto db = open_store(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    EXPECT_EQ(scalar(db->get(), "SELECT count(*) FROM folders"), 0);
}

// A removed folder's id is never given again, also when nothing was logged under it. A store
// from before the mark takes the highest id at hand as its mark when it is first opened.
TEST(Store, FolderIdsAreNeverGivenTwice) {
    TempFolder dir;
    const std::string path = (dir / "s.sqlite3").string();
    make_store_at(path, 4,
                  "INSERT INTO folders (id, path, name, added_at) VALUES (3, '/c', 'c', 5);"
                  "INSERT INTO folders (id, path, name, added_at) VALUES (9, '/i', 'i', 6);");
    std::vector<FolderId> given;
    // Each pass deletes the folder with the highest id before adding one. Starting from 3 and 9,
    // the first opening deletes 9 and gives 10, then deletes 10 and gives 11; the second goes on
    // with 12 and 13. Folder 3 is the highest row left after each deletion, so ids taken from the
    // rows alone would be 4 every time. Opening twice shows that the mark is kept in the file.
    for (int open = 0; open < 2; ++open) {
        auto db = open_store(path);
        ASSERT_TRUE(db.ok()) << db.error_text();
        for (const char* added : {"/x", "/y"}) {
            ASSERT_TRUE(exec_sql(db->get(),
                                 "DELETE FROM folders WHERE id = (SELECT max(id) FROM "
                                 "folders)")
                            .ok());
            auto folder = add_folder_row(db->get(), added);
            ASSERT_TRUE(folder.ok()) << folder.error_text();
            given.push_back(folder->id);
        }
    }
    EXPECT_EQ(given, (std::vector<FolderId>{10, 11, 12, 13}));
}

TEST(Store, FailedUpgradeStepLeavesTheOldVersionWhole) {
    TempFolder dir;
    const std::string path = (dir / "s.sqlite3").string();
    // A column that step 3 adds already exists, as if the file had been changed by hand.
    make_store_at(path, 1, "ALTER TABLE folders ADD COLUMN first_scan_done INTEGER;");
    auto db = open_store(path);
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error_text().find("first_scan_done"), std::string::npos) << db.error_text();

    // Opened directly, since `open_store` would try the upgrade again instead of showing what the
    // failure left behind.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    Store check(raw);
    EXPECT_EQ(*user_version_of(raw), 1);
    EXPECT_FALSE(has_schema_object(raw, "turns"));  // step 2 rolled back with it
    EXPECT_FALSE(columns_of(raw, "folders").count("auto_review"));
}

TEST(Store, ConnectionsOpeningANewStoreAtOnceAllSucceed) {
    for (int round = 0; round < 5; ++round) {
        TempFolder dir;
        const std::string path = (dir / "s.sqlite3").string();
        // Each thread writes only its own element and the vector is never resized, so no lock is
        // needed. The strings are read after all the joins, which also keeps the expectations on
        // the main thread.
        std::vector<std::string> errors(4);
        std::vector<std::thread> openers;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            openers.emplace_back([&, i] {
                auto db = open_store(path);
                if (!db) errors[i] = db.error_text();
            });
        }
        for (auto& t : openers) t.join();
        for (const auto& e : errors) EXPECT_EQ(e, "");
        auto db = open_store(path);
        ASSERT_TRUE(db.ok());
        EXPECT_EQ(*user_version_of(db->get()), 4);
    }
}

TEST(Store, DeletingAFolderCascadesButKeepsTermsAndSentLog) {
    TempFolder dir;
    auto db = open_store((dir / "s.sqlite3").string());
    ASSERT_TRUE(db.ok());
    sqlite3* c = db->get();
    // Parents are inserted before their children because foreign keys are enforced on this
    // connection. The folder is deleted last, once every table has a row that traces back to it.
    ASSERT_TRUE(exec_sql(c, R"(
        INSERT INTO folders (id, path, name, added_at) VALUES (1, '/d', 'd', 1);
        INSERT INTO files (id, folder_id, rel_path, size, modified, status) VALUES (1, 1, 'a.txt', 1, 1, 'read');
        INSERT INTO passages (id, file_id, unit, number, ordinal, text) VALUES (9, 1, 'page', 1, 0, 't');
        INSERT INTO passages_fts (rowid, terms) VALUES (9, 't');
        INSERT INTO turns (folder_id, asked_at, kind, question, answer, sources) VALUES (1, 1, 'question', 'q', 'a', '[]');
        INSERT INTO sent (sent_at, folder_id, question, file, locator, text) VALUES (1, 1, 'q', 'a.txt', 'p1', 't');
        DELETE FROM folders WHERE id = 1;)")
                    .ok());
    for (const char* table : {"files", "passages", "turns"}) {
        EXPECT_EQ(scalar(c, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM sent"), 1);
    // The full-text table is virtual and cannot carry a foreign key, so the terms of passage 9
    // outlive the passage. Code that removes passages has to delete their terms by rowid itself.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 't'"), 1);
}

TEST(Store, TransactionThatReadsFirstWaitsItsTurnInsteadOfFailing) {
    TempFolder dir;
    const std::string path = (dir / "s.sqlite3").string();
    auto scanner = open_store(path);
    auto command = open_store(path);
    ASSERT_TRUE(scanner.ok() && command.ok());
    ASSERT_TRUE(exec_sql(scanner->get(),
                         "INSERT INTO folders (path, name, added_at) "
                         "VALUES ('/deal', 'deal', 0)")
                    .ok());

    auto transaction = Transaction::begin(scanner->get());
    ASSERT_TRUE(transaction.ok()) << transaction.error_text();
    // In WAL mode a read fixes the snapshot a transaction sees. If another connection then
    // commits, a later write in that transaction fails as busy at once, and waiting does not help.
    EXPECT_EQ(scalar(scanner->get(), "SELECT id FROM folders"), 1);
    // Another connection writes between our read and our write: given its time, unless it waits.
    std::atomic<bool> other_done{false};
    std::thread other([&] {
        EXPECT_TRUE(exec_sql(command->get(), "UPDATE folders SET auto_review = 1").ok());
        other_done = true;
    });
    // Gives the other thread up to 100 × 10 ms, about one second, to get its write in. When that
    // thread is held back by the open transaction, the loop simply runs out; were it not held
    // back, it would commit here and the write below would fail.
    for (int i = 0; i < 100 && !other_done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto written = exec_sql(scanner->get(), "UPDATE folders SET name = 'renamed'");
    EXPECT_TRUE(written.ok()) << written.error_text();
    // The commit has to come before the join, because the other thread may be waiting for this
    // transaction to end.
    EXPECT_TRUE(transaction->commit().ok());
    other.join();
    // One row carrying both changes shows that neither update was lost.
    EXPECT_EQ(scalar(scanner->get(), "SELECT auto_review FROM folders WHERE name = 'renamed'"), 1);
}

TEST(Store, UnopenableFileAnswersTheStoreError) {
    TempFolder dir;
    // The folder "missing" is never created, and SQLite creates a database file but not the
    // directories above it.
    auto db = open_store((dir / "missing" / "s.sqlite3").string());
    ASSERT_FALSE(db.ok());
    EXPECT_FALSE(db.error_text().empty());
}

TEST(Store, ColumnReadersRefuseTheWrongType) {
    TempFolder dir;
    auto db = open_store((dir / "s.sqlite3").string());
    // SQLite's own column functions convert silently: 'text' read as an integer gives 0, and 3
    // read as text gives "3". The readers must answer an error instead. NULL is an error for
    // `text`, while `optional_text` accepts it and answers an empty optional.
    auto stmt = Statement::prepare(db->get(), "SELECT 'text', NULL, 3");
    ASSERT_TRUE(*stmt->step());
    EXPECT_FALSE(stmt->int64(0).ok());
    EXPECT_FALSE(stmt->text(1).ok());
    EXPECT_FALSE(stmt->optional_text(1)->has_value());
    EXPECT_FALSE(stmt->text(2).ok());
    EXPECT_EQ(*stmt->int64(2), 3);
}

}  // namespace
}  // namespace quov
