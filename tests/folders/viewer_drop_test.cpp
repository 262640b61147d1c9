// Opening files of a deal folder and taking dropped files into it, through the command
// dispatcher as the page calls them. The folder index is started by deals_commands_test.cpp's
// environment, which this test program shares.
#include "base/log.h"
#include "folders/drop.h"
#include "folders/index.h"
#include "folders/viewer.h"

#include "core/commands.h"
#include "core/files.h"
#include "platform/fake/files_fake.h"
#include "platform/fake/opener_fake.h"
#include "support/command_call.h"
#include "support/temp_folder.h"
#include "support/test_build.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>

namespace quov {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing_support::TempFolder;
using testing_support::write_file;

// On success `value` holds the parsed answer and `error` is empty; on failure `value` is null and
// `error` holds the message.
struct Answer {
    bool ok;
    json value;
    std::string error;
};

Answer call(std::string_view name, const json& args) {
    auto answer = testing_support::call_from_main_page(name, args.dump());
    // A failed command's text is taken as it is and not parsed, since the tests compare it as a
    // plain message.
    if (!answer.ok) return {false, {}, answer.json};
    return {true, json::parse(answer.json), ""};
}

// A file that cannot be opened reads as an empty string, so comparing with expected content also
// shows that the file exists.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folder index, the fakes and the list of dropped paths are shared by the whole process, so
// `SetUp` clears what an earlier test left in them.
class FolderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(running_folder_index(), nullptr);
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        // The full-text table is emptied by its own statement, because a virtual table takes no
        // part in the foreign key cascades that can follow the deletion of a folder.
        ASSERT_TRUE(exec_sql(db->get(), "DELETE FROM passages_fts; DELETE FROM folders;").ok());
        fake_opener::reset();
        fake_files::reset();
        // Replaces any list still waiting with an empty one, so a drop left over from another test
        // is not copied by the next take.
        keep_dropped_paths({});
        deal_path = fs::canonical(deal.path()).string();
    }
    // Adds the row alone, with no call to watch or scan the folder, and keeps the path exactly as
    // given.
    FolderId add(const std::string& path) {
        auto db = folder_index();
        return add_folder_row(db->get(), path)->id;
    }
    TempFolder deal;
    // The folder's path with links resolved. Opened files are expected under this path, while the
    // store holds `deal.str()`.
    std::string deal_path;
};

// ---- resolving a page's path inside its folder ----

TEST(ResolveInFolder, Table) {
    TempFolder base;
    // Expected paths are built from the resolved root, because the function answers with resolved
    // paths and the temporary folder may itself be reached through a link.
    const fs::path root = fs::canonical(base.path());
    fs::create_directories(root / "deal" / "sub");
    // Its name begins with that of `deal`, so a plain comparison of prefixes would take its files
    // for files of `deal`.
    fs::create_directories(root / "deal2");
    write_file(root / "deal" / "sub" / "memo.pdf", "x");
    write_file(root / "deal2" / "other.pdf", "y");
    write_file(root / "outside.txt", "z");
    fs::create_symlink(root / "outside.txt", root / "deal" / "out-link");
    fs::create_symlink(root / "deal" / "sub" / "memo.pdf", root / "deal" / "in-link");
    fs::create_symlink(root / "deal", root / "deal-link");
    const std::string deal = (root / "deal").string();
    const std::string memo = (root / "deal" / "sub" / "memo.pdf").string();
    // What counts is where a path ends after links and dots are resolved. `in-link` leads to
    // memo.pdf and passes; `out-link` also lies in the folder but leads to outside.txt and is
    // refused. The folder is resolved too, so going through `deal-link` gives the same path to the
    // memo.
    const struct {
        // The row with an explicit length of 14 keeps its zero byte: 12 characters of path, the
        // zero and an x. Cut off at the zero it would name the existing memo, so it must be
        // reported as gone.
        std::string folder, relative;
        std::string answer;  // a path, or an error text
        bool ok;
    } cases[] = {
        {deal, "sub/memo.pdf", memo, true},
        {deal, "./sub/../sub/memo.pdf", memo, true},
        {deal, "", deal, true},
        {deal, "in-link", memo, true},
        {(root / "deal-link").string(), "sub/memo.pdf", memo, true},
        {deal, "../outside.txt", kNotAFileOfThisFolder, false},
        {deal, "../deal2/other.pdf", kNotAFileOfThisFolder, false},
        {deal, "sub/../../deal2/other.pdf", kNotAFileOfThisFolder, false},
        {deal, (root / "outside.txt").string(), kNotAFileOfThisFolder, false},
        {deal, "/etc/passwd", kNotAFileOfThisFolder, false},
        {deal, memo, memo, true},  // an absolute path inside still passes
        {deal, "out-link", kNotAFileOfThisFolder, false},
        {deal, "..", kNotAFileOfThisFolder, false},
        {deal, "gone.pdf", kFileNoLongerThere, false},
        {deal, std::string("sub/memo.pdf\0x", 14), kFileNoLongerThere, false},
        {(root / "missing").string(), "sub/memo.pdf", kFolderNotAvailable, false},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_in_folder(c.folder, c.relative);
        ASSERT_EQ(resolved.ok(), c.ok) << c.relative;
        EXPECT_EQ(c.ok ? *resolved : resolved.error_text(), c.answer) << c.relative;
    }
    // deal2 is a sibling of deal, not inside it, though its path begins with deal's.
    EXPECT_FALSE(lies_inside(deal, (root / "deal2" / "other.pdf").string()));
    // The root already ends in a slash, so a check that always adds one before comparing would
    // find nothing inside it.
    EXPECT_TRUE(lies_inside("/", "/anything"));
}

