/*
 * Sends the deal-folder commands through the command interface and checks both their JSON answers
 * and what they leave in the index database. One index is started for the whole test program by a
 * global environment, with fake folder dialogs and a fake file watcher in place of the desktop's
 * own. The Deals fixture empties the shared tables before each of its tests and offers helpers
 * that write rows directly, so a test can set up a state without running a scan. Where a real scan
 * is wanted, it runs in the background and the test polls the database until the result appears.
 */
#include "folders/folders_commands.h"

#include "core/commands.h"
#include "core/ui_texts.h"
#include "folders/index.h"
#include "platform/fake/dialogs_fake.h"
#include "platform/fake/fswatch_fake.h"
#include "platform/picked_folder.h"
#include "support/command_call.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace quov {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing_support::TempFolder;
using testing_support::write_file;

// One deal-folder index for the whole test program, as in the application: a temporary data
// folder and home, and a reader that takes each file's bytes as its text.
class DealsEnvironment : public ::testing::Environment {
public:
    // HOME is set before the index starts and before a command runs, so that the home folder the
    // commands refuse is the temporary one and not that of whoever runs the tests.
    void SetUp() override {
        setenv("HOME", home.str().c_str(), 1);
        FolderIndexOptions options;
        options.extract = [](const std::string& path) -> Outcome {
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // Each file becomes one page section, so a short file such as "alpha" gives exactly
            // one passage, which the removal test counts on.
            return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, text}}};
        };
        // Both times are far below the five seconds that wait_until allows, so a scan has ample
        // time to start and finish within one wait.
        options.quiet_time = std::chrono::milliseconds(100);
        options.poll_wait = std::chrono::milliseconds(20);
        start_folder_index_in((data / "data").string(), options);
        register_folder_commands();
    }
    // Both folders are members so that they last as long as the environment: the index keeps its
    // data in one throughout the run, and the picker test compares with the other.
    TempFolder data;
    TempFolder home;
};

// Registered during static initialization, before the tests run. GoogleTest owns the object and
// deletes it; the pointer is kept only so that tests can reach the temporary home.
DealsEnvironment* environment =
    static_cast<DealsEnvironment*>(::testing::AddGlobalTestEnvironment(new DealsEnvironment));

struct Answer {
    bool ok;
    json value;         // when ok
    std::string error;  // when not
};

// Calls a command as the main page would. A failed call carries its error text in the same field
// that holds the JSON of a successful one, so that text is passed on unparsed.
Answer call(std::string_view name, const json& args = json::object()) {
    auto answer = testing_support::call_from_main_page(name, args.dump());
    if (!answer.ok) return {false, {}, answer.json};
    return {true, json::parse(answer.json), ""};
}

// Shares one index among its tests, so the order of tests must not matter: whatever a test leaves
// outside the tables cleared in SetUp, it has to undo itself.
class Deals : public ::testing::Test {
protected:
    // passages_fts is emptied by a statement of its own, because a virtual table takes part in no
    // foreign key and deleting folders would leave its rows behind.
    void SetUp() override {
        ASSERT_NE(running_folder_index(), nullptr);
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(
            exec_sql(db->get(), "DELETE FROM passages_fts; DELETE FROM folders; DELETE FROM sent;")
                .ok());
        // The default is a cancelled picker: an empty optional, which is a successful result
        // without a path. It also replaces an answer set by an earlier test.
        dialogs_fake::set_folder_answer(std::optional<std::string>{});
    }
    // Takes several statements separated by semicolons. An ASSERT in a helper returns from the
    // helper only, so after a failure here the calling test still runs on.
    void sql(const std::string& text) {
        auto db = folder_index();
        ASSERT_TRUE(exec_sql(db->get(), text.c_str()).ok()) << text;
    }
    // The query must give at least one row, since the value is read from the first; a count(*)
    // without grouping does so even on empty tables.
    std::int64_t scalar(const std::string& text) {
        auto db = folder_index();
        auto stmt = Statement::prepare(db->get(), text);
        EXPECT_TRUE(stmt.ok() && *stmt->step()) << text;
        return *stmt->int64(0);
    }
    // Writes the folder row alone, without picker, watch or scan, so the path need not exist on
    // disk. Tests that need the files read must call watch_folder and queue_scan themselves.
    FolderId add(const std::string& path) {
        auto db = folder_index();
        return add_folder_row(db->get(), path)->id;
    }
    // Checks up to 250 times, 20 ms apart, about five seconds in all, then once more after the
    // last sleep. It only returns the result, so the caller has to assert it.
    bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 250; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
};

