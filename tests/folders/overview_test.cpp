/*
 * Checks the counts, scan progress, review state and change mark that folders are listed with,
 * against a store file in a temporary folder. The fixture holds two connections to that file: `db`
 * writes rows, and `reader` carries the connection that read_overview uses and the counts it keeps
 * between calls. News of a running scan comes through `progress`: counts set there are shown in
 * place of the kept ones, and removing the folder's entry has its rows counted again. Reviews are
 * held outside the fixture, so a test that begins one also ends it. The last test runs whole scans
 * and compares the counts they hand over with a fresh count of the store.
 */
#include "folders/overview.h"

#include "folders/reviews_state.h"
#include "folders/scan.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace quov {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_file;

class Overview : public ::testing::Test {
protected:
    // A fatal failure here or in open_reader keeps the test body from running, so no test starts
    // with a null `db` or a closed reader.
    void SetUp() override {
        auto opened = open_store(store_path());
        ASSERT_TRUE(opened.ok()) << opened.error_text();
        store = std::move(opened.value());
        db = store.get();
        open_reader();
    }
    std::string store_path() const { return (dir / "s.sqlite3").string(); }
    // Assigning a fresh OverviewReader drops the counts kept by an earlier one, so the first read
    // that follows has to count from the store.
    void open_reader() {
        auto opened = open_store(store_path());
        ASSERT_TRUE(opened.ok()) << opened.error_text();
        reader = OverviewReader{};
        reader.store_path = store_path();
        reader.db = std::move(opened.value());
    }
    // The ASSERT leaves only this helper: after a failed statement the calling test runs on,
    // already marked as failed. The text may hold several statements, as the insert and update in
    // the first test do.
    void sql(const std::string& text) { ASSERT_TRUE(exec_sql(db, text.c_str()).ok()) << text; }
    // Writes the row past the scan, so neither `progress` nor `reader` hears of the change. That
    // is what lets a test tell kept counts from newly read ones.
    void add_file(FolderId folder, const std::string& rel_path, const std::string& status) {
        sql("INSERT INTO files (folder_id, rel_path, size, modified, status) VALUES (" +
            std::to_string(folder) + ", '" + rel_path + "', 1, 1, '" + status + "')");
    }
    // A failed read gives an empty list, so callers that take a folder from it use at(0), which
    // throws and fails the test where [0] would read out of bounds.
    std::vector<FolderOverview> overview() {
        auto read = read_overview(reader, progress);
        EXPECT_TRUE(read.ok()) << read.error_text();
        return read ? *read : std::vector<FolderOverview>{};
    }
    // The folder's counts as the store has them now.
    FolderCounts stored_counts(FolderId folder) {
        FolderCounts counts;
        auto query = Statement::prepare(
            db, "SELECT status FROM files WHERE folder_id = " + std::to_string(folder));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return counts.
        EXPECT_TRUE(query.ok());
        while (*query->step()) count_file(counts, *query->text(0), 1);
        return counts;
    }

    // Members are destroyed in reverse order, so the reader and the store go before the folder
    // that holds their file.
    TempFolder dir;
    Store store;
    sqlite3* db = nullptr;
    ScanProgress progress;
    OverviewReader reader;
};

TEST_F(Overview, CountsProgressReviewsAndPresence) {
    TempFolder on_disk;
    auto present = add_folder_row(db, on_disk.str());
    // This path is never created on disk, so the row stands for a folder that was there once and
    // is now out of reach.
    auto gone = add_folder_row(db, on_disk.str() + "/unplugged");
    ASSERT_TRUE(present.ok() && gone.ok());
    const auto p = std::to_string(present->id), g = std::to_string(gone->id);
    sql("INSERT INTO files (folder_id, rel_path, kind, size, modified, status) VALUES"
        "(" +
        p + ", 'a.pdf', 'pdf', 1, 1, 'read'), (" + p +
        ", 'b.pdf', 'pdf', 1, 1, 'failed'),"
        "(" +
        p + ", 'c.txt', 'text', 1, 1, 'no_text'), (" + p +
        ", 'd.pdf', 'pdf', 1, 1, 'too_large'),"
        "(" +
        p +
        ", 'e.zip', NULL, 1, 1, 'unsupported'),"
        "(" +
        g + ", 'f.zip', NULL, 1, 1, 'unsupported'), (" + g +
        ", 'g.pdf', 'pdf', 1, 1, 'read');"
        "UPDATE folders SET auto_review = 0 WHERE id = " +
        g);
    progress.set(present->id, {2, 5});
    ASSERT_TRUE(reviews_begin(present->id, "decks/One.pdf"));
    // The same file of the same folder can't be begun twice while its review runs, so `reviewing`
    // below lists it once.
    EXPECT_FALSE(reviews_begin(present->id, "decks/One.pdf"));

    auto overview = read_overview(reader, progress);
    // Ended before the first ASSERT, which could leave the test early and let the review outlast
    // it.
    reviews_end(present->id, "decks/One.pdf");
    ASSERT_TRUE(overview.ok()) << overview.error_text();
    ASSERT_EQ(overview->size(), 2u);  // "quov-test-…" before "unplugged"
    const FolderOverview& a = (*overview)[0];
    // Five rows less the unsupported e.zip. Of the four, a.pdf is read, and the failed, no_text
    // and too_large ones make up the three problems.
    EXPECT_EQ(a.files, 4);
    EXPECT_EQ(a.read, 1);
    EXPECT_EQ(a.problems, 3);
    EXPECT_EQ(a.reading, (ReadingProgress{2, 5}));
    EXPECT_EQ(a.reviewing, std::vector<std::string>{"decks/One.pdf"});
    EXPECT_TRUE(a.present);
    EXPECT_TRUE(a.auto_review);
    const FolderOverview& b = (*overview)[1];
    EXPECT_EQ(b.files, 1);
    EXPECT_EQ(b.read, 1);
    EXPECT_FALSE(b.reading.has_value());
    EXPECT_FALSE(b.present);  // moved or unmounted: counts kept
    EXPECT_FALSE(b.auto_review);
}