// ---- the viewer's search phrases ----

TEST(SearchPhrases, Table) {
    const std::string fifty = "Milestone payments fall due on approval of the NDA";  // 50
    ASSERT_EQ(fifty.size(), 50u);
    // Each trimmed line yields its first 40 characters and its first 16, both trimmed again. The
    // line of 50 is cut at 40 to "Milestone payments fall due on approval" and a space, which
    // leaves 39, and at 16 to "Milestone paymen". A line of at most 16 gives the same text twice
    // and so counts once. Very short lines such as "bcde" give nothing.
    const struct {
        const char* what;
        std::string quote;
        // The order matters: phrases follow the lines of the quote, with the longer piece of a
        // line first. The Chinese row has 36 characters in 108 bytes, so it stays whole only if
        // characters are counted.
        std::vector<std::string> phrases;
    } cases[] = {
        {"50 + 2 characters",
         fifty + "\nok",
         {"Milestone payments fall due on approval", "Milestone paymen"}},
        {"one line of 12", "Royalty rate", {"Royalty rate"}},
        {"short lines only", "a\nbcde\n  fgh  ", {}},
        {"blank", "", {}},
        {"trimmed again after the cut",
         "Upfront fee     is due at signing",
         {"Upfront fee     is due at signing", "Upfront fee"}},
        {"CJK counts characters, not bytes",
         "里程碑付款在批准后支付给许可方和其关联公司以及其他相关方的全部金额和费用",
         {"里程碑付款在批准后支付给许可方和其关联公司以及其他相关方的全部金额和费用",
          "里程碑付款在批准后支付给许可方和"}},
        {"a line of 16 or fewer adds one",
         "first line long\nsecond line long\nthird line long",
         {"first line long", "second line long", "third line long"}},
        {"stops after the piece that reaches four",
         "alpha beta gamma delta epsilon\nzeta eta theta iota kappa\nlambda mu nu xi omicron pi",
         {"alpha beta gamma delta epsilon", "alpha beta gamma", "zeta eta theta iota kappa",
          "zeta eta theta i"}},
        {"repeats are kept once",
         "Net sales\nNet sales\nGross margin",
         {"Net sales", "Gross margin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(search_phrases(c.quote), c.phrases) << c.what;
}

TEST(NamesAPdf, Table) {
    // The extension is matched in any mix of cases and only at the very end, so a dot in a
    // folder's name does no harm.
    for (const char* yes : {"a.pdf", "deck.PDF", "x.y.Pdf", "dir.v2/report.pdf"})
        EXPECT_TRUE(names_a_pdf(yes)) << yes;
    // A trailing slash or space means that the path no longer ends in the extension.
    for (const char* no : {"x.pdfx", "pdf", "a.pd", "a.pdf/", "a.docx", ".pdfa", "a.pdf "})
        EXPECT_FALSE(names_a_pdf(no)) << no;
}

// ---- the three commands ----

TEST_F(FolderFiles, OpeningReachesTheOpenerOrViewerWithTheResolvedPath) {
    // The capital extension makes the later call with a page also show that the choice of the
    // viewer ignores case.
    write_file(deal / "sub" / "Deck.PDF", "%PDF");
    write_file(deal / "terms.docx", "PK");
    write_file(deal / "x.pdfx", "?");
    const FolderId id = add(deal.str());
    const std::string deck = deal_path + "/sub/Deck.PDF";

    ASSERT_TRUE(call("deals_open_file", {{"id", id}, {"path", "sub/./Deck.PDF"}}).ok);
    ASSERT_TRUE(call("deals_show_folder", {{"id", id}}).ok);
    // A PDF without a page, a Word file with one, and "x.pdfx" go to the default application.
    ASSERT_TRUE(call("deals_open_source", {{"id", id}, {"path", "sub/Deck.PDF"}}).ok);
    ASSERT_TRUE(call("deals_open_source", {{"id", id}, {"path", "terms.docx"}, {"page", 2}}).ok);
    ASSERT_TRUE(call("deals_open_source", {{"id", id}, {"path", "x.pdfx"}, {"page", 2}}).ok);
    // File paths arrive resolved, without the "./" the page sent, while the folder is opened under
    // the path the store holds.
    EXPECT_EQ(fake_opener::snapshot().calls,
              (std::vector<std::string>{"file " + deck, "file " + deal.str(), "file " + deck,
                                        "file " + deal_path + "/terms.docx",
                                        "file " + deal_path + "/x.pdfx"}));

    // A PDF together with a page goes to the viewer. The second line of the quote is too short to
    // search for, so one phrase remains.
    const Answer cited =
        call("deals_open_source",
             {{"id", id}, {"path", "sub/Deck.PDF"}, {"page", 3}, {"quote", "Royalty rate\nxx"}});
    ASSERT_TRUE(cited.ok) << cited.error;
    EXPECT_TRUE(cited.value.is_null());
    const auto shown = fake_files::shown_pdfs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, deck);
    EXPECT_EQ(shown[0].page, 3u);
    EXPECT_EQ(shown[0].phrases, std::vector<std::string>{"Royalty rate"});
    // Still the five calls from before, so the cited page was not opened in the default
    // application as well.
    EXPECT_EQ(fake_opener::snapshot().calls.size(), 5u);
}

TEST_F(FolderFiles, Rejections) {
    write_file(deal / "a.pdf", "%PDF");
    const FolderId id = add(deal.str());
    TempFolder gone_parent;
    // The parent exists but this folder was never created, which is how a folder on a drive that
    // was taken out looks.
    const FolderId missing = add(gone_parent.str() + "/unplugged");
    // "../a.pdf" is reported as gone and not as outside, because no such file exists in the
    // parent; a path has to resolve before its place can be judged. The page of -1 is turned down
    // while the arguments are read, so neither the viewer nor the opener is reached.
    const struct {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"deals_open_file", {{"id", id + 100}, {"path", "a.pdf"}}, "unknown folder"},
        {"deals_show_folder", {{"id", id + 100}}, "unknown folder"},
        {"deals_open_source", {{"id", id + 100}, {"path", "a.pdf"}}, "unknown folder"},
        {"deals_take_dropped", {{"id", id + 100}}, "unknown folder"},
        {"deals_open_file", {{"id", id}, {"path", "../a.pdf"}}, "the file is no longer there"},
        {"deals_open_file", {{"id", id}, {"path", "/etc/hostname"}}, "not a file of this folder"},
        {"deals_open_source",
         {{"id", id}, {"path", "b.pdf"}, {"page", 1}},
         "the file is no longer there"},
        {"deals_open_file", {{"id", missing}, {"path", "a.pdf"}}, "the folder is not available"},
        {"deals_open_source",
         {{"id", id}, {"path", "a.pdf"}, {"page", -1}},
         "invalid args `page` for command `deals_open_source`"},
    };
    for (const auto& c : cases) {
        const Answer answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok) << c.name;
        // Only the beginning is compared, because the message for a bad argument may go on with
        // details.
        EXPECT_TRUE(answer.error.starts_with(c.error)) << c.name << ": " << answer.error;
    }
    // The failure stays set for the calls that follow. Each command puts its own words before the
    // opener's reason, and they tell a file from a folder.
    fake_opener::fail_with("no application for it");
    EXPECT_EQ(call("deals_open_file", {{"id", id}, {"path", "a.pdf"}}).error,
              "could not open the file: no application for it");
    EXPECT_EQ(call("deals_show_folder", {{"id", id}}).error,
              "could not open the folder: no application for it");
    EXPECT_EQ(call("deals_open_source", {{"id", id}, {"path", "a.pdf"}}).error,
              "could not open the file: no application for it");
    // The viewer's own failure reaches no page: the command has answered already.
    fake_files::fail_viewer_with("the PDF could not be opened");
    EXPECT_TRUE(call("deals_open_source", {{"id", id}, {"path", "a.pdf"}, {"page", 1}}).ok);
}