TEST_F(Deals, AddingAFolderWatchesAndReadsIt) {
    TempFolder deal;
    write_file(deal / "memo.txt", "licensing terms");
    dialogs_fake::set_folder_answer(std::optional<std::string>(deal.str()));
    const Answer added = call("deals_add_folder");
    ASSERT_TRUE(added.ok) << added.error;
    const FolderId id = added.value.get<FolderId>();
    // The last entry is taken because SetUp does not clear the fake's list, which may still hold
    // pickers opened by earlier tests.
    const auto picker = dialogs_fake::pickers_opened().back();
    EXPECT_EQ(picker.title, english_ui_texts().choose_deal_folder_prompt);
    EXPECT_EQ(picker.cancel, "_Cancel");
    EXPECT_EQ(picker.choose, "_Open");
    auto watched = fswatch_fake::watched_paths();
    EXPECT_NE(std::find(watched.begin(), watched.end(), deal.str()), watched.end());
    // The command answers before the reading is known to be done, hence the wait. It also makes
    // sure that the count of 2 further down comes from the second call.
    ASSERT_TRUE(wait_until([&] { return scalar("SELECT count(*) FROM files") == 1; }));

    // Adding it again answers the same folder and reads it again.
    write_file(deal / "second.txt", "more terms");
    // The fake still gives the folder set above, so the same path is chosen twice; one row in
    // folders at the end shows that no duplicate was made.
    const Answer again = call("deals_add_folder");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value.get<FolderId>(), id);
    EXPECT_TRUE(wait_until([&] { return scalar("SELECT count(*) FROM files") == 2; }));
    EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 1);
}

// Three layers are told apart: a Result that failed gives its own error, an empty optional is a
// cancel and answers null, and a path may still be refused as too broad. The home folder is given
// with a trailing slash, so a plain string comparison with HOME would miss it. No case may leave a
// folder row.
TEST_F(Deals, PickerOutcomesOtherThanAFolder) {
    const struct {
        const char* what;
        Result<std::optional<std::string>> picked;
        dialogs_fake::PickerBehaviour behaviour;
        bool ok;
        std::string error;
    } cases[] = {
        {"cancelled", std::optional<std::string>{}, dialogs_fake::PickerBehaviour::Answer, true,
         ""},
        {"no answer at all", std::optional<std::string>{},
         dialogs_fake::PickerBehaviour::DropWithoutAnswer, false, "channel closed"},
        {"not a local path", fail("not a local folder"), dialogs_fake::PickerBehaviour::Answer,
         false, "not a local folder"},
        {"the root", std::optional<std::string>("/"), dialogs_fake::PickerBehaviour::Answer, false,
         "too_broad"},
        {"the home folder", std::optional<std::string>(environment->home.str() + "/"),
         dialogs_fake::PickerBehaviour::Answer, false, "too_broad"},
        {"a folder the picker made", fail(kFolderMadeInPicker),
         dialogs_fake::PickerBehaviour::Answer, false, "made_in_picker"},
    };
    for (const auto& c : cases) {
        dialogs_fake::set_folder_answer(c.picked, c.behaviour);
        const Answer answer = call("deals_add_folder");
        EXPECT_EQ(answer.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_TRUE(answer.value.is_null()) << c.what;
        }
        EXPECT_EQ(answer.error, c.error) << c.what;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 0);
}

