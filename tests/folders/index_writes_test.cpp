#include "folders/index_writes.h"

#include "base/debug_check.h"
#include "folders/records.h"
#include "folders/scan.h"
#include "folders/store.h"
#include "search_support.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

// The index's state is read from FTS5's private records (its totals and its segment structure),
// which another SQLite may write otherwise: these tests hold it to FTS5's own counts, so that such
// a change fails here rather than in what passage search keeps.
namespace quov {
namespace {

using testing_support::pages_by_line;
using testing_support::TempFolder;

// The totals FTS5 hands its ranking functions (bm25 among them): index_totals(passages_fts, 0) is
// the row count, index_totals(passages_fts, 1) the tokens of every row.
void index_totals(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                  int count, sqlite3_value** values) {
    sqlite3_int64 total = 0;
    const int rc = count == 1 && sqlite3_value_int(values[0]) == 1
                       ? api->xColumnTotalSize(fts, -1, &total)
                       : api->xRowCount(fts, &total);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
    sqlite3_result_int64(context, total);
}

void add_index_totals(sqlite3* db) {
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &query, nullptr), SQLITE_OK);
    fts5_api* fts5 = nullptr;
    sqlite3_bind_pointer(query, 1, &fts5, "fts5_api_ptr", nullptr);
    sqlite3_step(query);
    sqlite3_finalize(query);
    ASSERT_TRUE(fts5);
    ASSERT_EQ(fts5->xCreateFunction(fts5, "index_totals", nullptr, index_totals, nullptr),
              SQLITE_OK);
}

// A store of its own and a deal folder on disk that the scan reads, one page per line.
class IndexWrites : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store((store_dir / "s.sqlite3").string());
        ASSERT_TRUE(opened.ok());
        store = std::move(opened.value());
        db = store.get();
        auto folder = add_folder_row(db, deal.str());
        ASSERT_TRUE(folder.ok());
        id = folder->id;
        auto elsewhere = add_folder_row(db, "/deals/elsewhere");
        ASSERT_TRUE(elsewhere.ok());
        other = elsewhere->id;
        ASSERT_TRUE(exec_sql(db,
                             "CREATE VIRTUAL TABLE temp.vocab_instance USING "
                             "fts5vocab(main, passages_fts, instance)"));
        add_index_totals(db);
    }

    // Sets `file` to `pages` pages of `words` words each (none: the file is removed), then scans.
    void write(const std::string& file, int pages, int words = 5) {
        if (pages == 0) {
            std::filesystem::remove(deal / file);
        } else {
            std::string lines;
            for (int page = 0; page < pages; ++page) {
                for (int word = 0; word < words; ++word)
                    lines += "w" + std::to_string(++written) + " ";
                lines += "\n";
            }
            testing_support::write_file(deal / file, lines);
        }
        ScanProgress progress;
        auto found = scan_folder(db, id, progress, pages_by_line());
        ASSERT_TRUE(found.ok()) << found.error_text();
    }
    // A passage written outside the scan, as another connection would.
    void write_by_hand(const std::string& text) {
        const std::string folder = std::to_string(other);
        ASSERT_TRUE(exec_sql(db, ("INSERT INTO files (folder_id, rel_path, size, modified, status) "
                                  "VALUES (" +
                                  folder +
                                  ", 'by-hand.pdf', 1, 1, 'read')"
                                  " ON CONFLICT DO NOTHING")
                                     .c_str()));
        ASSERT_TRUE(exec_sql(db, ("INSERT INTO passages (file_id, unit, number, ordinal, text) "
                                  "SELECT id, 'page', 1, 0, '" +
                                  text + "' FROM files WHERE folder_id = " + folder)
                                     .c_str()));
        ASSERT_TRUE(exec_sql(db, ("INSERT INTO passages_fts (rowid, terms) VALUES "
                                  "(last_insert_rowid(), '" +
                                  text + "')")
                                     .c_str()));
    }
    std::int64_t scalar(const char* sql) {
        auto query = Statement::prepare(db, sql);
        EXPECT_TRUE(query.ok()) << sql;
        EXPECT_TRUE(*query->step()) << sql;
        return *query->int64(0);
    }
    // FTS5's totals, asked through a query of one of its terms.
    std::pair<std::int64_t, std::int64_t> fts5_totals() {
        auto query = Statement::prepare(
            db,
            "SELECT index_totals(passages_fts, 0), index_totals(passages_fts, 1) "
            "FROM passages_fts WHERE passages_fts MATCH "
            "(SELECT '\"' || term || '\"' FROM temp.vocab_instance LIMIT 1) LIMIT 1");
        EXPECT_TRUE(query.ok());
        EXPECT_TRUE(*query->step());
        return {*query->int64(0), *query->int64(1)};
    }
    std::vector<std::int64_t> rows_of(const char* file) {
        auto query = Statement::prepare(
            db,
            "SELECT passages.id FROM passages JOIN files ON files.id = passages.file_id "
            "WHERE rel_path = ?1 ORDER BY passages.id");
        query->bind(1, std::string_view(file));
        std::vector<std::int64_t> ids;
        while (*query->step()) ids.push_back(*query->int64(0));
        return ids;
    }
    IndexState state() {
        auto read = read_index_state(db);
        EXPECT_TRUE(read.ok()) << read.error_text();
        return read ? *read : IndexState{};
    }

    TempFolder store_dir;
    TempFolder deal;
    Store store;
    sqlite3* db = nullptr;
    FolderId id = 0;
    FolderId other = 0;  // written by hand only, never scanned
    int written = 0;
};

