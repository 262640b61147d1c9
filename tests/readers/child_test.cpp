// The parent's side against real children: our own executable, and a stand-in that answers,
// says nothing, crashes, prints garbage, chatters on standard output or takes too long.
#include "base/child_process.h"
#include "base/switches.h"
#include "readers/extract.h"
#include "readers/reader_helper.h"
#include "support/fixtures_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

// POSIX leaves it to the program to declare this. It is copied below to start a program with one
// variable more.
extern char** environ;

namespace quov {
namespace {

using testing::TempDir;

// Starts the child directly. Tests of the helper take a copy and set through_helper.
const ReaderChild kRealChild{QUOV_EXECUTABLE, std::chrono::seconds(90)};

// The helper lives as long as the thread that started it: one that a test started on the main
// thread would serve the tests after it, which could not tell it from their own.
class StopsTheHelperAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { stop_reader_helper(); }
};
// The variable exists for its initializer, which registers the listener before main runs. gtest
// takes ownership of the listener, so nothing here deletes it.
const bool helper_stopped_after_each_test = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StopsTheHelperAfterEachTest);
    return true;
}();

ReaderChild stand_in(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    return ReaderChild{READER_STAND_IN, limit};
}

// A reader whose program ended before it could ask to die with it (its parent is no longer the
// pid it was given) ends at once, without reading or answering.
TEST(ExtractInChild, RealChildOfAnEndedProgramEndsUnread) {
    TempDir dir;
    testing::write_file(dir.file("notes.txt"), "Phase 2 results\n");
    // The last argument is the pid the child expects as its parent. Our own pid is the true one; 1
    // is what a child would see once its parent had ended and init had adopted it.
    for (const std::string& parent : {std::to_string(::getpid()), std::string("1")}) {
        auto child = spawn_child(
            {QUOV_EXECUTABLE, std::string(file_reader_switch), dir.file("notes.txt"), parent});
        ASSERT_TRUE(child) << child.error_text();
        // Read to the end before waiting: a child blocked on a full pipe would never exit.
        const std::string answer = read_child_output(child->output);
        const ChildWait wait =
            wait_for_child(child->pid, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        ASSERT_EQ(wait.end, ChildEnd::Exited);
        if (parent == "1") {
            EXPECT_EQ(WEXITSTATUS(wait.status), 1);
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_EQ(WEXITSTATUS(wait.status), 0);
            EXPECT_NE(answer.find("Phase 2 results"), std::string::npos) << answer;
        }
    }
}

// The byte order mark and the blanks around the text are not part of the answer, and a file that
// cannot be opened gives an answer with the system's own reason.
TEST(ExtractInChild, RealChildAnswersAsTheReaderDoes) {
    TempDir dir;
    testing::write_file(dir.file("notes.txt"), "\xEF\xBB\xBF  Phase 2 results\n");
    const Outcome outcome = extract_in_child(dir.file("notes.txt"), kRealChild);
    EXPECT_EQ(
        outcome_json(outcome),
        R"({"result":"read","sections":[{"unit":"section","number":1,"name":null,"text":"Phase 2 results"}]})");
    EXPECT_EQ(
        outcome_json(extract_in_child(dir.file("gone.txt"), kRealChild)),
        R"({"result":"failed","reason":"could not open the file: No such file or directory"})");
}

// Each answer could come only from the reader of that kind: a subject as the section's name, a
// page as the unit, a presentation without slides as no text, and a workbook whose sheets element
// is never closed as damage.
TEST(ExtractInChild, RealChildLoadsTheReaderOfEachKind) {
    TempDir dir;
    testing::write_cairo_pdf(dir.file("a.pdf"), {{"pdf text"}});
    testing::write_file(dir.file("a.eml"), "Subject: mail text\r\n\r\nbody\r\n");
    testing::write_zip(dir.file("a.docx"), {{"word/document.xml",
                                             "<w:document><w:body><w:p><w:r><w:t>word text</w:t>"
                                             "</w:r></w:p></w:body></w:document>"}});
    testing::write_zip(dir.file("a.pptx"), {{"ppt/presentation.xml", "<p/>"}});
    testing::write_zip(dir.file("a.xlsx"), {{"xl/workbook.xml", "<w><sheets></w>"}});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.pdf",
         R"({"result":"read","sections":[{"unit":"page","number":1,"name":null,"text":"pdf text"}]})"},
        {"a.eml",
         R"({"result":"read","sections":[{"unit":"section","number":1,"name":"mail text","text":"Subject: mail text\n\nbody"}]})"},
        {"a.docx",
         R"({"result":"read","sections":[{"unit":"section","number":1,"name":null,"text":"word text"}]})"},
        {"a.pptx", R"({"result":"no_text"})"},
        {"a.xlsx",
         R"({"result":"failed","reason":"the Excel file is damaged: mismatched end tag at line 1"})"},
    };
    ReaderChild forked = kRealChild;
    // The same files go through the helper as well, and the answers must not differ by the way the
    // child was started.
    forked.through_helper = true;
    for (const auto& [name, answer] : cases) {
        EXPECT_EQ(outcome_json(extract_in_child(dir.file(name), kRealChild)), answer);
        EXPECT_EQ(outcome_json(extract_in_child(dir.file(name), forked)), answer) << "forked";
    }
}