TEST_F(Deals, ThePickerSpeaksTheProgramsLanguage) {
    setenv("LANGUAGE", "zh_CN", 1);
    const Answer answer = call("deals_add_folder");
    // Unset before the first assertion, since a failing ASSERT leaves the test at once and would
    // pass the Chinese setting on to later tests.
    unsetenv("LANGUAGE");
    ASSERT_TRUE(answer.ok) << answer.error;
    const auto picker = dialogs_fake::pickers_opened().back();
    EXPECT_EQ(picker.title, chinese_ui_texts().choose_deal_folder_prompt);
    EXPECT_EQ(picker.cancel, "取消(_C)");
    EXPECT_EQ(picker.choose, "打开(_O)");
}

TEST_F(Deals, FolderWhosePathIsNotTextIsRefused) {
    TempFolder parent;
    // The byte E9 followed by an ASCII letter is not valid UTF-8. The literal is split because a
    // hex escape takes in every hex digit after it, and the "a" of "al" is one.
    const std::string raw = parent.str() +
                            "/D\xE9"
                            "al";
    fs::create_directory(raw);
    dialogs_fake::set_folder_answer(std::optional<std::string>(raw));
    const Answer answer = call("deals_add_folder");
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.error.find("not valid UTF-8"), std::string::npos);
    EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 0);
}