TEST_F(Overview, OverviewOfOnlyUnsupportedFilesIsAllZero) {
    auto folder = add_folder_row(db, "/only/zips");
    add_file(folder->id, "a.zip", "unsupported");
    auto listed = overview();
    ASSERT_EQ(listed.size(), 1u);
    // One sum stands for three checks, given that no count is negative. The folder itself is still
    // listed.
    EXPECT_EQ(listed[0].files + listed[0].read + listed[0].problems, 0);
}

// Only the scan writes file rows: rows written here behind its back show what is read when.
TEST_F(Overview, CountsAreReadOnceAndAgainAfterAScanEnds) {
    const FolderId id = add_folder_row(db, "/deals/Acme")->id;
    add_file(id, "a.pdf", "read");
    ASSERT_EQ(overview().at(0).files, 1);

    add_file(id, "b.pdf", "failed");
    EXPECT_EQ(overview().at(0).files, 1);  // kept
    progress.remove(id + 1);               // the end of another folder's scan
    EXPECT_EQ(overview().at(0).files, 1);

    // Numbers that match neither the kept count (1 file) nor the store (2 files), so seeing them
    // shows that they come from `progress`.
    progress.set_counts(id, {7, 5, 2});  // a scan of the folder writes
    auto running = overview().at(0);
    EXPECT_EQ((FolderCounts{running.files, running.read, running.problems}),
              (FolderCounts{7, 5, 2}));

    progress.remove(id);  // its end
    auto ended = overview().at(0);
    // Counted from the rows again: a.pdf read and b.pdf failed give 2, 1 and 1, not the kept 1
    // file or the scan's 7.
    EXPECT_EQ((FolderCounts{ended.files, ended.read, ended.problems}), (FolderCounts{2, 1, 1}));

    // A folder removed and another given the same id (as an older program of this store could
    // give it) is counted afresh.
    sql("DELETE FROM folders");
    // This read comes between the delete and the insert, so the reader meets a list without the id
    // before the id is used again.
    EXPECT_TRUE(overview().empty());
    sql("INSERT INTO folders (id, path, name, added_at) VALUES (" + std::to_string(id) +
        ", '/deals/Beta', 'Beta', 1)");
    // Zero also needs the old folder's file rows to have gone with it: a recount that still found
    // them would give 2.
    EXPECT_EQ(overview().at(0).files, 0);
}

