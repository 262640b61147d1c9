/*
 * Checks how a deal folder is walked, read and stored as file rows, passages and full-text rows in
 * SQLite, and which files a scan announces as new. Most tests write files, scan, change something
 * and scan again, then compare the rows with the names the fake reader was asked for, clearing
 * that list between scans. Later tests replace the reader with a read-ahead queue or real child
 * processes, to show that order and content survive crashes and failed writes. The last ones test
 * the walk and the cutting of passages without a store.
 */
#include "folders/scan.h"

#include "readers/extract.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

namespace quov {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_file;

// Reads a file's own bytes as one page; names containing "broken" fail, "blank" have no text.
struct FakeReader {
    // File names without their folders, in the order they were read.
    std::vector<std::string> calls;
    // Runs before the outcome is chosen, so a test can throw, move the folder or look at the store
    // in the middle of a scan.
    std::function<void(const std::string&)> on_call;

    // The extractor refers to this object, so the reader must outlive it, and an on_call set later
    // still takes effect.
    Extractor extractor() {
        return [this](const std::string& path) -> Outcome {
            calls.push_back(fs::path(path).filename().string());
            if (on_call) on_call(path);
            // The search covers the whole path, so a folder with such a word in its name would
            // count too.
            if (path.find("broken") != std::string::npos)
                return OutcomeFailed{"the reader stopped"};
            if (path.find("blank") != std::string::npos) return OutcomeNoText{};
            // The reading succeeds but both sections are blank, which differs from having no text:
            // the file counts as read, with no passages.
            if (path.find("hollow") != std::string::npos) {
                return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, " \n\n  "},
                                    Section{Unit::Page, 2, std::nullopt, ""}}};
            }
            // A file that is gone by now gives empty text, not a failure. A test about vanished
            // files has to add that failure itself.
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, text}}};
        };
    }
};

// The time is given in Unix seconds and converted to the file clock. Whole seconds let two files
// get exactly the same time.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// The store and the deal folder are in separate temporary folders, so a scan never meets the
// database file.
class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store((store_dir / "s.sqlite3").string());
        ASSERT_TRUE(opened.ok());
        store = std::move(opened.value());
        // A plain pointer into the store, valid as long as the member store is kept.
        db = store.get();
        auto folder = add_folder_row(db, deal.str());
        ASSERT_TRUE(folder.ok());
        id = folder->id;
    }

    // Returns the full paths of the files announced as new. A failed scan is reported here and
    // gives an empty list, so expecting an empty list cannot hide a failure.
    std::vector<std::string> scan() {
        auto found = scan_folder(db, id, progress, reader.extractor());
        EXPECT_TRUE(found.ok()) << (found ? "" : found.error_text());
        return found ? *found : std::vector<std::string>{};
    }
    // Takes the first column of the first row, so the query must return at least one row.
    std::int64_t scalar(const std::string& sql) {
        auto stmt = Statement::prepare(db, sql);
        EXPECT_TRUE(stmt.ok()) << sql;
        EXPECT_TRUE(*stmt->step()) << sql;
        return *stmt->int64(0);
    }
    // The map sorts by path, which makes comparisons independent of the walk order. It covers
    // every folder in the store.
    std::map<std::string, std::string> statuses() {
        std::map<std::string, std::string> out;
        auto stmt = Statement::prepare(db, "SELECT rel_path, status FROM files");
        while (*stmt->step()) out[*stmt->text(0)] = *stmt->text(1);
        return out;
    }
    // The full-text rows and the passages are the same set of ids.
    void expect_terms_match_passages() {
        // EXCEPT finds leftovers on one side only, so it is run both ways: first terms without a
        // passage, then passages without terms.
        EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT rowid FROM passages_fts EXCEPT SELECT id "
                         "FROM passages)"),
                  0);
        EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT id FROM passages EXCEPT SELECT rowid FROM "
                         "passages_fts)"),
                  0);
    }

    TempFolder store_dir;
    TempFolder deal;
    // Declared after store_dir, so it is destroyed first and the database is closed before its
    // folder is deleted.
    Store store;
    sqlite3* db = nullptr;
    FolderId id = 0;
    ScanProgress progress;
    FakeReader reader;
};