// The helper's state letter in /proc ('Z' once it has ended and waits to be reaped).
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself hold spaces or a ')', so the last
    // one is sought. In "12 (quov) S 1" it is at 8 and the state at 10.
    const auto close = line.rfind(')');
    // '?' means that there was no such line to read, as when the process is gone and reaped.
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(ExtractInChild, EmptyTextFileNeedsNoChild) {
    TempDir dir;
    testing::write_file(dir.file("empty.txt"), "");
    testing::write_file(dir.file("empty.pdf"), "");
    // Starting this program must fail, so an answer other than "could not start" shows that no
    // child was tried.
    const ReaderChild none{"/nonexistent/quov", std::chrono::seconds(1)};
    EXPECT_EQ(outcome_json(extract_in_child(dir.file("empty.txt"), none)),
              R"({"result":"no_text"})");
    // Only the reader knows what an empty file of another kind is.
    EXPECT_NE(outcome_json(extract_in_child(dir.file("empty.pdf"), none)).find("could not start"),
              std::string::npos);
}

TEST(ReaderHelper, KilledHelperIsReplacedAndDiesWithTheThreadThatStartedIt) {
    TempDir dir;
    testing::write_file(dir.file("a.txt"), "first");
    ReaderChild forked = kRealChild;
    forked.through_helper = true;
    const std::string expected =
        R"({"result":"read","sections":[{"unit":"section","number":1,"name":null,"text":"first"}]})";

    pid_t first = -1;
    // The helper is started on a thread that ends at once, and its pid is noted before that thread
    // is gone.
    std::thread([&] {
        EXPECT_EQ(outcome_json(extract_in_child(dir.file("a.txt"), forked)), expected);
        first = reader_helper_pid();
    }).join();
    ASSERT_GT(first, 0);
    // Waits up to 3000 times 10 ms, or 30 seconds. The state stays 'Z' because nothing in this
    // process has reaped the helper yet.
    for (int i = 0; i < 3000 && process_state(first) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(process_state(first), 'Z');  // its starter is gone, so is it

    // The next file finds the helper gone, and is still read; a new helper serves the one after.
    EXPECT_EQ(outcome_json(extract_in_child(dir.file("a.txt"), forked)), expected);
    EXPECT_EQ(outcome_json(extract_in_child(dir.file("a.txt"), forked)), expected);
    const pid_t second = reader_helper_pid();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    ::kill(second, SIGKILL);
    // The file is asked for right after the kill, without waiting for the helper to be gone, so
    // the reading must cope with a helper that ends at any moment.
    EXPECT_EQ(outcome_json(extract_in_child(dir.file("a.txt"), forked)), expected);
}

// Files read one ahead through the stand-in as the helper: the next file is queued before the one
// before it is taken.
std::vector<std::string> read_one_ahead(ReadsAhead& reads, const std::vector<std::string>& paths,
                                        const std::function<void(std::size_t)>& before_take = {}) {
    std::vector<std::string> answers;
    // For a, b and c the order is: queue a, queue b, take a, queue c, take b, take c. No more than
    // two files are queued at once.
    if (!paths.empty()) queue_read(reads, paths[0]);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i + 1 < paths.size()) queue_read(reads, paths[i + 1]);
        // Called while file i and the one after it, if any, are both queued, which is the moment
        // for a test to disturb the helper.
        if (before_take) before_take(i);
        answers.push_back(outcome_json(take_read(reads)));
    }
    return answers;
}