// What a viewer window could not show reaches the log, since the command answered long before.
TEST(ViewerFailures, ReachTheLog) {
    TempFolder logs;
    ASSERT_TRUE(start_logging(logs.path()).ok());
    const pdfview::ViewerHooks hooks = fake_files::viewer_hooks();
    // Checked before the call below, which needs the callback to be set.
    ASSERT_TRUE(hooks.failed);
    hooks.failed("/deal/a.pdf", "the PDF reader stopped");
    // Logging ends before the file is read, so the line is looked for in a finished log.
    stop_logging();
    EXPECT_NE(read_all(logs.path() / std::string(log_file_name))
                  .find("[quov_desktop::folders::viewer][WARN] could not show the cited page: "
                        "the PDF reader stopped"),
              std::string::npos);
}

// ---- dropped files ----

TEST(UriList, Decoding) {
    // Kept are local absolute paths: with an empty host, with localhost or with no host part, the
    // scheme in any case, and lines ending in LF alone or in nothing. Dropped are comments, other
    // schemes, other hosts, relative paths and names with an encoded zero byte, which no file name
    // can hold. %E9 stays the single byte E9, since Linux file names are bytes and need not be
    // UTF-8.
    EXPECT_EQ(paths_of_uri_list("# from the file manager\r\n"
                                "file:///home/ana/Deck%20v2.pdf\r\n"
                                "file://localhost/tmp/a%23b.txt\r\n"
                                "FILE:/tmp/upper\n"
                                "file://server/share/x.pdf\r\n"
                                "https://example.com/x.pdf\r\n"
                                "file:///tmp/nul%00.pdf\r\n"
                                "file:///tmp/caf%E9.txt\r\n"
                                "file:relative.txt\r\n"
                                "\r\n"
                                "file:///tmp/last"),
              (std::vector<std::string>{"/home/ana/Deck v2.pdf", "/tmp/a#b.txt", "/tmp/upper",
                                        "/tmp/caf\xE9.txt", "/tmp/last"}));
    EXPECT_TRUE(paths_of_uri_list("").empty());
    // The test before the call makes the script do nothing on a page that has not defined the
    // function.
    EXPECT_EQ(dropped_script(3), "window.quovDropped && window.quovDropped(3)");
}