// On a first scan everything would be new, so nothing is announced. The six files cover each way a
// file can end up, and a file that fails or is not supported still gets a row.
TEST_F(Scan, FirstScanStoresEveryFileAndAnnouncesNone) {
    write_file(deal / "memo.txt", "Phase two trial results.\nEnrolment finished.");
    write_file(deal / "decks/Deck.pdf", "deck text");
    write_file(deal / "archive.zip", "zip");
    write_file(deal / "broken.pdf", "x");
    write_file(deal / "blank.docx", "x");
    write_file(deal / "hollow.pptx", "x");
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"memo.txt", "read"},
                                                              {"decks/Deck.pdf", "read"},
                                                              {"archive.zip", "unsupported"},
                                                              {"broken.pdf", "failed"},
                                                              {"blank.docx", "no_text"},
                                                              {"hollow.pptx", "read"}}));
    // Read successfully, but its blank sections give no passages.
    EXPECT_EQ(scalar("SELECT passages FROM files WHERE rel_path = 'hollow.pptx'"), 0);
    EXPECT_EQ(scalar("SELECT first_scan_done FROM folders"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE rel_path = 'broken.pdf' AND detail = 'the "
                     "reader stopped'"),
              1);
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE rel_path = 'archive.zip' AND kind IS NULL"),
              1);
    EXPECT_EQ(scalar("SELECT passages FROM files WHERE rel_path = 'memo.txt'"), 1);
    // The word is "Enrolment" in the file, so the search ignores case.
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'enrolment'"), 1);
    EXPECT_EQ(reader.calls.size(), 5u);  // the zip is never handed to the reader
    expect_terms_match_passages();
}

// After the first scan only new.pdf is announced: b.txt is known already, and other.zip is new but
// cannot be read.
TEST_F(Scan, LaterScansReadOnlyNewAndChangedFiles) {
    write_file(deal / "a.txt", "alpha");
    write_file(deal / "b.txt", "bravo");
    write_file(deal / "broken.pdf", "x");
    write_file(deal / "gone.txt", "golf");
    ASSERT_TRUE(scan().empty());
    reader.calls.clear();

    // Unchanged: nothing is read again, a failed file included.
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(reader.calls.empty());

    write_file(deal / "new.pdf", "new deck");
    write_file(deal / "other.zip", "zip");
    // The size changes as well, from 5 to 13 bytes, so the change shows even if both writes get
    // the same time.
    write_file(deal / "b.txt", "bravo changed");
    fs::remove(deal / "gone.txt");
    const auto found = scan();
    EXPECT_EQ(found, std::vector<std::string>{(deal / "new.pdf").string()});
    std::sort(reader.calls.begin(), reader.calls.end());  // the walk keeps the folder's own order
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"b.txt", "new.pdf"}));
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE rel_path = 'gone.txt'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'golf'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'changed'"), 1);
    // Both versions contain "bravo". One match means the old passage was replaced, not kept beside
    // the new one.
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'bravo'"), 1);
    expect_terms_match_passages();
}

// The bytes stay the same and only the time moves, which is enough for the file to be read again.
TEST_F(Scan, TouchedFileIsReadAgainAndAFailureDropsItsOldPassages) {
    write_file(deal / "notes.txt", "kilo");
    set_mtime(deal / "notes.txt", 1000);
    ASSERT_TRUE(scan().empty());
    set_mtime(deal / "notes.txt", 2000);
    reader.calls.clear();
    EXPECT_TRUE(scan().empty());  // changed, not new
    EXPECT_EQ(reader.calls.size(), 1u);

    // The new name makes the fake reader fail. The text read under the old name must not remain
    // searchable.
    fs::rename(deal / "notes.txt", deal / "notes-broken.txt");
    set_mtime(deal / "notes-broken.txt", 3000);
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM passages"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'kilo'"), 0);
}

// An exception thrown while one file is read is caught for that file. Its message goes into the
// detail column, and the other file is stored as usual.
TEST_F(Scan, AFileThatRunsOutOfMemoryFailsAloneAndTheScanGoesOn) {
    write_file(deal / "a-huge.eml", "x");
    write_file(deal / "b-memo.txt", "after the huge one");
    reader.on_call = [](const std::string& path) {
        if (path.find("huge") != std::string::npos) throw std::bad_alloc();
    };
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a-huge.eml", "failed"},
                                                              {"b-memo.txt", "read"}}));
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE detail = 'the file could not be indexed: "
                     "std::bad_alloc'"),
              1);
}