// The text is put into the JSON as it is, so it must hold nothing that needs escaping.
std::string read_answer(const std::string& text) {
    return R"({"result":"read","sections":[{"unit":"section","number":1,"name":null,"text":")" +
           text + R"("}]})";
}

// Each text file holds its own name, so an answer given to the wrong file shows. The failures
// stand between good files to prove that a crash or a garbled answer does not shift those after
// it.
TEST(ReadsAhead, EachFileHasTheAnswerOfItsOwnChildInQueueOrder) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) testing::write_file(dir.file(name), name);
    testing::write_file(dir.file("empty.txt"), "");
    ReadsAhead reads(ReaderChild{READER_STAND_IN, std::chrono::seconds(90), true});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt", read_answer("a.txt")},
        {"crash.txt", R"({"result":"failed","reason":"the file could not be read"})"},
        {"b.txt", read_answer("b.txt")},
        {"empty.txt", R"({"result":"no_text"})"},
        {"garbage.txt", R"({"result":"failed","reason":"the file reader gave no answer"})"},
        {"big.txt", R"({"result":"failed","reason":")" + std::string(1 << 20, 'x') + R"("})"},
        {"c.txt", read_answer("c.txt")},
    };
    std::vector<std::string> paths, expected;
    for (const auto& [name, answer] : cases) {
        paths.push_back(dir.file(name));
        expected.push_back(answer);
    }
    EXPECT_EQ(read_one_ahead(reads, paths), expected);
    EXPECT_TRUE(reads.queued.empty());
}

TEST(ReadsAhead, HelperKilledWithTwoFilesHandedOverStillReadsBoth) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        testing::write_file(dir.file(name), name);
    ReadsAhead reads(ReaderChild{READER_STAND_IN, std::chrono::seconds(90), true});
    pid_t killed = -1;
    const auto answers = read_one_ahead(
        reads, {dir.file("a.txt"), dir.file("b.txt"), dir.file("c.txt"), dir.file("d.txt")},
        [&](std::size_t i) {
            // At i = 1 a.txt has been taken, and b.txt and c.txt are queued. Both must be read
            // again after the kill, and d.txt is queued later still.
            if (i != 1) return;
            killed = reader_helper_pid();
            ::kill(killed, SIGKILL);
        });
    EXPECT_EQ(answers, (std::vector<std::string>{read_answer("a.txt"), read_answer("b.txt"),
                                                 read_answer("c.txt"), read_answer("d.txt")}));
    EXPECT_GT(killed, 0);
    // Another pid shows that a new helper was started, not that the kill had missed.
    EXPECT_NE(reader_helper_pid(), killed);
}

// Office, PDF and e-mail files are forked by a helper of their kind, itself forked by the helper
// while a file is in hand: each answer still ends when its own child does, in queue order.
TEST(ReadsAhead, FilesOfEveryKindAreAnsweredInTurn) {
    TempDir dir;
    ReadsAhead reads(ReaderChild{READER_STAND_IN, std::chrono::seconds(90), true});
    const auto echo = [](const std::string& path) {
        std::string hex;
        for (const unsigned char c : path) hex += fmt::format("{:02x}", c);
        return R"({"result":"failed","reason":")" + hex + R"("})";
    };
    std::vector<std::string> paths, expected;
    // The kinds alternate, so that helpers of several kinds are in use within one queue. A crash
    // stands among them, and the last name has its extension in capitals.
    for (const char* name : {"echo.pdf", "echo.docx", "echo.txt", "echo.eml", "crash.pptx",
                             "echo.xlsx", "echo.md", "echo.PDF"}) {
        paths.push_back(dir.file(name));
        expected.push_back(std::string(name).starts_with("crash")
                               ? R"({"result":"failed","reason":"the file could not be read"})"
                               : echo(paths.back()));
    }
    EXPECT_EQ(read_one_ahead(reads, paths), expected);
}