TEST_F(FolderFiles, DroppedFilesAreCopiedUnderFreeNames) {
    TempFolder source;
    write_file(deal / "x.pdf", "already here");
    write_file(source / "x.pdf", "dropped deck");
    write_file(source / "notes.txt", "notes");
    fs::create_directories(source / "a folder");
    fs::create_symlink("nowhere", deal / "memo.txt");  // a dangling link takes the name too
    write_file(source / "memo.txt", "memo");
    // 251 letters and ".txt" make 255 bytes, the longest name common Linux file systems take. A
    // temporary name made by adding to it would be too long, so the copy must not depend on one.
    const std::string long_name = std::string(251, 'n') + ".txt";
    write_file(source / long_name, "long");
    ::chmod((source / "notes.txt").c_str(), 0640);
    ::setxattr((source / "notes.txt").c_str(), "user.origin", "mail", 4, 0);
    const FolderId id = add(deal.str());

    // All eight paths are kept unchecked; they are judged when they are taken. Four are then
    // skipped: the folder, the file that already lies in the deal folder, the missing file and the
    // path ending in a slash.
    EXPECT_EQ(keep_dropped_paths({(source / "x.pdf").string(), (source / "a folder").string(),
                                  (source / "notes.txt").string(), (source / "memo.txt").string(),
                                  (source / long_name).string(), (deal / "x.pdf").string(),
                                  "/nonexistent/gone.txt", source.str() + "/"}),
              8u);
    const Answer taken = call("deals_take_dropped", {{"id", id}});
    ASSERT_TRUE(taken.ok) << taken.error;
    // Names come in the order of the drop, and the number goes before the extension.
    EXPECT_EQ(taken.value["copied"], json({"x (2).pdf", "notes.txt", "memo (2).txt", long_name}));
    EXPECT_EQ(taken.value["skipped"], 4);
    EXPECT_EQ(read_all(deal / "x.pdf"), "already here");
    EXPECT_EQ(read_all(deal / "x (2).pdf"), "dropped deck");
    EXPECT_EQ(read_all(deal / long_name), "long");
    // `is_symlink` looks at the link itself, whereas `exists` would follow it and report nothing
    // there.
    EXPECT_TRUE(fs::is_symlink(deal / "memo.txt"));
    EXPECT_FALSE(fs::exists(source.path() / "nowhere"));
    struct stat info {};
    ASSERT_EQ(::stat((deal / "notes.txt").c_str(), &info), 0);
    // The mask removes the file type and leaves the permission bits, which must be those set on
    // the source.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    char value[8] = {};
    // Not every file system stores user attributes. The copy is checked only where the source
    // really holds its four bytes, "mail".
    if (::getxattr((source / "notes.txt").c_str(), "user.origin", value, sizeof value) == 4) {
        EXPECT_EQ(::getxattr((deal / "notes.txt").c_str(), "user.origin", value, sizeof value), 4);
    }

    // The take emptied the list.
    const Answer again = call("deals_take_dropped", {{"id", id}});
    // Key order counts in this comparison, because `ordered_json` keeps its members in sequence.
    EXPECT_EQ(again.value, json({{"copied", json::array()}, {"skipped", 0}}));
}