// Renaming keeps size and time, which is how the scan sees that the file is not new. The old row
// is gone afterwards.
TEST_F(Scan, RenamedFileIsNotAnnounced) {
    write_file(deal / "Deck.pdf", "deck");
    ASSERT_TRUE(scan().empty());
    fs::rename(deal / "Deck.pdf", deal / "Deck v2.pdf");
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"Deck v2.pdf", "read"}}));
}

// A file of exactly the limit is still read; one byte more and it is stored as too large without
// reaching the reader.
TEST_F(Scan, SizeLimitIsExclusive) {
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::int64_t>>{
             {"exact.pdf", static_cast<std::int64_t>(kFileSizeLimit)},
             {"over.pdf", static_cast<std::int64_t>(kFileSizeLimit) + 1}}) {
        std::ofstream(deal / name).close();
        fs::resize_file(deal / name, static_cast<std::uintmax_t>(size));  // sparse: no disk used
    }
    reader.on_call = [](const std::string&) {};
    // The fake reader would load the whole file into memory, so this one only notes the name.
    auto found = scan_folder(db, id, progress, [&](const std::string& path) -> Outcome {
        reader.calls.push_back(fs::path(path).filename().string());
        return OutcomeNoText{};
    });
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(reader.calls, std::vector<std::string>{"exact.pdf"});
    EXPECT_EQ(statuses()["over.pdf"], "too_large");
}

// Skipped names leave no row at all, unlike unsupported files. The answers folders are skipped in
// both languages, or saved answers would come back as files of the deal. Names are matched by
// case: "Thumbs.db" is skipped, while "thumbs.db" gets a row.
TEST_F(Scan, SkippedNamesProduceNoRows) {
    for (const char* name :
         {".DS_Store", "~$Deck.pptx", ".git/config.txt", "node_modules/a/b.txt",
          "QUOV answers/Answer.docx", "QUOV 回答/答案.docx", "Thumbs.db", "desktop.ini",
          "__MACOSX/x.pdf", "$RECYCLE.BIN/y.pdf", "System Volume Information/z.txt", "thumbs.db",
          "sub/~$lock.docx", "sub/kept.txt"}) {
        write_file(deal / name, "x");
    }
    scan();
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"thumbs.db", "unsupported"},
                                                              {"sub/kept.txt", "read"}}));
}

// The rule against names with a leading dot applies below the deal folder, not to the folder
// itself. Neither the linked folder nor the linked file is followed, so a.txt is the only row.
TEST_F(Scan, HiddenDealFolderIsScannedAndSymlinksBelowItAreNot) {
    TempFolder outside;
    write_file(outside / "secret.txt", "outside");
    const fs::path hidden = deal / ".Deal";
    write_file(hidden / "a.txt", "inside");
    fs::create_directory_symlink(outside.path(), hidden / "linked-folder");
    fs::create_symlink(outside / "secret.txt", hidden / "linked.txt");
    // A second folder in the same store, which is why the count below is limited to its id.
    auto folder = add_folder_row(db, hidden.string());
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(scan_folder(db, folder->id, progress, reader.extractor()).ok());
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE folder_id = " + std::to_string(folder->id)),
              1);
}

// A folder that cannot be listed is not the same as an empty one. If it were, an unplugged drive
// would wipe the index of its files.
TEST_F(Scan, MissingOrUnlistableFolderKeepsItsIndex) {
    write_file(deal / "a.txt", "alpha");
    ASSERT_TRUE(scan().empty());
    const fs::path moved = store_dir / "moved-away";
    fs::rename(deal.path(), moved);
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM files"), 1);

    // A plain file where the folder was is not a folder either.
    write_file(deal.path(), "not a folder");
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM files"), 1);
    fs::remove(deal.path());
    fs::rename(moved, deal.path());

    if (geteuid() != 0) {  // root lists any folder
        fs::permissions(deal.path(), fs::perms::none);
        EXPECT_TRUE(scan().empty());
        // Restored at once, so that the temporary folder can be deleted.
        fs::permissions(deal.path(), fs::perms::owner_all);
        EXPECT_EQ(scalar("SELECT count(*) FROM files"), 1);
    }
}

// An id without a row is an empty success, not an error.
TEST_F(Scan, UnknownFolderAnswersNothing) {
    auto found = scan_folder(db, 4242, progress, reader.extractor());
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->empty());
}

