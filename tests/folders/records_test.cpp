/*
 * Checks the row functions behind the folder index against a real SQLite store opened anew for
 * each test. The tests write through these functions or through raw SQL, then read back with a
 * one-value query or the matching row reader, so writes and reads are checked apart from each
 * other. Raw SQL sets up states the functions would not make themselves, such as a turn with no
 * folder. Foreign keys, column order and the full-text table's row ids matter here, because the
 * functions under test rely on them.
 */
#include "folders/records.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

using testing_support::TempFolder;

class Records : public ::testing::Test {
protected:
    // ASSERT stops the setup here if the store fails to open, so db is set only from an opened
    // store.
    void SetUp() override {
        auto opened = open_store((dir / "s.sqlite3").string());
        ASSERT_TRUE(opened.ok()) << opened.error_text();
        store = std::move(opened.value());
        db = store.get();
    }
    void sql(const std::string& text) { ASSERT_TRUE(exec_sql(db, text.c_str()).ok()) << text; }
    // Reads the first column of the first row, so the query must give at least one row. EXPECT is
    // used because ASSERT works only in functions that return void.
    std::int64_t scalar(const std::string& text) {
        auto stmt = Statement::prepare(db, text);
        EXPECT_TRUE(stmt.ok() && *stmt->step());
        return *stmt->int64(0);
    }

    // Declared before the store: members go in reverse order, so the store is closed before the
    // folder holding its file is removed.
    TempFolder dir;
    Store store;
    // Borrowed from the store, which owns the connection; it must not be closed here.
    sqlite3* db = nullptr;
};

TEST_F(Records, AddingAPathTwiceKeepsTheFirstRow) {
    auto first = add_folder_row(db, "/deals/Acme");
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(first->name, "Acme");
    // A value no real clock would give, so a second add that wrote the row again would change it
    // and be seen.
    sql("UPDATE folders SET added_at = 1");
    auto second = add_folder_row(db, "/deals/Acme");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(scalar("SELECT added_at FROM folders"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 1);
}

// The Sent log outlives its folder; a folder added after a removal must not inherit its rows.
TEST_F(Records, ARemovedFoldersIdIsNeverGivenAgain) {
    auto first = add_folder_row(db, "/deals/Acme");
    ASSERT_TRUE(first.ok());
    auto newest = add_folder_row(db, "/deals/Beta");
    ASSERT_TRUE(newest.ok());
    ASSERT_TRUE(insert_sent_rows(db, {{1, newest->id, "q", "a.pdf", "p. 1", "t"}}).ok());
    // With ids 1 and 2, the highest id left among the folders is now 1, and only the Sent row
    // still holds 2. Taking the next id from the folders alone would give 2 again.
    ASSERT_TRUE(remove_folder_rows(db, newest->id).ok());

    auto added = add_folder_row(db, "/deals/Gamma");
    ASSERT_TRUE(added.ok()) << added.error_text();
    EXPECT_GT(added->id, newest->id);
    auto sent = recent_sent(db, added->id, 10);
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(sent->empty());

    // A turn written late for a folder id above every folder counts too.
    sql("PRAGMA foreign_keys = OFF");
    // Folder 90 does not exist, so the row goes in only because foreign keys are off. The next
    // folder must then get 91, one above the highest id any of these rows mentions.
    sql("INSERT INTO turns (folder_id, asked_at, kind, question, answer, sources) "
        "VALUES (90, 1, 'ask', 'q', 'a', '[]')");
    auto after_turn = add_folder_row(db, "/deals/Delta");
    ASSERT_TRUE(after_turn.ok());
    EXPECT_EQ(after_turn->id, 91);
}

TEST_F(Records, FolderNamesComeFromTheLastComponent) {
    // A trailing slash is dropped, a byte that is not UTF-8 becomes the replacement character (EF
    // BF BD), and the root, which has no last component, keeps its whole path as its name.
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"/deals/Acme", "Acme"},
        {"/deals/Beta/", "Beta"},
        {"/deals/bad\xFFname", "bad\xEF\xBF\xBDname"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        auto folder = add_folder_row(db, c.path);
        ASSERT_TRUE(folder.ok()) << c.path;
        EXPECT_EQ(folder->name, c.name) << c.path;
    }
}