TEST_F(FolderFiles, OnlyTheLatestDropIsTakenAndFailuresStillTakeIt) {
    TempFolder source;
    write_file(source / "first.txt", "1");
    write_file(source / "second.txt", "2");
    const FolderId id = add(deal.str());
    keep_dropped_paths({(source / "first.txt").string()});
    // A second drop replaces the first and does not add to it.
    keep_dropped_paths({(source / "second.txt").string()});
    EXPECT_EQ(call("deals_take_dropped", {{"id", id}}).value["copied"], json({"second.txt"}));
    EXPECT_FALSE(fs::exists(deal / "first.txt"));

    keep_dropped_paths({(source / "first.txt").string()});
    // The list is taken before the folder is looked up, so even this failed command uses it up and
    // the next take finds nothing.
    EXPECT_EQ(call("deals_take_dropped", {{"id", id + 100}}).error, "unknown folder");
    EXPECT_EQ(call("deals_take_dropped", {{"id", id}}).value["copied"], json::array());
}

TEST_F(FolderFiles, SourcesThatCannotBeCopiedLeaveNothingBehind) {
    TempFolder source;
    const FolderId id = add(deal.str());
    // Opening a pipe for reading normally waits until someone writes to it, so a take that treated
    // it as an ordinary file would hang here.
    const fs::path fifo = source / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /proc/self/mem is a regular file whose first page cannot be read.
    keep_dropped_paths({fifo.string(), "/proc/self/mem"});
    const Answer taken = call("deals_take_dropped", {{"id", id}});
    ASSERT_TRUE(taken.ok) << taken.error;
    EXPECT_EQ(taken.value["copied"], json::array());
    EXPECT_EQ(taken.value["skipped"], 2);
    // Neither a target nor a temporary file may remain after a failed copy.
    EXPECT_TRUE(fs::is_empty(deal.path()));
}