// The progress is set and the callback runs before a file is stored, so the first file sees 0 of 3
// and no passages.
TEST_F(Scan, ProgressCountsChangedFilesAndEachFileIsItsOwnTransaction) {
    for (const char* name : {"1.txt", "2.txt", "3.txt"}) write_file(deal / name, name);
    // A second connection sees only committed rows. Counts of 0, 1 and 2 therefore show that each
    // file is committed before the next one is read.
    auto watcher = open_store((store_dir / "s.sqlite3").string());
    ASSERT_TRUE(watcher.ok());
    std::vector<std::int64_t> committed_before;
    std::vector<ReadingProgress> seen;
    reader.on_call = [&](const std::string&) {
        seen.push_back(*progress.get(id));
        auto count = Statement::prepare(watcher->get(), "SELECT count(*) FROM passages");
        (void)*count->step();
        committed_before.push_back(*count->int64(0));
    };
    scan();
    EXPECT_EQ(seen, (std::vector<ReadingProgress>{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(committed_before, (std::vector<std::int64_t>{0, 1, 2}));
    // The last value was set before the third file was read, so it stays at 2 of 3.
    EXPECT_EQ(progress.get(id), (ReadingProgress{2, 3}));  // the worker removes it, not the scan
}

// The trigger makes storing c.txt fail, which ends the scan with the trigger's message. The files
// committed before it stay, and the first scan does not count as done.
TEST_F(Scan, ScanFailingHalfWayIsContinuedByTheNextOne) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_file(deal / name, name);
    ASSERT_TRUE(exec_sql(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.rel_path = 'c.txt'"
                         " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;")
                    .ok());
    auto failed = scan_folder(db, id, progress, reader.extractor());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error_text(), "disk trouble");
    EXPECT_EQ(scalar("SELECT first_scan_done FROM folders"), 0);
    // The walk order is the file system's own, so c.txt may come first or last and between 0 and 3
    // files are stored. With one stored, the next scan must read three, c.txt included.
    const auto committed = statuses().size();
    EXPECT_GE(committed, 0u);
    EXPECT_LT(committed, 4u);
    expect_terms_match_passages();

    ASSERT_TRUE(exec_sql(db, "DROP TRIGGER refuse").ok());
    reader.calls.clear();
    scan();
    EXPECT_EQ(reader.calls.size(), 4 - committed);  // only what was not committed is read again
    EXPECT_EQ(statuses().size(), 4u);
    EXPECT_EQ(scalar("SELECT first_scan_done FROM folders"), 1);
    expect_terms_match_passages();
}

// Size and time do not change between these scans, so only the stored reason decides. Time limits,
// files that could not be opened and readers that could not be started or waited for may go better
// next time; a fault of the file itself would not.
TEST_F(Scan, FailureThatMayPassIsReadAgainByTheNextScan) {
    // reason of the first read, and whether an unchanged file is read again
    const std::vector<std::pair<std::string, bool>> cases = {
        {"took too long to read", true},
        {"could not open the file: Permission denied", true},
        {"could not open the file: No such file or directory", true},
        {"could not start the file reader: Resource temporarily unavailable", true},
        {"file reader failed: No child processes", true},
        {"the file could not be read", false},
        {"the reader stopped", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        write_file(deal / name, "text " + name);
    }
    std::map<std::string, std::string> first_reason;
    for (std::size_t i = 0; i < cases.size(); ++i)
        first_reason["file" + std::to_string(i) + ".txt"] = cases[i].first;
    Extractor fine = reader.extractor();
    // Each file fails once with its own reason, which is then erased, so a second read of it goes
    // to the normal reader.
    auto failing_once = [&](const std::string& path) -> Outcome {
        const std::string name = fs::path(path).filename().string();
        if (auto found = first_reason.find(name); found != first_reason.end()) {
            const std::string reason = found->second;
            first_reason.erase(found);
            return OutcomeFailed{reason};
        }
        return fine(path);
    };
    ASSERT_TRUE(scan_folder(db, id, progress, failing_once).ok());
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE status = 'failed'"),
              static_cast<std::int64_t>(cases.size()));

    // The failures of the first scan never reached the fake reader, so from here on its list holds
    // just the files that were tried again.
    reader.calls.clear();
    ASSERT_TRUE(scan_folder(db, id, progress, failing_once).ok());
    const auto now = statuses();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        const bool read_again =
            std::find(reader.calls.begin(), reader.calls.end(), name) != reader.calls.end();
        EXPECT_EQ(read_again, cases[i].second) << cases[i].first;
        // A file that is not tried again keeps its failed row.
        EXPECT_EQ(now.at(name), cases[i].second ? "read" : "failed") << cases[i].first;
    }
    reader.calls.clear();
    scan();
    EXPECT_TRUE(reader.calls.empty());  // once read, an unchanged file rests
}