// slow.txt is dropped while it may still be in hand, with a.txt waiting behind it. The answer
// taken next must be that of b.txt, not a late one from either of them.
TEST(ReadsAhead, DroppedFilesLeaveTheHelperInStep) {
    TempDir dir;
    testing::write_file(dir.file("b.txt"), "b.txt");
    ReadsAhead reads(ReaderChild{READER_STAND_IN, std::chrono::milliseconds(300), true});
    queue_read(reads, dir.file("slow.txt"));
    queue_read(reads, dir.file("a.txt"));
    drop_reads(reads);
    EXPECT_TRUE(reads.queued.empty());
    queue_read(reads, dir.file("b.txt"));
    EXPECT_EQ(outcome_json(take_read(reads)), read_answer("b.txt"));
}

TEST(ExtractInChild, PathThatIsNotUtf8ReachesTheChildUnchanged) {
    TempDir dir;
    // \xE9 is Latin-1 for an accented e, and \xFF occurs nowhere in UTF-8. The path must pass as
    // plain bytes; any conversion on the way would make the child miss the file.
    const std::string path = dir.file("r\xE9sum\xE9 \xFF.txt");
    testing::write_file(path, "latin-1 name");
    const Outcome outcome = extract_in_child(path, kRealChild);
    const auto* read = std::get_if<OutcomeRead>(&outcome);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sections.at(0).text, "latin-1 name");

    const Outcome echoed = extract_in_child(dir.file("\xC0\x80/echo"), stand_in());
    std::string hex;
    // Taken as unsigned, so that a byte above 0x7F prints as two digits and not as a negative
    // number.
    for (const unsigned char c : dir.file("\xC0\x80/echo")) hex += fmt::format("{:02x}", c);
    EXPECT_EQ(std::get<OutcomeFailed>(echoed).reason, hex);
}

TEST(ExtractInChild, EveryBadEndIsAFixedReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"answer-then-exit-1", "the file could not be read"},
        {"crash", "the file could not be read"},
        {"garbage", "the file reader gave no answer"},
        {"silent", "the file reader gave no answer"},
        {"noisy", "read /x/noisy"},
        {"big", std::string(1 << 20, 'x')},
    };
    for (const auto& [mode, expected] : cases) {
        const Outcome outcome = extract_in_child("/x/" + mode, stand_in());
        ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome)) << mode;
        EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason, expected) << mode;
    }
}

TEST(ExtractInChild, SlowChildIsKilledAtTheLimitWhateverItWrote) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = extract_in_child("/x/slow", stand_in(std::chrono::milliseconds(300)));
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason, "took too long to read");
    // Killed and reaped well before the stand-in's own minute is up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ExtractInChild, StatusQueryThatFails) {
    // With SIGCHLD ignored the system reaps the child itself, and asking for its status fails.
    const auto previous = std::signal(SIGCHLD, SIG_IGN);
    const Outcome outcome = extract_in_child("/x/silent", stand_in());
    // Put back before the check: while the signal is ignored no later test could ask for a child's
    // status.
    std::signal(SIGCHLD, previous);
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason, "file reader failed: No child processes");
}