// The totals are those FTS5 hands bm25, which a row's removal leaves as they were (its tokens
// cannot be read back from a contentless table): while only added to, they are the rows and
// tokens the index holds.
TEST_F(IndexWrites, RowsAndTokensAreFts5sTotalsAndTheKeyChangesWithEveryWrite) {
    struct Step {
        const char* name;
        std::function<void()> write;
        bool only_added;  // since the store was made
    } steps[] = {
        {"a new file", [&] { write("a.txt", 3, 4); }, true},
        {"another file", [&] { write("b.txt", 5, 7); }, true},
        {"rows written by hand", [&] { write_by_hand("by hand alone"); }, true},
        {"the first file rewritten", [&] { write("a.txt", 2, 9); }, false},
        {"a file removed", [&] { write("b.txt", 0); }, false},
        {"a file rewritten shorter", [&] { write("a.txt", 1, 1); }, false},
    };
    const IndexState empty = state();
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.tokens, 0);
    std::string before = empty.key;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        const IndexState now = state();
        const auto [rows, tokens] = fts5_totals();
        EXPECT_EQ(now.rows, rows);
        EXPECT_EQ(now.tokens, tokens);
        if (step.only_added) {
            EXPECT_EQ(now.rows, scalar("SELECT count(*) FROM passages"));
            EXPECT_EQ(now.tokens, scalar("SELECT count(*) FROM temp.vocab_instance"));
        }
        EXPECT_NE(now.key, before);
        EXPECT_EQ(state().key, now.key);  // nothing written between
        before = now.key;
    }
}

// The scan's writes while followed, one between them that is not, and what the journal answers for
// each pair of states.
TEST_F(IndexWrites, AJournalWithAGapAnswersUnknown) {
    follow_index_writes();
    const std::string s0 = state().key;
    write("a.txt", 3);
    const std::string s1 = state().key;
    const auto a_rows = rows_of("a.txt");
    write_by_hand("not followed");
    const std::string s2 = state().key;
    write("b.txt", 2);
    const std::string s3 = state().key;
    write("a.txt", 4);
    const std::string s4 = state().key;
    write("b.txt", 0);
    const std::string s5 = state().key;

    using Kind = IndexPath::Kind;
    struct Case {
        const char* name;
        const std::string& from;
        const std::string& to;
        Kind kind;
        std::size_t changes;
    } cases[] = {
        {"one followed write", s0, s1, Kind::Forward, 1},
        {"three followed writes", s2, s5, Kind::Forward, 3},
        {"across the write not followed", s0, s3, Kind::Unknown, 0},
        {"the write not followed alone", s1, s2, Kind::Unknown, 0},
        {"back over a followed write", s1, s0, Kind::Behind, 0},
        {"back over two", s4, s2, Kind::Behind, 0},
        {"a state no write reached", s0, "elsewhere", Kind::Unknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexPath path = index_path(c.from, c.to);
        EXPECT_EQ(path.kind, c.kind);
        EXPECT_EQ(path.changes.size(), c.changes);
        EXPECT_FALSE(path.writing);
    }

    // Each change names the rows it removed and added, and chains its states.
    const auto first = index_path(s0, s1);
    ASSERT_EQ(first.changes.size(), 1u);
    EXPECT_TRUE(first.changes[0]->removed.empty());
    EXPECT_EQ(first.changes[0]->added, a_rows);
    const auto later = index_path(s3, s5);
    ASSERT_EQ(later.changes.size(), 2u);
    EXPECT_EQ(later.changes[0]->removed, a_rows);
    EXPECT_EQ(later.changes[0]->added, rows_of("a.txt"));
    EXPECT_EQ(later.changes[0]->after, later.changes[1]->before);
    EXPECT_TRUE(later.changes[1]->added.empty());
    EXPECT_EQ(later.changes[1]->removed.size(), 2u);
}

// Where checks run, a write published without a row it added is stopped: a search brought along
// it would never see the row.
TEST_F(IndexWrites, AWriteThatLeavesOutAnAddedRowIsAProgrammingError) {
    if (!QUOV_DEBUG_CHECKS) GTEST_SKIP() << "a build without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    follow_index_writes();
    EXPECT_DEATH(
        {
            auto transaction = Transaction::begin(db);
            FollowedWrite write = FollowedWrite::begin(db, std::nullopt);
            write_by_hand("left out");
            write.finish(db, std::nullopt);
            (void)transaction->commit();
            write.publish(db);
        },
        "a published write names every row it added");
}

}  // namespace
}  // namespace quov