TEST_F(Records, ListAndLookUpFolders) {
    // Added in neither order, and with one capital: plain byte order would put Beta before alpha.
    for (const char* path : {"/x/charlie", "/x/Beta", "/x/alpha"})
        ASSERT_TRUE(add_folder_row(db, path).ok());
    auto folders = list_folders(db);
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_EQ((*folders)[0].name, "alpha");
    EXPECT_EQ((*folders)[1].name, "Beta");
    EXPECT_EQ((*folders)[2].name, "charlie");

    auto found = folder_by_id(db, (*folders)[1].id);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->path, "/x/Beta");
    // An unknown id is a success with no value, not an error, and its automatic review reads as
    // off. A folder just added has it on.
    auto missing = folder_by_id(db, 999);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(*folder_auto_review(db, 999));
    EXPECT_TRUE(*folder_auto_review(db, (*folders)[1].id));
}

TEST_F(Records, FolderFilesInPathOrderWithoutCase) {
    auto folder = add_folder_row(db, "/f");
    const auto id = std::to_string(folder->id);
    // The rows go in as b, A, c, so the order of insertion would not pass. The NULL kind and
    // details must come back as empty optionals rather than empty strings.
    sql("INSERT INTO files (folder_id, rel_path, kind, size, modified, status, detail, passages) "
        "VALUES"
        "(" +
        id +
        ", 'b.pdf', 'pdf', 10, 1, 'failed', 'reader timed out', 0),"
        "(" +
        id +
        ", 'A.zip', NULL, 20, 1, 'unsupported', NULL, 0),"
        "(" +
        id + ", 'c.txt', 'text', 30, 1, 'read', NULL, 4)");
    auto files = folder_files(db, folder->id);
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].rel_path, "A.zip");
    EXPECT_FALSE((*files)[0].kind.has_value());
    EXPECT_EQ((*files)[1].detail, std::optional<std::string>("reader timed out"));
    EXPECT_EQ((*files)[2].passages, 4);
    EXPECT_EQ((*files)[2].size, 30);
}

TEST_F(Records, CompanyLinkIsSetAndCleared) {
    auto folder = add_folder_row(db, "/c");
    // The empty detail must be stored as an empty string, not NULL, since NULL in the three
    // columns is what a cleared link looks like.
    ASSERT_TRUE(set_folder_company(db, folder->id, LinkedCompany{"Acme", "", "/companies/1"}).ok());
    EXPECT_EQ(
        scalar("SELECT count(*) FROM folders WHERE company_name = 'Acme' AND company_detail = ''"),
        1);
    ASSERT_TRUE(set_folder_company(db, folder->id, std::nullopt).ok());
    EXPECT_EQ(
        scalar("SELECT count(*) FROM folders WHERE company_name IS NULL AND company_detail IS NULL"
               " AND company_link IS NULL"),
        1);
    // Clearing the link of a folder that does not exist changes no row and still counts as
    // success.
    EXPECT_TRUE(set_folder_company(db, 12345, std::nullopt).ok());
}