// The child's exit status when its answer cannot be written: a pipe nobody reads, a full device.
int child_status_writing_to(int fd, const std::string& path) {
    // The child calls only dup2, execl and _exit. If the program cannot be started, _exit leaves
    // with 127 and does not run the exit handlers copied from the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::execl(QUOV_EXECUTABLE, QUOV_EXECUTABLE, "--quov-extract", path.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as 128 and its number, as shells do. SIGPIPE, 13, would give
    // 141 and cannot be mistaken for the child's own exit with 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FileReaderMode, ExitStatusTellsWhetherTheAnswerWasWritten) {
    TempDir dir;
    testing::write_file(dir.file("a.txt"), "text");
    int fds[2];
    // The reading end is closed before the child starts, so its first write already fails.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(child_status_writing_to(fds[1], dir.file("a.txt")), 1);
    ::close(fds[1]);
    // Every write to this device fails for want of space.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(child_status_writing_to(full, dir.file("a.txt")), 1);
    ::close(full);
    const int null = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(child_status_writing_to(null, dir.file("a.txt")), 0);
    // A file that cannot be read still gives an answer. The status tells whether that answer was
    // written, not whether the reading succeeded.
    EXPECT_EQ(child_status_writing_to(null, dir.file("absent.tif")), 0);
    ::close(null);
}

TEST(ExtractInChild, ExecutableThatCannotStart) {
    const Outcome outcome =
        extract_in_child("/x/a.txt", ReaderChild{"/nonexistent/quov", std::chrono::seconds(1)});
    // It is the executable that is missing here, and the text says so; a missing file would read
    // "could not open the file".
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason,
              "could not start the file reader: No such file or directory");
}

// Holds the path to write the helper's pid to. Its presence is also what tells the test below that
// it runs as the child.
constexpr char kHelperPidFileVar[] = "QUOV_TEST_HELPER_PID_FILE";

TEST(HelperUser, ReadThenWaitToBeKilled) {
    const char* pid_file = std::getenv(kHelperPidFileVar);
    if (!pid_file) GTEST_SKIP() << "runs only as the child of ProgramKilledOutrightLeavesNoHelper";
    TempDir dir;
    testing::write_file(dir.file("a.txt"), "text");
    // The first read starts the helper from the main thread, which lives until the program is
    // killed, so the helper does not end sooner for want of its starter.
    ReaderChild forked = kRealChild;
    forked.through_helper = true;
    (void)extract_in_child(dir.file("a.txt"), forked);
    // A reader kept waiting on a pipe that no one writes keeps the helper busy with its child
    // when the program is killed, so only the death signal can end it in time.
    ASSERT_EQ(::mkfifo(dir.file("waiting.txt").c_str(), 0600), 0);
    std::thread([&] { (void)extract_in_child(dir.file("waiting.txt"), forked); }).detach();
    // Gives the second read time to reach the helper and block. The pid is written after that, so
    // its appearance tells the parent that all is in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing::write_file(pid_file, std::to_string(reader_helper_pid()));
    std::this_thread::sleep_for(std::chrono::seconds(30));  // the parent kills before this ends
}

// SIGKILL leaves the program no chance to run the listener that stops the helper, so the helper
// has to notice the end by itself.
TEST(ReaderHelper, ProgramKilledOutrightLeavesNoHelper) {
    TempDir dir;
    const std::string pid_file = dir.file("helper.pid");
    const std::string pid_env = std::string(kHelperPidFileVar) + "=" + pid_file;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // The array holds bare pointers, so pid_env must outlive the spawn, as self and filter must
    // for argv.
    env.push_back(const_cast<char*>(pid_env.c_str()));
    env.push_back(nullptr);
    // Starts this same test program again, with the filter cutting it down to the one test that
    // plays the user of the helper.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=HelperUser.ReadThenWaitToBeKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t program = 0;
    ASSERT_EQ(posix_spawn(&program, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

    pid_t helper = -1;
    // Looks for the pid for up to 20 seconds, within the 30 that the program sleeps. A file that
    // is not there yet, or is still empty, sets the pid back to -1 and is tried again.
    for (int i = 0; i < 2000 && helper <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(pid_file);
        if (!(in >> helper)) helper = -1;
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Checked after the kill and the wait, so that a failure here does not leave the program
    // running.
    ASSERT_GT(helper, 0) << "the program never started its helper";
    // Gone, or ended and waiting for whoever adopted it to reap it.
    char state = process_state(helper);
    // The end of the helper follows the kill with some delay, so it is given up to 30 seconds.
    for (int i = 0; i < 3000 && state != '?' && state != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = process_state(helper);
    }
    EXPECT_TRUE(state == '?' || state == 'Z') << state;
}

}  // namespace
}  // namespace quov
