// The parent's side against real children: our own executable, and a stand-in that answers,
// says nothing, crashes, prints garbage, chatters on standard output or takes too long.
#include "readers/extract.h"
#include "support/fixtures_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace quov {
namespace {

using testing::TempDir;

const ReaderChild kRealChild{QUOV_EXECUTABLE, std::chrono::seconds(90)};

ReaderChild stand_in(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    return ReaderChild{READER_STAND_IN, limit};
}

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
    for (const auto& [name, answer] : cases)
        EXPECT_EQ(outcome_json(extract_in_child(dir.file(name), kRealChild)), answer);
}

TEST(ExtractInChild, PathThatIsNotUtf8ReachesTheChildUnchanged) {
    TempDir dir;
    const std::string path = dir.file("r\xE9sum\xE9 \xFF.txt");
    testing::write_file(path, "latin-1 name");
    const Outcome outcome = extract_in_child(path, kRealChild);
    const auto* read = std::get_if<OutcomeRead>(&outcome);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sections.at(0).text, "latin-1 name");

    const Outcome echoed = extract_in_child(dir.file("\xC0\x80/echo"), stand_in());
    std::string hex;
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
    std::signal(SIGCHLD, previous);
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason, "file reader failed: No child processes");
}

// The child's exit status when its answer cannot be written: a pipe nobody reads, a full device.
int child_status_writing_to(int fd, const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::execl(QUOV_EXECUTABLE, QUOV_EXECUTABLE, "--quov-extract", path.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FileReaderMode, ExitStatusTellsWhetherTheAnswerWasWritten) {
    TempDir dir;
    testing::write_file(dir.file("a.txt"), "text");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(child_status_writing_to(fds[1], dir.file("a.txt")), 1);
    ::close(fds[1]);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(child_status_writing_to(full, dir.file("a.txt")), 1);
    ::close(full);
    const int null = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(child_status_writing_to(null, dir.file("a.txt")), 0);
    EXPECT_EQ(child_status_writing_to(null, dir.file("absent.tif")), 0);
    ::close(null);
}

TEST(ExtractInChild, ExecutableThatCannotStart) {
    const Outcome outcome =
        extract_in_child("/x/a.txt", ReaderChild{"/nonexistent/quov", std::chrono::seconds(1)});
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).reason,
              "could not start the file reader: No such file or directory");
}

}  // namespace
}  // namespace quov