// The folder disappears during the second read. That failure says nothing about the file, so
// neither it nor the third file gets a row.
TEST_F(Scan, FolderVanishingDuringTheScanStoresNothingMore) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(deal / name, name);
    const fs::path moved = store_dir / "unplugged";
    int reads = 0;
    reader.on_call = [&](const std::string&) {
        if (++reads == 2) fs::rename(deal.path(), moved);
    };
    // The reader of a file on a pulled drive fails to open it.
    Extractor fine = reader.extractor();
    // Existence is checked after the read, because the fake reader moves the folder away during it
    // and then returns empty text.
    auto unplugged_read = [&](const std::string& path) -> Outcome {
        Outcome read = fine(path);
        if (!fs::exists(path)) return OutcomeFailed{"could not open the file: No such file"};
        return read;
    };
    auto found = scan_folder(db, id, progress, unplugged_read);
    // A folder that goes away is not an error of the scan.
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(statuses().size(), 1u);  // only the file read before the folder went
    // Still open, so the next scan counts as the first one and will announce nothing.
    EXPECT_EQ(scalar("SELECT first_scan_done FROM folders"), 0);

    fs::rename(moved, deal.path());
    reader.on_call = nullptr;
    scan();
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{
                              {"a.txt", "read"}, {"b.txt", "read"}, {"c.txt", "read"}}));
    EXPECT_EQ(scalar("SELECT first_scan_done FROM folders"), 1);
}

// A file counts as renamed when its size and time match those of a file that vanished, whatever
// its content. Here other.txt has the 4 bytes and the time 5000 of old.txt, so only fresh.txt is
// announced.
TEST_F(Scan, NewFileWithAVanishedFilesKeyIsNotAnnounced) {
    write_file(deal / "old.txt", "same");
    set_mtime(deal / "old.txt", 5000);
    ASSERT_TRUE(scan().empty());
    fs::remove(deal / "old.txt");
    write_file(deal / "other.txt", "same");  // same size
    set_mtime(deal / "other.txt", 5000);
    write_file(deal / "fresh.txt", "different");
    EXPECT_EQ(scan(), std::vector<std::string>{(deal / "fresh.txt").string()});
}

// The byte E9 alone is not valid UTF-8. The row stores the replacement character in its place, but
// the reader must get the original bytes, since no file has the replaced name. Finding the content
// shows that it did.
TEST_F(Scan, NameThatIsNotUtf8IsReadByItsRealBytes) {
    const std::string raw_name = "caf\xE9.txt";
    write_file(deal.path() / raw_name, "latin one name");
    scan();
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"caf\xEF\xBF\xBD.txt", "read"}}));
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'latin'"), 1);
}

// The rows of the folder's files in the order they were stored.
std::vector<std::string> stored_order(sqlite3* db) {
    std::vector<std::string> paths;
    auto stmt = Statement::prepare(db, "SELECT rel_path FROM files ORDER BY id");
    while (*stmt->step()) paths.push_back(*stmt->text(0));
    return paths;
}

// The order is the file system's own, so tests compare with a new walk, not with a sorted list.
// This holds while the folder is left unchanged.
std::vector<std::string> walk_order(const TempFolder& deal) {
    auto walked = walk_folder(deal.str());
    EXPECT_TRUE(walked.ok());
    std::vector<std::string> paths;
    if (walked)
        for (const WalkedFile& file : *walked) paths.push_back(file.rel_path);
    return paths;
}

