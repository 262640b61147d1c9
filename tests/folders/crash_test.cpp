// A scan killed at a random moment leaves a sound store that the next scan completes. The scan
// runs in a real child process: this test executable started again with a filter that picks the
// child's part, which the environment tells where to work.
#include "folders/scan.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

extern char** environ;

namespace quov {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_file;

constexpr char kStoreVar[] = "QUOV_CRASH_TEST_STORE";
constexpr char kFolderVar[] = "QUOV_CRASH_TEST_FOLDER";
constexpr int kFiles = 30;

// Many passages per file, so that a kill often lands inside a file's transaction.
Outcome many_passages(const std::string& path) {
    std::vector<Section> sections;
    for (std::uint32_t page = 1; page <= 40; ++page) {
        std::string text;
        for (int line = 0; line < 30; ++line) {
            text += fs::path(path).stem().string() + " page " + std::to_string(page) + " line " +
                    std::to_string(line) + " about the phase two readout and its endpoints\n";
        }
        sections.push_back({Unit::Page, page, std::nullopt, text});
    }
    return OutcomeRead{std::move(sections)};
}

std::int64_t scalar(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.ok() && *stmt->step()) << sql;
    return *stmt->int64(0);
}

void expect_sound_store(sqlite3* db) {
    auto check = Statement::prepare(db, "PRAGMA integrity_check");
    ASSERT_TRUE(*check->step());
    EXPECT_EQ(*check->text(0), "ok");
    EXPECT_TRUE(
        exec_sql(db, "INSERT INTO passages_fts (passages_fts, rank) VALUES ('integrity-check', 0)")
            .ok());
    EXPECT_EQ(
        scalar(
            db,
            "SELECT count(*) FROM (SELECT rowid FROM passages_fts EXCEPT SELECT id FROM passages)"),
        0);
    EXPECT_EQ(
        scalar(
            db,
            "SELECT count(*) FROM (SELECT id FROM passages EXCEPT SELECT rowid FROM passages_fts)"),
        0);
    EXPECT_EQ(scalar(db,
                     "SELECT count(*) FROM files WHERE passages != "
                     "(SELECT count(*) FROM passages WHERE passages.file_id = files.id)"),
              0);
}

TEST(CrashChild, ScanUntilKilled) {
    const char* store_path = std::getenv(kStoreVar);
    const char* folder = std::getenv(kFolderVar);
    if (!store_path || !folder) GTEST_SKIP() << "runs only as the child of ScanCrash";
    auto db = open_store(store_path);
    ASSERT_TRUE(db.ok());
    auto row = add_folder_row(db->get(), folder);
    ASSERT_TRUE(row.ok());
    ScanProgress progress;
    // A pause per file keeps the scan going long enough for the kill to land inside it, at a
    // random point of reading or of storing a file.
    (void)scan_folder(db->get(), row->id, progress, [](const std::string& path) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return many_passages(path);
    });
    std::this_thread::sleep_for(std::chrono::seconds(30));  // the parent kills before this ends
}

TEST(ScanCrash, KilledScanLeavesASoundStoreThatTheNextScanCompletes) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempFolder work;
        const fs::path deal = work / "deal";
        for (int i = 0; i < kFiles; ++i)
            write_file(deal / ("doc" + std::to_string(i) + ".txt"), "x");
        const std::string store_path = (work / "s.sqlite3").string();

        const std::string store_env = std::string(kStoreVar) + "=" + store_path;
        const std::string folder_env = std::string(kFolderVar) + "=" + deal.string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(const_cast<char*>(store_env.c_str()));
        env.push_back(const_cast<char*>(folder_env.c_str()));
        env.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=CrashChild.ScanUntilKilled";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

        // Kill once a few files are in, at a random moment.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const int wanted = 1 + static_cast<int>(random() % 6);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto peek = open_store(store_path);
            if (peek && scalar(peek->get(), "SELECT count(*) FROM files") >= wanted) break;
            ASSERT_LT(std::chrono::steady_clock::now(), give_up)
                << "the child scan did not progress";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto db = open_store(store_path);
        ASSERT_TRUE(db.ok()) << db.error_text();
        expect_sound_store(db->get());
        EXPECT_LT(scalar(db->get(), "SELECT count(*) FROM files"), kFiles);

        ScanProgress progress;
        auto rescan = scan_folder(db->get(), scalar(db->get(), "SELECT id FROM folders"), progress,
                                  many_passages);
        ASSERT_TRUE(rescan.ok()) << rescan.error_text();
        EXPECT_EQ(scalar(db->get(), "SELECT count(*) FROM files WHERE status = 'read'"), kFiles);
        EXPECT_EQ(scalar(db->get(), "SELECT first_scan_done FROM folders"), 1);
        expect_sound_store(db->get());
    }
}

}  // namespace
}  // namespace quov
