/*
 * Checks what happens to a downloaded file, from the text of its quarantine mark to the choice
 * between opening it and revealing it in its folder. A start remembers the destination under its
 * URL; the finish takes that entry out again and acts on the path it was given or, without one, on
 * the remembered path. The fake opener records opened files, revealed files and warning dialogs,
 * and the tests compare those lists. The remembered entries outlive a single call, so several
 * tests also check that their number is back at 0.
 */
#include "shell/downloads.h"

#include "platform/fake/opener_fake.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quov {
namespace {

namespace fs = std::filesystem;

// The number is written in lower-case hex, padded to at least eight digits: 255 gives 000000ff.
// Negative values become 0, and a larger number keeps its extra digits rather than being cut, as
// the ten-digit case shows.
TEST(Downloads, QuarantineValue) {
    EXPECT_EQ(quarantine_value(255), "0081;000000ff;QUOV;");
    EXPECT_EQ(quarantine_value(0), "0081;00000000;QUOV;");
    EXPECT_EQ(quarantine_value(-5), "0081;00000000;QUOV;");
    EXPECT_EQ(quarantine_value(0x676a1b2c), "0081;676a1b2c;QUOV;");
    EXPECT_EQ(quarantine_value(0x1234567890), "0081;1234567890;QUOV;");
}

// The extension is compared without case and must match in full, so .doc does not pass as .docx. A
// name that is only "pdf" or ".pdf" does not count as a PDF.
TEST(Downloads, WhichFilesOpenDirectly) {
    for (std::string path : {"/d/a.docx", "/d/b.PPTX", "/d/c.xlsx", "/d/report.PDF"}) {
        EXPECT_TRUE(opens_directly(path)) << path;
    }
    for (std::string path : {"/d/notes.csv", "/d/README", "/d/a.doc", "/d/pdf", "/d/.pdf"}) {
        EXPECT_FALSE(opens_directly(path)) << path;
    }
}

// Works on real files, because the attribute and the canonical path can only be read from
// something that exists. LANGUAGE belongs to the whole process and one test changes it, so it is
// set again before each test.
class Finished : public ::testing::Test {
protected:
    void SetUp() override {
        fake_opener::reset();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("quov-downloads-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        ::setenv("LANGUAGE", "en_US", 1);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string file(const std::string& name) {
        std::string path = (folder_ / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path) << "x";
        return path;
    }

    fs::path folder_;
};

TEST_F(Finished, OpensOrRevealsAndMarks) {
    std::string pdf = file("report.PDF");
    std::string csv = file("notes.csv");
    on_download_started("https://www.quov.com/r", pdf);
    on_download_finished("https://www.quov.com/r", pdf, true);
    on_download_started("https://www.quov.com/n", csv);
    on_download_finished("https://www.quov.com/n", csv, true);
    EXPECT_EQ(fake_opener::snapshot().calls,
              (std::vector<std::string>{"file " + pdf, "reveal " + fs::canonical(csv).string()}));
    char value[64] = {};
    ssize_t size = ::getxattr(pdf.c_str(), "user.com.apple.quarantine", value, sizeof value);
    // Where the file system has no user attributes the test stops here as skipped, and the checks
    // below do not run.
    if (size < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
    ASSERT_GT(size, 0);
    // getxattr returns a length and adds no terminator, so the string is built from exactly that
    // many bytes.
    std::string written(value, size);
    EXPECT_EQ(written.substr(0, 5), "0081;");
    EXPECT_EQ(written.substr(written.size() - 6), ";QUOV;");
    EXPECT_EQ(remembered_download_count(), 0u);
}

// Two downloads share one URL and neither finish names a path, so only the order of the starts can
// tell them apart: the first finish takes a.csv, the second b.csv.
TEST_F(Finished, SameUrlWithoutPathsGivesDestinationsInStartOrder) {
    std::string first = file("a.csv");
    std::string second = file("b.csv");
    on_download_started("https://www.quov.com/export", first);
    on_download_started("https://www.quov.com/export", second);
    EXPECT_EQ(remembered_download_count(), 2u);
    on_download_finished("https://www.quov.com/export", std::nullopt, true);
    on_download_finished("https://www.quov.com/export", std::nullopt, true);
    EXPECT_EQ(fake_opener::snapshot().calls,
              (std::vector<std::string>{"reveal " + first, "reveal " + second}));
    EXPECT_EQ(remembered_download_count(), 0u);
}

// Covers the two endings that could leave an entry behind: a success that brings its own path, and
// a failure without one.
TEST_F(Finished, EntriesAreDroppedHoweverTheDownloadEnds) {
    on_download_started("https://www.quov.com/a", file("a.csv"));
    on_download_started("https://www.quov.com/b", file("b.csv"));
    on_download_finished("https://www.quov.com/a", (folder_ / "a.csv").string(), true);
    on_download_finished("https://www.quov.com/b", std::nullopt, false);
    EXPECT_EQ(remembered_download_count(), 0u);
}

TEST_F(Finished, FailureShowsTheWarningAndOpensNothing) {
    on_download_started("https://www.quov.com/f", file("f.pdf"));
    on_download_finished("https://www.quov.com/f", std::nullopt, false);
    ::setenv("LANGUAGE", "zh_CN", 1);
    // This URL was never started, yet its failure still warns. The text follows LANGUAGE as it
    // stands at that moment, so the second dialog is in Chinese.
    on_download_finished("https://www.quov.com/g", std::nullopt, false);
    auto seen = fake_opener::snapshot();
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(seen.dialogs,
              (std::vector<std::string>{
                  "warning Download failed | The file couldn't be saved. Please try again.",
                  "warning 下载失败 | 文件未能保存，请重试。"}));
}

TEST_F(Finished, NoPathKnownOpensNothing) {
    on_download_finished("https://www.quov.com/unknown", std::nullopt, true);
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());
}

TEST_F(Finished, OpenerFailureIsOnlyLogged) {
    fake_opener::fail_with("no application for this file");
    std::string docx = file("brief.docx");
    // No start is needed when the finish brings its own path.
    on_download_finished("https://www.quov.com/d", docx, true);
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());
}

}  // namespace
}  // namespace quov