// Replaces the reader with a queue to show when files are handed over for reading, compared with
// what is already stored.
TEST_F(Scan, NextFilesAreQueuedBeforeTheFilesBeforeThemAreStored) {
    for (const char* name : {"a.txt", "b.zip", "c.txt", "d.txt"}) write_file(deal / name, name);
    // A connection of its own, so that the counts taken below include committed rows only.
    auto watcher = open_store((store_dir / "s.sqlite3").string());
    ASSERT_TRUE(watcher.ok());
    // The rows committed when each file was queued, and the files in the order taken.
    std::vector<std::pair<std::string, std::int64_t>> queued;
    std::deque<std::string> waiting;
    std::vector<std::string> taken;
    // The three functions queue a file, take the outcome of the oldest queued file, and drop
    // whatever is still queued. Outcomes carry no name, so they must be taken in the order queued.
    const ReadAhead ahead{
        [&](const std::string& path) {
            auto count = Statement::prepare(watcher->get(), "SELECT count(*) FROM files");
            (void)*count->step();
            queued.emplace_back(fs::path(path).filename().string(), *count->int64(0));
            waiting.push_back(path);
        },
        [&]() -> Outcome {
            taken.push_back(fs::path(waiting.front()).filename().string());
            waiting.pop_front();
            return OutcomeNoText{};
        },
        [&] { waiting.clear(); }};
    ASSERT_TRUE(scan_folder(db, id, progress, ahead).ok());

    const std::vector<std::string> walked = walk_order(deal);
    // Reading ahead must not change the order in which the rows are stored.
    EXPECT_EQ(stored_order(db), walked);
    std::vector<std::string> read_in_walk_order;
    for (const std::string& path : walked)
        if (path != "b.zip") read_in_walk_order.push_back(path);
    EXPECT_EQ(taken, read_in_walk_order);
    // Each file is queued while the files kFilesReadAhead before it in the walk are still
    // unstored; the zip is never read, so it is passed over.
    ASSERT_EQ(queued.size(), 3u);
    // Signed, because the subtraction below goes under zero for the first files. With a lead of 1,
    // for example, the file at position 3 is queued when 2 rows are stored.
    const auto ahead_by = static_cast<std::int64_t>(kFilesReadAhead);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        // The position counts the zip too, since it gets a row although it is never queued.
        const auto at = std::find(walked.begin(), walked.end(), queued[i].first) - walked.begin();
        EXPECT_EQ(queued[i].second, std::max<std::int64_t>(at - ahead_by, 0)) << queued[i].first;
    }
    EXPECT_TRUE(waiting.empty());
}

// The scan through real reader children, forked by a stand-in helper that crashes on "crash.*"
// and reads every other text file as the program's child does.
class ScanThroughChildren : public Scan {
protected:
    // Returns the walk order, not the order of the names given. Each text contains its file's
    // name, so a mix-up between files can be noticed.
    std::vector<std::string> write_files(const std::vector<std::string>& names) {
        for (const std::string& name : names) write_file(deal / name, "words of " + name);
        return walk_order(deal);
    }
    // Each file read holds its own words, not another file's.
    void expect_own_text(const std::string& name) {
        auto stmt = Statement::prepare(db,
                                       "SELECT passages.text FROM passages JOIN files ON "
                                       "files.id = passages.file_id WHERE rel_path = ?1");
        stmt->bind(1, std::string_view(name));
        ASSERT_TRUE(*stmt->step()) << name;
        EXPECT_EQ(*stmt->text(0), "words of " + name);
    }

    // Members are set up in the order declared, so this must stay above the member that is made
    // from it.
    ReadsAhead children{ReaderChild{READER_STAND_IN, std::chrono::seconds(90), true}};
    ReadAhead ahead = read_ahead(children);
};

// Several files are read ahead when the child dies, so checking the text of the others shows that
// no outcome slipped to a neighbouring file.
TEST_F(ScanThroughChildren, ChildThatCrashesCostsItsFileAlone) {
    const auto walked = write_files({"a.txt", "b.txt", "crash.txt", "d.txt", "e.txt", "f.txt"});
    ASSERT_TRUE(scan_folder(db, id, progress, ahead).ok());
    // The crashed file keeps its place among the rows.
    EXPECT_EQ(stored_order(db), walked);
    for (const auto& [name, status] : statuses()) {
        if (name == "crash.txt") {
            EXPECT_EQ(status, "failed");
        } else {
            EXPECT_EQ(status, "read") << name;
            expect_own_text(name);
        }
    }
    expect_terms_match_passages();
}