TEST(TooBroadFolder, TheHomeFolderAndEverythingAboveItAreRefused) {
    const std::optional<fs::path> home = fs::path("/home/ana");
    // The comparison goes by whole path components: "/home/anabel" begins with the same characters
    // as "/home/ana" but is a sibling and allowed, while "/home" contains the home folder and is
    // refused. With no home known, "/home" passes and only the root is still refused.
    const struct {
        const char* chosen;
        std::optional<fs::path> home;
        bool too_broad;
    } cases[] = {
        {"/", home, true},
        {"/home/ana", home, true},
        {"/home/ana/", home, true},
        {"/home", home, true},
        {"/home/ana/Deals", home, false},
        {"/media/usb/Deals", home, false},
        {"/home/anabel", home, false},
        {"/home", std::nullopt, false},
        {"/", std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choice_is_too_broad(c.chosen, c.home), c.too_broad) << c.chosen;
}

TEST_F(Deals, RemovingAFolderForgetsEverythingButTheSentLog) {
    TempFolder deal;
    write_file(deal / "a.txt", "alpha");
    const FolderId id = add(deal.str());
    // add() wrote only the row, so the watch and the scan are started by hand here; without them
    // there would be no watched path or passage whose removal could be checked.
    watch_folder(*running_folder_index(), id, deal.str());
    queue_scan(*running_folder_index(), id);
    ASSERT_TRUE(wait_until([&] { return scalar("SELECT count(*) FROM passages") == 1; }));
    const auto ids = std::to_string(id);
    sql("INSERT INTO turns (folder_id, asked_at, kind, question, answer, sources) VALUES (" + ids +
        ", 1, 'question', 'q', 'a', '[]');"
        "INSERT INTO sent (sent_at, folder_id, question, file, locator, text) VALUES (1, " +
        ids + ", 'q', 'a.txt', 'p1', 'alpha')");

    const Answer removed = call("deals_remove_folder", {{"id", id}});
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_TRUE(removed.value.is_null());
    for (const char* table : {"folders", "files", "passages", "turns"}) {
        EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    // The full-text index is checked by a search for the file's only word, since its entries are
    // separate from the passages table counted above.
    EXPECT_EQ(scalar("SELECT count(*) FROM passages_fts WHERE passages_fts MATCH 'alpha'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM sent"), 1);
    EXPECT_TRUE(fs::exists(deal / "a.txt"));
    auto watched = fswatch_fake::watched_paths();
    EXPECT_EQ(std::find(watched.begin(), watched.end(), deal.str()), watched.end());

    // Removing an id that does not exist succeeds, so a repeated removal is no error.
    EXPECT_TRUE(call("deals_remove_folder", {{"id", 987654}}).ok);
}

TEST_F(Deals, LinkingACompany) {
    const FolderId id = add("/deals/Link");
    const std::string long_detail(500, 'd');
    // Browsers drop tabs and line feeds inside a URL and read a backslash as a slash, so "/", tab,
    // "/" would act as two slashes and lead to another host. Such links are refused even though
    // they start with a single slash.
    const struct {
        const char* what;
        std::string name, detail, link;
        std::string error;  // empty: accepted
    } cases[] = {
        {"full web address", "Acme", "", "https://evil.example/companies/1", "not a QUOV page"},
        {"two slashes", "Acme", "", "//evil.example/x", "not a QUOV page"},
        {"empty", "Acme", "", "   ", "not a QUOV page"},
        {"backslash", "Acme", "", "/\\evil.example", "not a QUOV page"},
        {"tab between the slashes", "Acme", "", "/\t/evil.example", "not a QUOV page"},
        {"line feed between the slashes", "Acme", "", "/\n/evil.example", "not a QUOV page"},
        {"other control character", "Acme", "",
         "/companies/\x01"
         "1",
         "not a QUOV page"},
        {"both bad: the link first", " ", "", "x", "not a QUOV page"},
        {"blank name", " \t ", "", "/companies/1", "no company name"},
        {"just a slash", "Acme", "", "/", ""},
        {"record path, trimmed", "  Acme Bio  ", long_detail, "  /companies/42  ", ""},
    };
    // All cases act on the same folder in order, so each accepted one overwrites the last. The row
    // checked after the loop therefore holds the final case: name and link trimmed, and the detail
    // of 500 characters cut to 300.
    for (const auto& c : cases) {
        const Answer answer =
            call("deals_link_company",
                 {{"id", id}, {"name", c.name}, {"detail", c.detail}, {"link", c.link}});
        EXPECT_EQ(answer.ok, c.error.empty()) << c.what;
        EXPECT_EQ(answer.error, c.error) << c.what;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE company_name = 'Acme Bio' AND "
                     "company_link = '/companies/42' AND length(company_detail) = 300"),
              1);

    // Each of these characters takes three bytes in UTF-8, 1200 bytes in all. A cut at 300 bytes
    // would leave 100 characters, whereas SQLite's length() counts 300 here.
    std::string chinese_name;
    for (int i = 0; i < 400; ++i) chinese_name += "公";
    ASSERT_TRUE(call("deals_link_company",
                     {{"id", id}, {"name", chinese_name}, {"detail", ""}, {"link", "/c"}})
                    .ok);
    EXPECT_EQ(scalar("SELECT length(company_name) FROM folders"), 300);  // characters, not bytes

    ASSERT_TRUE(call("deals_unlink_company", {{"id", id}}).ok);
    EXPECT_EQ(
        scalar("SELECT count(*) FROM folders WHERE company_name IS NULL AND company_link IS NULL"),
        1);
    // Unlinking a folder that has no company is accepted as well.
    EXPECT_TRUE(call("deals_unlink_company", {{"id", id}}).ok);
}

TEST_F(Deals, OverviewListsFoldersWithTheirState) {
    EXPECT_EQ(call("deals_overview").value, json::array());
    TempFolder deal;
    const FolderId id = add(deal.str());
    // This path does not exist on disk, so the folder is listed with "present" false instead of
    // being left out.
    add("/gone/Beta");
    sql("INSERT INTO files (folder_id, rel_path, kind, size, modified, status) VALUES (" +
        std::to_string(id) + ", 'a.pdf', 'pdf', 1, 1, 'read'), (" + std::to_string(id) +
        ", 'b.pdf', 'pdf', 1, 1, 'failed')");
    ASSERT_TRUE(call("deals_set_auto_review", {{"id", id}, {"on", false}}).ok);
    // Progress is set by hand as 1 of 4, independent of the two file rows, so the test needs no
    // scan caught in the middle.
    running_folder_index()->progress->set(id, {1, 4});

    const Answer overview = call("deals_overview");
    // Removed before the assertions, because progress is kept outside the database and a failing
    // ASSERT would otherwise leave it for later tests.
    running_folder_index()->progress->remove(id);
    ASSERT_TRUE(overview.ok) << overview.error;
    ASSERT_EQ(overview.value.size(), 2u);
    const json& beta = overview.value[0];  // "Beta" before the temporary folder's "quov-test-…"
    EXPECT_EQ(beta["name"], "Beta");
    EXPECT_FALSE(beta["present"].get<bool>());
    EXPECT_TRUE(beta["reading"].is_null());
    const json& mine = overview.value[1];
    // Comparing dumps of ordered JSON checks the order of the keys too, which a comparison by key
    // would not.
    EXPECT_EQ(mine.dump(), json({{"id", id},
                                 {"name", deal.path().filename().string()},
                                 {"path", deal.str()},
                                 {"present", true},
                                 {"counts", {{"files", 2}, {"read", 1}, {"problems", 1}}},
                                 {"reading", {{"done", 1}, {"total", 4}}},
                                 {"reviewing", json::array()},
                                 {"auto_review", false}})
                               .dump());
}

TEST_F(Deals, FilesOfAFolder) {
    const FolderId id = add("/deals/Files");
    sql("INSERT INTO files (folder_id, rel_path, kind, size, modified, status, detail, passages) "
        "VALUES (" +
        std::to_string(id) + ", 'b.zip', NULL, 5, 1, 'unsupported', NULL, 0), (" +
        std::to_string(id) + ", 'A.pdf', 'pdf', 9, 1, 'failed', 'the reader timed out', 0)");
    // The rows were inserted with b.zip first, so the expected answer shows that files are sorted
    // by path. A missing kind or detail comes out as null, not as an empty string.
    const Answer files = call("deals_files", {{"id", id}});
    ASSERT_TRUE(files.ok);
    EXPECT_EQ(
        files.value.dump(),
        R"([{"path":"A.pdf","kind":"pdf","status":"failed","detail":"the reader timed out","passages":0,"size":9},)"
        R"({"path":"b.zip","kind":null,"status":"unsupported","detail":null,"passages":0,"size":5}])");
    // For an unknown folder the list is empty, unlike deals_context, which answers with an error.
    EXPECT_EQ(call("deals_files", {{"id", 424242}}).value, json::array());
}

TEST_F(Deals, SentLogNewestFirstAtMost300) {
    const FolderId id = add("/deals/Sent");
    std::string rows =
        "INSERT INTO sent (sent_at, folder_id, question, file, locator, text) VALUES ";
    // Dividing by two puts neighbours in the same second: q298 and q299 both get 1149, q300 alone
    // gets 1150. Time alone cannot order such a pair, so the later insertion has to decide.
    for (int i = 0; i < 301; ++i) {
        rows += (i ? "," : "") + std::string("(") + std::to_string(1000 + i / 2) + ", " +
                std::to_string(id) + ", 'q" + std::to_string(i) + "', 'f', 'page 1', 't')";
    }
    sql(rows + ", (5000, 77, 'removed folder', 'f', 'page 1', 't')");
    // A null id lists the entries of all folders, also of folder 77, for which this test adds no
    // folder row. Of the 302 rows, 300 are answered.
    const Answer all = call("deals_sent", {{"id", nullptr}});
    ASSERT_TRUE(all.ok);
    ASSERT_EQ(all.value.size(), 300u);
    EXPECT_EQ(all.value[0]["question"], "removed folder");
    EXPECT_EQ(all.value[0]["folder_id"], 77);
    EXPECT_EQ(all.value[1]["question"], "q300");
    EXPECT_EQ(all.value[2]["question"], "q299");  // same second: the newer entry first
    EXPECT_EQ(all.value[3]["question"], "q298");
    // This folder has 301 entries, q300 down to q0, so the limit leaves out only q0, the oldest.
    const Answer mine = call("deals_sent", {{"id", id}});
    ASSERT_EQ(mine.value.size(), 300u);
    EXPECT_EQ(mine.value[0]["question"], "q300");
    EXPECT_EQ(mine.value.back()["question"], "q1");  // the 301st is not listed
    EXPECT_EQ(std::string(mine.value[0].begin().key()), "sent_at");
}

TEST_F(Deals, ContextOfAFolder) {
    EXPECT_EQ(call("deals_context", {{"id", 424242}}).error, "unknown folder");

    TempFolder deal;
    const FolderId id = add(deal.str());
    const auto ids = std::to_string(id);
    sql("UPDATE folders SET company_name = 'Acme' WHERE id = " + ids);
    // Pairs each rule with a time: new.pdf counts at its indexing time 300, not its modified time
    // 1; old.pdf has no indexing time and falls back to 50; bad.pdf would be newest at 400 but
    // failed and is left out. The review at 200 falls between the two files.
    sql("INSERT INTO files (folder_id, rel_path, kind, size, modified, status, indexed_at) VALUES"
        "(" +
        ids + ", 'old.pdf', 'pdf', 1, 50, 'read', NULL), (" + ids +
        ", 'new.pdf', 'pdf', 1, 1, 'read', 300),"
        "(" +
        ids +
        ", 'bad.pdf', 'pdf', 1, 1, 'failed', 400);"
        "INSERT INTO turns (folder_id, asked_at, kind, question, answer, sources) VALUES (" +
        ids + ", 200, 'review', 'deck.pdf', 'a', '[]')");

    const fs::path answers = deal / std::string(english_ui_texts().answers_folder_name);
    for (int i = 0; i < 9; ++i) {
        const fs::path doc = answers / ("Answer " + std::to_string(i) + ".docx");
        write_file(doc, "x");
        // Times one second apart give a certain order, which files written in quick succession
        // might not have. Answer 8 gets 1,700,000,008 seconds, answered below in milliseconds as
        // 1700000008000.
        fs::last_write_time(doc, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                     std::chrono::seconds(1'700'000'000 + i))));
    }
    // None of these four may be listed: an office lock file, a hidden file, a folder and a
    // symbolic link. The first three carry the present time, later than that of the nine
    // documents, so they would come first in the outputs if they were let in.
    write_file(answers / "~$Answer 8.docx", "lock");
    write_file(answers / ".hidden.docx", "x");
    fs::create_directory(answers / "sub");
    fs::create_symlink(answers / "Answer 8.docx", answers / "link.docx");

    const Answer context = call("deals_context", {{"id", id}});
    ASSERT_TRUE(context.ok) << context.error;
    EXPECT_TRUE(context.value["company"].is_null());  // a name without a link is no company
    EXPECT_EQ(
        context.value["events"].dump(),
        R"([{"at":300,"kind":"file","text":"new.pdf"},{"at":200,"kind":"review","text":"deck.pdf"},)"
        R"({"at":50,"kind":"file","text":"old.pdf"}])");
    const json& outputs = context.value["outputs"];
    // Six of the nine documents are answered, newest first: Answer 8 down to Answer 3.
    ASSERT_EQ(outputs.size(), 6u);
    EXPECT_EQ(outputs[0].dump(),
              R"({"path":"QUOV answers/Answer 8.docx","modified":1700000008000})");
    EXPECT_EQ(outputs[5]["path"], "QUOV answers/Answer 3.docx");

    // With the link added to the name, the folder now has a company; its detail was never set and
    // is answered as an empty string.
    sql("UPDATE folders SET company_link = '/companies/7' WHERE id = " + ids);
    EXPECT_EQ(call("deals_context", {{"id", id}}).value["company"].dump(),
              R"({"name":"Acme","detail":"","link":"/companies/7"})");
}

}  // namespace
}  // namespace quov
