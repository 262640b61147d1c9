// The log line format and the 2,000,000-byte rule of the log file.
#include "base/log.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace quov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A file that can't be opened gives an empty string, so a missing log shows up as a failed
// comparison in the test. Binary mode keeps the bytes as they are on disk.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of the statement, so all the bytes are in the file
// before logging is started on it.
void fill(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
}

TEST(Log, LineFormatIsUtcZeroPadded) {
    struct Case {
        sys_seconds when;
        LogLevel level;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {sys_days{year{2024} / 5 / 1} + hours{13} + minutes{45} + seconds{2}, LogLevel::Info,
              "[2024-05-01][13:45:02][quov_desktop::api][INFO] hello world"},
             {sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59},
              LogLevel::Warn, "[2026-12-31][23:59:59][quov_desktop::api][WARN] hello world"},
             {sys_days{year{2025} / 1 / 9} + hours{0} + minutes{0} + seconds{7}, LogLevel::Error,
              "[2025-01-09][00:00:07][quov_desktop::api][ERROR] hello world"},
         }) {
        // The added 999 milliseconds must be cut off, not rounded: 13:45:02.999 still prints
        // 13:45:02, and rounding the second case up would carry 2026-12-31 23:59:59 into the next
        // year.
        EXPECT_EQ(format_log_line(c.when + milliseconds{999}, c.level, "quov_desktop::api",
                                  "hello world"),
                  c.line);
    }
}

class LogFileTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so logging is stopped while the folder still exists,
    // also after a failed ASSERT. Tests that stop logging in their own loop reach this as a second
    // call, which must therefore be harmless.
    void TearDown() override { stop_logging(); }
    testing_support::TempFolder folder;
    fs::path file() const { return folder.path() / "logs" / "quov-desktop.log"; }
};

TEST_F(LogFileTest, WritesLinesToTheFileInAFolderItCreates) {
    ASSERT_TRUE(start_logging(folder.path() / "logs"));
    log_info("quov_desktop::windows", "shown {}", 1);
    log_warn("quov_desktop::windows", "could not {}: {}", "hide the main window", "gone");
    // Read while logging is still on: a line has to be in the file once the call that logged it
    // returns.
    std::string text = read_file(file());
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_TRUE(first.ends_with("][quov_desktop::windows][INFO] shown 1")) << first;
    EXPECT_TRUE(
        second.ends_with("][quov_desktop::windows][WARN] could not hide the main window: gone"))
        << second;
    // The time of writing isn't known here, so the length is compared instead. It matches the
    // sample when the date and time take their full zero-padded width.
    EXPECT_EQ(first.size(),
              std::string("[2024-05-01][13:45:02][quov_desktop::windows][INFO] shown 1").size());
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST_F(LogFileTest, FileAtTheLimitWhenOpenedIsStartedAnew) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    // Opening alone applies the rule, before any line is written: 1,999,999 bytes are kept, while
    // a file already at 2,000,000 is cut to 0.
    for (const auto& c :
         std::vector<Case>{{1'999'999, true}, {2'000'000, false}, {2'500'000, false}}) {
        SCOPED_TRACE(c.existing);
        fs::create_directories(file().parent_path());
        fill(file(), c.existing);
        ASSERT_TRUE(start_logging(folder.path() / "logs"));
        EXPECT_EQ(fs::file_size(file()), c.kept ? c.existing : 0u);
        // Stopped before the next pass, so that fill() doesn't rewrite a file in use and the next
        // start meets the new size.
        stop_logging();
    }
}

TEST_F(LogFileTest, WriteThatWouldPassTheLimitBeginsANewFile) {
    const std::string message = "m";
    // The added one is the newline. The timestamp has a fixed width, so this length also holds for
    // the line logged later: 33 characters and the newline make 34. A file of 1,999,966 bytes then
    // ends at exactly 2,000,000, and one of 1,999,967 ends at 34.
    const std::size_t line =
        format_log_line(system_clock::now(), LogLevel::Info, "t", message).size() + 1;
    struct Case {
        std::size_t existing;
        std::size_t after;  // the file's size after one more line
    };
    for (const auto& c : std::vector<Case>{
             {2'000'000 - line, 2'000'000},  // lands exactly on the limit: kept
             {2'000'000 - line + 1, line},   // one byte past: deleted first
             {1'999'999, line},
         }) {
        SCOPED_TRACE(c.existing);
        fs::create_directories(file().parent_path());
        fill(file(), c.existing);
        ASSERT_TRUE(start_logging(folder.path() / "logs"));
        log_info("t", "{}", message);
        EXPECT_EQ(fs::file_size(file()), c.after);
        stop_logging();
    }
}

TEST_F(LogFileTest, OneOversizedLineStillGoesIntoAnEmptyFile) {
    ASSERT_TRUE(start_logging(folder.path() / "logs"));
    // This message is over the limit by itself. A new file would not make it fit, so it goes whole
    // into the empty one. The next line finds the file past the limit and starts it anew, leaving
    // 37 bytes.
    log_info("t", "{}", std::string(2'100'000, 'y'));
    EXPECT_GT(fs::file_size(file()), 2'100'000u);
    log_info("t", "next");
    EXPECT_TRUE(read_file(file()).ends_with("[t][INFO] next\n"));
    EXPECT_LT(fs::file_size(file()), 100u);
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole) {
    ASSERT_TRUE(start_logging(folder.path() / "logs"));
    std::vector<std::thread> threads;
    // Four threads with 200 lines each give the 800 counted below. At 64 bytes or fewer a line
    // they stay near 51,000 bytes, far from the limit, so no line is lost to a new file.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) log_info("quov_desktop::t", "thread {} line {}", t, i);
        });
    for (auto& th : threads) th.join();
    std::istringstream lines(read_file(file()));
    std::string l;
    int count = 0;
    // Two lines run together would lower the count, and a line broken into by another would miss
    // the expected middle part.
    while (std::getline(lines, l)) {
        ++count;
        EXPECT_NE(l.find("][quov_desktop::t][INFO] thread "), std::string::npos) << l;
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace quov