TEST_F(ScanThroughChildren, FailedWriteWithTheNextFileReadAheadIsContinuedByTheNextScan) {
    const auto walked = write_files({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
    // Chosen by its place in the walk, so exactly two files are stored before the failure on any
    // file system.
    const std::string refused = walked[2];
    const std::string trigger =
        "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.rel_path = '" + refused +
        "' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;";
    ASSERT_TRUE(exec_sql(db, trigger.c_str()).ok());
    auto failed = scan_folder(db, id, progress, ahead);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error_text(), "disk trouble");
    EXPECT_EQ(stored_order(db), std::vector<std::string>(walked.begin(), walked.begin() + 2));
    EXPECT_TRUE(children.queued.empty());  // the file read ahead is dropped with the scan

    ASSERT_TRUE(exec_sql(db, "DROP TRIGGER refuse").ok());
    ASSERT_TRUE(scan_folder(db, id, progress, ahead).ok());
    EXPECT_EQ(stored_order(db), walked);
    // An outcome left over from the failed scan would show up here as another file's words.
    for (const std::string& name : walked) expect_own_text(name);
    expect_terms_match_passages();
}

// One file too many is not an error: the list just ends at the limit. Which file is left out
// depends on the walk order, so only the count is checked.
TEST(Walk, StopsAtTheFileLimit) {
    TempFolder deal;
    for (std::size_t i = 0; i < kMaxFilesPerFolder + 1; ++i) {
        std::ofstream(deal / ("f" + std::to_string(i))).close();
    }
    auto over = walk_folder(deal.str());
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over->size(), kMaxFilesPerFolder);
    // Removing one file brings the folder to exactly the limit, and the count stays the same.
    fs::remove(deal / "f0");
    auto exact = walk_folder(deal.str());
    EXPECT_EQ(exact->size(), kMaxFilesPerFolder);
}

// Gives the length of each passage in characters, not bytes.
std::vector<std::size_t> passage_lengths(const std::string& text) {
    std::vector<std::size_t> lengths;
    for (const auto& p : cut_passages(Section{Unit::Slide, 3, "Intro", text})) {
        std::size_t chars = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a Chinese
        // character of three bytes counts once.
        for (unsigned char c : p.text) chars += (c & 0xC0) != 0x80;
        lengths.push_back(chars);
    }
    return lengths;
}

// A passage holds at most 1,199 characters. Two lines of 500 and the line feed between them make
// 1,001, and a third line would not fit. A text without any break is cut at the limit: 1,199,
// 1,199 and the remaining 602 of 3,000.
TEST(CutPassages, LongTextBreaksAtLinesThenSentencesBelowTheLimit) {
    std::string lines;
    for (int i = 0; i < 4; ++i) lines += std::string(500, 'a') + "\n";
    // A sentence with its blank has 10 characters, so 120 of them without the last blank make
    // 1,199. The second passage starts at the blank left by that cut, so only 119 more fit, and
    // trimming gives 1,189. The last 61 sentences make 609.
    std::string sentences;
    for (int i = 0; i < 300; ++i) sentences += "Trial ok. ";  // 3,000 characters, one line
    const struct {
        const char* what;
        std::string text;
        std::vector<std::size_t> lengths;
    } cases[] = {
        {"one long line without sentence ends", std::string(3000, 'x'), {1199, 1199, 602}},
        {"lines of 500 characters", lines, {1001, 1001}},
        {"only blanks and line feeds", "  \n\n \t \n", {}},
        {"empty", "", {}},
        {"short text trimmed", "  hello  \n", {5}},
        {"CJK counted in characters",
         [] {
             // Three bytes each, so 1,300 characters are 3,900 bytes, yet they give only two
             // passages.
             std::string s;
             for (int i = 0; i < 1300; ++i) s += "\xE8\xAF\x95";  // 试
             return s;
         }(),
         {1199, 101}},
        {"long line cut at sentence ends, blanks trimmed", sentences, {1199, 1189, 609}},
    };
    for (const auto& c : cases) EXPECT_EQ(passage_lengths(c.text), c.lengths) << c.what;

    // The table above checks lengths only. A passage must also carry the unit, number and name of
    // its section, from which its place in the file is shown.
    const auto passages = cut_passages(Section{Unit::Sheet, 7, "Q3", "body"});
    ASSERT_EQ(passages.size(), 1u);
    EXPECT_EQ(passages[0].unit, Unit::Sheet);
    EXPECT_EQ(passages[0].number, 7u);
    EXPECT_EQ(passages[0].name, std::optional<std::string>("Q3"));
}

}  // namespace
}  // namespace quov
