// The file-reader switch, and the child's output step run as the real executable.
#include "core/startup.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment.
extern char** environ;

namespace quov {
namespace {

// Builds an argument array as main receives it. The strings are taken by value because argv needs
// writable characters, and the pointers hold only while args lives. The closing nullptr is not
// part of the count passed to check.
int call_with(std::vector<std::string> args, bool (*check)(int, char**)) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return check(int(args.size()), argv.data());
}

TEST(Startup, FileReaderSwitchTable) {
    struct Case {
        std::vector<std::string> args;
        bool reader;
    };
    // The switch must be the first argument after the program name, match exactly and be followed
    // by another argument. That argument is not judged: an empty one still makes three arguments
    // and counts, as do bytes that are not UTF-8, while two arguments are too few. Anything
    // further is ignored.
    for (const auto& c : std::vector<Case>{
             {{"quov-desktop", "--quov-extract", "/tmp/a.pdf"}, true},
             {{"quov-desktop", "--quov-extract", "/tmp/a.pdf", "more", "args"}, true},
             {{"quov-desktop", "--quov-extract", "/tmp/\xff\xfe.pdf"}, true},
             {{"quov-desktop", "--quov-extract", ""}, true},
             {{"quov-desktop", "--quov-extract"}, false},
             {{"quov-desktop"}, false},
             {{"quov-desktop", "x", "--quov-extract", "/tmp/a.pdf"}, false},
             {{"quov-desktop", "--QUOV-EXTRACT", "/tmp/a.pdf"}, false},
             {{"quov-desktop", "--quov-extract=/tmp/a.pdf", "/tmp/a.pdf"}, false},
             {{"quov-desktop", "--quov-extrac", "/tmp/a.pdf"}, false},
             {{"quov-desktop", "--quov-extract ", "/tmp/a.pdf"}, false},
             {{"quov-desktop", "--quov-extract\xff", "/tmp/a.pdf"}, false},
             {{"quov-desktop", "--background", "--quov-extract", "/tmp/a.pdf"}, false},
         }) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(call_with(c.args, is_file_reader_call), c.reader) << shown;
    }
}

TEST(Startup, BackgroundFlagAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool background;
    };
    // The flag must match as a whole and in case, but its place is free; even the first slot,
    // normally the program name, counts.
    for (const auto& c : std::vector<Case>{
             {{"quov-desktop", "--background"}, true},
             {{"quov-desktop", "a", "b", "--background"}, true},
             {{"--background"}, true},
             {{"quov-desktop"}, false},
             {{"quov-desktop", "--Background"}, false},
             {{"quov-desktop", "--background=1"}, false},
             {{"quov-desktop", "-background"}, false},
         }) {
        EXPECT_EQ(call_with(c.args, has_background_flag), c.background) << c.args.back();
    }
}

// Holds the raw waitpid status, to be taken apart with the W macros. The -1 stays when the pipe or
// the start fails; on Linux WIFEXITED is false for it, so the tests stop at that check.
struct ChildRun {
    int status = -1;
    std::string out;
};

// Runs the executable as the file reader; with `close_reader` the pipe's reading end is gone
// before the child writes.
ChildRun run_reader(const std::string& path, bool close_reader) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    if (close_reader) ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The writing end becomes the child's standard output, and the original descriptors are then
    // closed in the child. With close_reader the reading end is already closed in the parent, so
    // no close is queued for it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!close_reader) posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string exe = QUOV_EXECUTABLE;
    std::vector<char*> argv{exe.data(), const_cast<char*>("--quov-extract"),
                            const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ChildRun run;
    // The parent has closed its own writing end by now; otherwise read would never report the end
    // and the loop would hang. Reading comes before waitpid because a child with more output than
    // the pipe holds would block while the parent waited for it.
    if (!close_reader) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, size_t(n));
        ::close(fds[0]);
    }
    // Checked only after the descriptors are closed. It must return before waitpid, since there is
    // no child to wait for.
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << exe;
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = status;
    return run;
}

TEST(Startup, ReaderChildWritesCompactJsonWithoutLineEnd) {
    testing_support::TempFolder folder;
    auto file = folder.path() / "notes.txt";
    std::ofstream(file) << "hello\nworld\n";
    // The missing file is expected to behave the same way: exit code 0 and valid JSON.
    for (const auto& path : {file.string(), (folder.path() / "missing.pdf").string()}) {
        SCOPED_TRACE(path);
        auto run = run_reader(path, false);
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        ASSERT_FALSE(run.out.empty());
        EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out;
        // ordered_json keeps the keys in the order read, where the plain json type would sort
        // them, so parsing and dumping gives back the same text only if it had no extra blanks or
        // line end.
        EXPECT_EQ(run.out, nlohmann::ordered_json::parse(run.out).dump()) << "compact, no line end";
    }
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The child
// must instead see the write fail and exit with code 1.
TEST(Startup, ReaderChildExitsOneWhenItsOutputIsGone) {
    testing_support::TempFolder folder;
    auto file = folder.path() / "notes.txt";
    std::ofstream(file) << "hello";
    auto run = run_reader(file.string(), true);
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal: " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
}

}  // namespace
}  // namespace quov