// The mark a held poll goes by moves with everything the overview reads, and only then.
TEST_F(Overview, TheMarkMovesWithEveryChangeTheOverviewWouldShow) {
    TempFolder on_disk;
    // A folder inside the temporary one, so that it can be removed later while `on_disk` stays.
    fs::create_directory(on_disk.path() / "deal");
    const FolderId id = add_folder_row(db, (on_disk.path() / "deal").string())->id;
    OverviewMarkReader marks;
    marks.store_path = store_path();
    marks.db = std::move(open_store(store_path()).value());
    const auto mark = [&] {
        auto taken = overview_mark(marks, progress);
        EXPECT_TRUE(taken.ok()) << taken.error_text();
        return taken ? *taken : std::string();
    };
    // The order matters: a scan's end needs its progress set before, and a review must begin to be
    // ended. fs::remove takes only an empty directory, which holds here because a.pdf is a row and
    // not a file on disk.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a file row", [&] { add_file(id, "a.pdf", "read"); }},
        {"a folder renamed", [&] { sql("UPDATE folders SET name = 'Beta'"); }},
        {"a scan's progress", [&] { progress.set(id, {1, 4}); }},
        {"a scan's counts", [&] { progress.set_counts(id, {1, 1, 0}); }},
        {"a scan's end", [&] { progress.remove(id); }},
        {"a review begun", [&] { reviews_begin(id, "deck.pdf"); }},
        {"a review ended", [&] { reviews_end(id, "deck.pdf"); }},
        {"the folder unplugged", [&] { fs::remove(on_disk.path() / "deal"); }},
        {"a folder added", [&] { ASSERT_TRUE(add_folder_row(db, "/deals/Gamma").ok()); }},
    };
    std::string before = mark();
    EXPECT_EQ(mark(), before);
    for (const auto& [what, change] : changes) {
        change();
        std::string after = mark();
        EXPECT_NE(after, before) << what;
        // Taken again with nothing changed, the mark has to stay as it is, or a held poll would
        // wake for nothing. Each mark is compared with the one just before it only, so returning
        // to an older value is allowed.
        EXPECT_EQ(mark(), after) << what;
        before = after;
    }
    sql("DROP TABLE folders");
    EXPECT_FALSE(overview_mark(marks, progress).ok());
    EXPECT_FALSE(marks.db);
}

TEST_F(Overview, AFailedReadClosesTheReader) {
    ASSERT_TRUE(add_folder_row(db, "/deals/Acme").ok());
    // The folder row can still be read, so the failure comes from counting its files. Afterwards
    // neither the connection nor any kept counts may remain.
    sql("DROP TABLE files");
    auto read = read_overview(reader, progress);
    EXPECT_FALSE(read.ok());
    EXPECT_FALSE(reader.db);
    EXPECT_TRUE(reader.kept.empty());
}

// The counts the scan hands the overview equal the store's after every file it writes or forgets.
TEST_F(Overview, TheScansCountsFollowTheStore) {
    TempFolder deal;
    const FolderId id = add_folder_row(db, deal.str())->id;
    int checked = 0;
    // Called before each file is read, when every earlier write is committed and handed over. A
    // file's text says what its reading comes to.
    const Extractor extract = [&](const std::string& path) -> Outcome {
        const auto running = progress.states().running;
        // A scan may not have handed over counts yet when a file is read. Such calls are passed
        // over and left out of `checked`.
        if (running.count(id) && running.at(id).counts) {
            EXPECT_EQ(*running.at(id).counts, stored_counts(id)) << path;
            ++checked;
        }
        std::ifstream in(path);
        // The extra parentheses keep this from being parsed as the declaration of a function.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text == "broken") return OutcomeFailed{"the reader stopped"};
        if (text == "blank") return OutcomeNoText{};
        return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, text}}};
    };
    const auto scan_and_compare = [&] {
        ASSERT_TRUE(scan_folder(db, id, progress, extract).ok());
        ASSERT_TRUE(progress.states().running.at(id).counts);
        // Covers the last file's write, which no later call of `extract` would see. The entry in
        // `progress` outlives scan_folder, so it is removed here before the next scan.
        EXPECT_EQ(*progress.states().running.at(id).counts, stored_counts(id));
        progress.remove(id);
    };

    const std::pair<const char*, const char*> first[] = {{"a.txt", "alpha"}, {"b.pdf", "broken"},
                                                         {"c.zip", "zip"},   {"d.docx", "blank"},
                                                         {"e.txt", "echo"},  {"f.txt", "foxtrot"}};
    for (const auto& [name, text] : first) write_file(deal / name, text);
    scan_and_compare();
    // c.zip is unsupported and not counted. Of the other five, a, e and f are read, while b
    // (broken) and d (blank) are problems.
    EXPECT_EQ(stored_counts(id), (FolderCounts{5, 3, 2}));

    const std::pair<const char*, const char*> changed[] = {{"a.txt", "broken"},  // read -> failed
                                                           {"b.pdf", "bravo"},   // failed -> read
                                                           {"g.txt", "golf"},    // new, read
                                                           {"h.zip", "hotel"},   // new, unsupported
                                                           {"i.txt", "blank"}};  // new, no text
    for (const auto& [name, text] : changed) write_file(deal / name, text);
    // Never counted, so forgetting it must change nothing, while forgetting e.txt takes away one
    // file and one read.
    fs::remove(deal / "c.zip");  // unsupported, gone
    fs::remove(deal / "e.txt");  // read, gone
    checked = 0;
    scan_and_compare();
    // Counted now are a, b, d, f, g and i: b, f and g are read, and a, d and i are problems. d and
    // f kept their results from the first scan.
    EXPECT_EQ(stored_counts(id), (FolderCounts{6, 3, 3}));
    EXPECT_EQ(checked, 4);  // a, b, g and i (each with its size changed), after the forgetting
}

}  // namespace
}  // namespace quov