TEST_F(Records, DeletingAFilesPassagesTakesTheirTermsToo) {
    auto folder = add_folder_row(db, "/p");
    const auto id = std::to_string(folder->id);
    // The same term is in the three rows, two of file 1 and one of file 2, and each full-text
    // rowid equals its passage id. A match on the term therefore shows which rows the deletion
    // took.
    sql("INSERT INTO files (id, folder_id, rel_path, size, modified, status) VALUES (1, " + id +
        ", 'a', 1, 1, 'read'), (2, " + id +
        ", 'b', 1, 1, 'read');"
        "INSERT INTO passages (id, file_id, unit, number, ordinal, text) VALUES (1, 1, 'page', 1, "
        "0, 'x'),"
        "(2, 1, 'page', 2, 1, 'y'), (3, 2, 'page', 1, 0, 'z');"
        "INSERT INTO passages_fts (rowid, terms) VALUES (1, 'alpha'), (2, 'alpha'), (3, 'alpha');");
    ASSERT_TRUE(delete_file_passages(db, 1).ok());
    EXPECT_EQ(scalar("SELECT count(*) FROM passages"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'alpha'"), 1);
    EXPECT_EQ(scalar("SELECT rowid FROM passages_fts WHERE passages_fts MATCH 'alpha'"), 3);
}

TEST_F(Records, RowReadersCheckTypesAndRanges) {
    // Matching is exact: "Page" with a capital and the empty word both fall back to Section
    // instead of failing.
    for (const auto& [word, unit] :
         std::vector<std::pair<std::string, Unit>>{{"page", Unit::Page},
                                                   {"slide", Unit::Slide},
                                                   {"sheet", Unit::Sheet},
                                                   {"section", Unit::Section},
                                                   {"Page", Unit::Section},
                                                   {"", Unit::Section}}) {
        EXPECT_EQ(unit_from_text(word), unit) << word;
    }
    // The first number is the largest that fits 32 unsigned bits and the second is one more. The
    // second must be an error; cut to 32 bits it would pass as 0.
    auto deck = Statement::prepare(
        db,
        "SELECT 'slide', 4294967295, NULL, 'text' UNION ALL SELECT 'page', 4294967296, NULL, 't'");
    ASSERT_TRUE(*deck->step());
    auto fits = deck_passages_row(*deck);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits->number, 4294967295u);
    EXPECT_EQ(fits->unit, Unit::Slide);
    ASSERT_TRUE(*deck->step());
    EXPECT_FALSE(deck_passages_row(*deck).ok());

    // The NULL stands where the folder id goes, so an entry without a folder must still be
    // readable.
    auto sent = Statement::prepare(db, "SELECT 5, NULL, 'q', 'f.pdf', 'page 2', 'text'");
    ASSERT_TRUE(*sent->step());
    auto entry = sent_row(*sent);
    ASSERT_TRUE(entry.ok());
    EXPECT_FALSE(entry->folder_id.has_value());
    EXPECT_EQ(entry->locator, "page 2");

    // SQLite's own conversion would turn the text 'x' into 0, so the reader has to look at the
    // column's type to refuse this row.
    auto bad = Statement::prepare(db, "SELECT 'x', 'rel', 1, 1");
    ASSERT_TRUE(*bad->step());
    EXPECT_FALSE(indexed_file_row(*bad).ok());
}

TEST_F(Records, TurnsReadAndSavedFilesWritten) {
    auto folder = add_folder_row(db, "/t");
    // The fixed id 3 ties the insert, the saved files and the query together. No conversation is
    // given, so that column stays NULL and reads as no value.
    sql("INSERT INTO turns (id, folder_id, asked_at, kind, question, answer, sources, partial) "
        "VALUES (3, " +
        std::to_string(folder->id) + ", 9, 'review', 'deck.pdf', 'A', '[]', 1)");
    // The names are kept as one JSON array, so the quotes inside the first name must come back
    // escaped.
    ASSERT_TRUE(save_turn_files(db, 3, {"QUOV answers/a \"b\".docx", "x.xlsx"}).ok());
    auto query =
        Statement::prepare(db, std::string("SELECT ") + kTurnColumns + " FROM turns WHERE id = ?1");
    query->bind(1, std::int64_t{3});
    // The query is bound but not stepped here: the mapper steps through the rows itself, and
    // kTurnColumns gives it the columns in the order it reads.
    auto turns = map_turn_row(*query);
    ASSERT_TRUE(turns.ok()) << turns.error_text();
    ASSERT_EQ(turns->size(), 1u);
    const Turn& turn = (*turns)[0];
    EXPECT_EQ(turn.kind, "review");
    EXPECT_TRUE(turn.partial);
    EXPECT_FALSE(turn.conversation_id.has_value());
    EXPECT_EQ(turn.saved_files, R"(["QUOV answers/a \"b\".docx","x.xlsx"])");
}

}  // namespace
}  // namespace quov