TEST_F(FolderFiles, ACopyFailingHalfWayIsRemoved) {
    TempFolder source;
    write_file(source / "big.bin", std::string(1 << 20, 'b'));
    write_file(source / "small.txt", "fits");
    const FolderId id = add(deal.str());
    // The big file comes first, so the small one is copied only if a failure does not end the
    // whole take.
    keep_dropped_paths({(source / "big.bin").string(), (source / "small.txt").string()});
    // A file-size limit makes the copy fail part of the way through, as a full disk would.
    struct rlimit kept {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the copy can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values keeps the hard limit as it was; a lowered one could not be
    // raised again without privileges.
    struct rlimit small = kept;
    // 65536 bytes, well below the 1048576 of big.bin and well above the four of small.txt.
    small.rlim_cur = rlim_t{64} * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Answer taken = call("deals_take_dropped", {{"id", id}});
    ::setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, previous);
    // The checks wait until the limit and the signal handler are back, since a failed ASSERT
    // returns at once and would leave both changed for later tests.
    ASSERT_TRUE(taken.ok) << taken.error;
    EXPECT_EQ(taken.value["copied"], json({"small.txt"}));
    EXPECT_EQ(taken.value["skipped"], 1);
    EXPECT_FALSE(fs::exists(deal / "big.bin"));
}

// Where even the removal of a half-copied file fails, the drop's warnings say what stayed behind.
TEST_F(FolderFiles, AHalfCopiedFileThatStaysIsLogged) {
    QUOV_NEEDS_TEST_BUILD("only there can the temporary name be forced");
#ifdef QUOV_TEST_BUILD
    const fs::path target = deal / "kept";
    fs::create_directory(target);
    const testing_support::AppendOnlyFolder kept(target);
    // An append-only folder accepts new files but refuses to remove them, which is what makes the
    // clean-up fail. Setting it needs privileges and a file system that supports it.
    if (!kept.set()) GTEST_SKIP() << "no append-only folders here";
    const FolderId id = add(target.string());
    TempFolder logs;
    ASSERT_TRUE(start_logging(logs.path()).ok());
    // Only a copy that has a name in the folder can stay behind there, so the use of a named
    // temporary file is forced.
    force_temporary_names_for_tests(true);
    // /proc/self/mem is a regular file whose first page cannot be read.
    keep_dropped_paths({"/proc/self/mem"});
    const Answer taken = call("deals_take_dropped", {{"id", id}});
    stop_logging();
    // Switched off before the first check, so that a failing ASSERT cannot leave it on for other
    // tests.
    force_temporary_names_for_tests(false);
    ASSERT_TRUE(taken.ok) << taken.error;
    // The file counts as one skipped source, although its failure leads to two warnings.
    EXPECT_EQ(taken.value, json({{"copied", json::array()}, {"skipped", 1}}));

    const std::string log = read_all(logs.path() / std::string(log_file_name));
    // EPERM is what removing a file from an append-only folder gives.
    const auto removal =
        log.find("[quov_desktop::folders::drop][WARN] could not remove a half-copied file: " +
                 std::string(std::strerror(EPERM)));
    // EIO comes from reading the first bytes of /proc/self/mem, where nothing is mapped.
    const auto copy = log.find(
        "[quov_desktop::folders::drop][WARN] could not copy a dropped file into a deal folder: " +
        std::string(std::strerror(EIO)));
    EXPECT_NE(removal, std::string::npos) << log;
    EXPECT_NE(copy, std::string::npos) << log;
    // The clean-up runs while the copy is failing, so its warning comes before the one that
    // reports the copy itself.
    EXPECT_LT(removal, copy) << log;
    EXPECT_EQ(log.find("half-written"), std::string::npos) << log;
#endif
}

}  // namespace
}  // namespace quov
