#include "folders/index.h"
#include "platform/fswatch.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace quov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempFolder;
using testing_support::write_file;

// Counts change reports and lets the test wait for the next one.
class EventCounter {
public:
    fswatch::EventHandler handler() {
        return [this] {
            std::lock_guard guard(lock_);
            ++count_;
            changed_.notify_all();
        };
    }
    void reset() {
        std::lock_guard guard(lock_);
        count_ = 0;
    }
    bool wait_for_event(std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return count_ > 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The tree is armed on the watching thread shortly after watch_tree returns: touches a file in
// the root until the watcher reports it, so a test starts once it is watched.
// Forgets what was reported once the watcher has been quiet for a while: the events of one
// change can reach it in more than one read, the later ones after a busy moment.
void settle(EventCounter& events) {
    do {
        events.reset();
    } while (events.wait_for_event(200ms));
}

void wait_until_watching(const fs::path& root, EventCounter& events) {
    for (int i = 0; i < 100; ++i) {
        write_file(root / ".probe", std::to_string(i));
        if (events.wait_for_event(100ms)) break;
    }
    fs::remove(root / ".probe");
    std::this_thread::sleep_for(50ms);
    events.reset();
}

TEST(Watcher, ReportsChangesAnywhereInTheTree) {
    TempFolder root;
    write_file(root / "old/deep/keep.txt", "x");
    EventCounter events;
    auto watcher = fswatch::watch_tree(root.str(), events.handler());
    ASSERT_TRUE(watcher.ok()) << watcher.error_text();
    wait_until_watching(root.path(), events);

    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"create a file", [&] { write_file(root / "a.txt", "one"); }},
        {"change a file", [&] { std::ofstream(root / "a.txt", std::ios::app) << "two"; }},
        {"rename a file", [&] { fs::rename(root / "a.txt", root / "b.txt"); }},
        {"delete a file", [&] { fs::remove(root / "b.txt"); }},
        {"change a file in a folder present at the start",
         [&] { write_file(root / "old/deep/keep.txt", "y"); }},
        {"create a sub-folder", [&] { fs::create_directories(root / "new/inner"); }},
        {"create a file in the new sub-folder", [&] { write_file(root / "new/inner/c.txt", "c"); }},
        {"rename a sub-folder", [&] { fs::rename(root / "new", root / "moved"); }},
        {"change a file in the renamed sub-folder",
         [&] { write_file(root / "moved/inner/c.txt", "d"); }},
        {"delete a sub-folder", [&] { fs::remove_all(root / "moved"); }},
    };
    for (const auto& step : steps) {
        // A folder created just before is watched from its own event on; let that settle.
        std::this_thread::sleep_for(50ms);
        events.reset();
        step.change();
        EXPECT_TRUE(events.wait_for_event()) << step.what;
    }
}

TEST(Watcher, FolderMovedInFromOutsideIsWatched) {
    TempFolder root, outside;
    write_file(outside / "incoming/sub/a.txt", "a");
    EventCounter events;
    auto watcher = fswatch::watch_tree(root.str(), events.handler());
    ASSERT_TRUE(watcher.ok());
    wait_until_watching(root.path(), events);
    fs::rename(outside / "incoming", root / "incoming");
    ASSERT_TRUE(events.wait_for_event());
    std::this_thread::sleep_for(50ms);
    events.reset();
    write_file(root / "incoming/sub/b.txt", "b");
    EXPECT_TRUE(events.wait_for_event());
}

// Collects the reasons a tree cannot be watched.
class ErrorLog {
public:
    fswatch::ErrorHandler handler() {
        return [this](const std::string& error) {
            std::lock_guard guard(lock_);
            errors_.push_back(error);
            changed_.notify_all();
        };
    }
    std::optional<std::string> wait_for_error(std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, limit, [&] { return !errors_.empty(); })) return std::nullopt;
        return errors_.back();
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return errors_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> errors_;
};

TEST(Watcher, StopsWhenDroppedAndReportsWhatIsNoFolder) {
    TempFolder root;
    EventCounter events;
    auto watcher = fswatch::watch_tree(root.str(), events.handler());
    ASSERT_TRUE(watcher.ok());
    wait_until_watching(root.path(), events);
    watcher = fail("dropped");
    write_file(root / "after.txt", "x");
    EXPECT_FALSE(events.wait_for_event(200ms));

    write_file(root / "file.txt", "x");
    for (const fs::path& path : {root / "missing", root / "file.txt"}) {
        ErrorLog errors;
        auto refused = fswatch::watch_tree(path.string(), events.handler(), errors.handler());
        ASSERT_TRUE(refused.ok());
        auto error = errors.wait_for_error();
        ASSERT_TRUE(error) << path;
        EXPECT_NE(error->find(path.string()), std::string::npos) << *error;
    }
}

// Every tree shares one inotify instance, whose number per user is small and shared with the
// whole desktop; and the trees are walked on the watching thread, not the caller's.
TEST(Watcher, ManyTreesShareOneInstanceAndAreWalkedOffTheCallersThread) {
    auto inotify_instances = [] {
        int n = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code e;
            if (fs::read_symlink(fd.path(), e).string() == "anon_inode:inotify") ++n;
        }
        return n;
    };
    TempFolder base;
    std::mutex walked_lock;
    std::set<std::thread::id> walked_on;
    auto skip = [&](std::string_view name) {
        std::lock_guard guard(walked_lock);
        walked_on.insert(std::this_thread::get_id());
        return name == "skipped";
    };
    EventCounter events;
    std::vector<std::unique_ptr<fswatch::Watcher>> watchers;
    for (int i = 0; i < 200; ++i) {
        const fs::path tree = base / std::to_string(i);
        fs::create_directories(tree / "sub");
        fs::create_directories(tree / "skipped");
        auto watcher = fswatch::watch_tree(tree.string(), events.handler(), {}, skip);
        ASSERT_TRUE(watcher.ok()) << i << ": " << watcher.error_text();
        watchers.push_back(std::move(watcher.value()));
    }
    EXPECT_LE(inotify_instances(), 1);
    wait_until_watching(base / "199", events);  // armed in order: the last one last
    write_file(base / "199/sub/a.txt", "a");
    EXPECT_TRUE(events.wait_for_event());
    settle(events);
    write_file(base / "0/skipped/b.txt", "b");  // a folder passed over is not watched
    EXPECT_FALSE(events.wait_for_event(300ms));
    std::lock_guard guard(walked_lock);
    ASSERT_FALSE(walked_on.empty());
    EXPECT_EQ(walked_on.count(std::this_thread::get_id()), 0u);
}

// A root that goes (a drive ejected, the folder deleted) is reported, looked for again, and
// watched again once it is back, with a change reported so the folder is rescanned.
TEST(Watcher, RootThatGoesIsWatchedAgainWhenItIsBack) {
    fswatch::set_recheck_interval(100ms);
    TempFolder base;
    const fs::path root = base / "deal";
    write_file(root / "inner/a.txt", "a");
    EventCounter events;
    ErrorLog errors;
    auto watcher = fswatch::watch_tree(root.string(), events.handler(), errors.handler());
    ASSERT_TRUE(watcher.ok());
    wait_until_watching(root, events);

    fs::remove_all(root);
    auto gone = errors.wait_for_error();
    ASSERT_TRUE(gone);
    EXPECT_NE(gone->find(root.string()), std::string::npos) << *gone;
    std::this_thread::sleep_for(300ms);  // looked for a few times meanwhile, reported once
    EXPECT_EQ(errors.count(), 1u);

    events.reset();
    write_file(root / "inner/b.txt", "b");
    EXPECT_TRUE(events.wait_for_event()) << "the root's return was not reported";
    std::this_thread::sleep_for(300ms);
    events.reset();
    write_file(root / "inner/c.txt", "c");
    EXPECT_TRUE(events.wait_for_event()) << "the root is not watched again";
    fswatch::set_recheck_interval(60s);
}

// ---- the index threads ----

// What the index's threads report. Every callback holds it, so a thread still at work when a test
// ends (the index does not wait for its threads) never reaches a recorder that is gone.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<FolderId, std::vector<std::string>>> new_files;
    std::vector<std::string> read;
    std::vector<FolderId> quiet;  // as the debouncer queued them
    std::chrono::milliseconds quiet_time = 300ms;

    // How often `id` went quiet, and how often its scan found new files; with the lock held.
    std::size_t quiet_count(FolderId id) const {
        return static_cast<std::size_t>(std::count(quiet.begin(), quiet.end(), id));
    }
    std::size_t new_files_count(FolderId id) const {
        return static_cast<std::size_t>(
            std::count_if(new_files.begin(), new_files.end(),
                          [&](const auto& files) { return files.first == id; }));
    }
    template <typename Pred>
    bool wait(Pred pred, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return pred(); });
    }
};

FolderIndexOptions recording(const std::shared_ptr<Recorder>& recorder) {
    FolderIndexOptions o;
    o.quiet_time = recorder->quiet_time;
    o.poll_wait = 50ms;
    o.extract = [recorder](const std::string& path) -> Outcome {
        {
            std::lock_guard guard(recorder->lock);
            recorder->read.push_back(path);
        }
        recorder->changed.notify_all();
        return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, "text of " + path}}};
    };
    o.on_new_files = [recorder](FolderId id, const std::vector<std::string>& files) {
        {
            std::lock_guard guard(recorder->lock);
            recorder->new_files.push_back({id, files});
        }
        recorder->changed.notify_all();
    };
    o.on_quiet = [recorder](const std::vector<FolderId>& folders) {
        {
            std::lock_guard guard(recorder->lock);
            recorder->quiet.insert(recorder->quiet.end(), folders.begin(), folders.end());
        }
        recorder->changed.notify_all();
    };
    return o;
}

class Index : public ::testing::Test {
protected:
    void SetUp() override { start_index("data"); }
    // Drops the running index, if any, first: its quiet reports end with it.
    void start_index(const std::string& data_name) {
        index.reset();
        auto made = make_folder_index((data / data_name).string(), recording(recorder));
        ASSERT_TRUE(made.ok()) << made.error_text();
        index = std::move(made.value());
    }
    FolderId add(const fs::path& folder) {
        auto db = open_store(index->store_path);
        auto row = add_folder_row(db->get(), folder.string());
        EXPECT_TRUE(row.ok());
        return row->id;
    }
    bool first_scan_done(FolderId id) {
        auto db = open_store(index->store_path);
        auto q = Statement::prepare(db->get(), "SELECT first_scan_done FROM folders WHERE id = ?1");
        q->bind(1, id);
        return *q->step() && *q->boolean(0);
    }
    bool wait_first_scan(FolderId id) {
        for (int i = 0; i < 250 && !first_scan_done(id); ++i) std::this_thread::sleep_for(20ms);
        return first_scan_done(id);
    }
    // A folder watched and scanned, added after every other, for `after_everything` to change.
    void add_marker() {
        marker_id = add(marker.path());
        watch_folder(*index, marker_id, marker.str());
        queue_scan(*index, marker_id);
        ASSERT_TRUE(wait_first_scan(marker_id));
        // Trees are armed on the watching thread in the order asked for: once a tree watched after
        // the marker reports a change, the marker is armed too, and nothing was written into it.
        TempFolder probe;
        EventCounter events;
        auto watcher = fswatch::watch_tree(probe.str(), events.handler());
        ASSERT_TRUE(watcher.ok()) << watcher.error_text();
        wait_until_watching(probe.path(), events);
    }
    // Waits until every change made before has been seen and its scan, if any, is over. All trees
    // are read from one queue of events on one thread, so the marker's change comes after those
    // of every earlier change; once its quiet time has passed, so has theirs and the debouncer has
    // queued the scans they call for, the marker's last (folders that go quiet together are queued
    // in the order of their ids); once the marker's scan reports its new file, theirs are over.
    // The file is moved in, which is one event: no part of this change reaches the debouncer later
    // and passes for the next one's.
    bool after_everything() {
        std::size_t quiet_before = 0;
        std::size_t reports_before = 0;
        {
            std::lock_guard guard(recorder->lock);
            quiet_before = recorder->quiet_count(marker_id);
            reports_before = recorder->new_files_count(marker_id);
        }
        const fs::path staged = data / "marker.txt";
        write_file(staged, "after everything");
        fs::rename(staged, marker / ("after" + std::to_string(++marker_files) + ".txt"));
        return recorder->wait([&] { return recorder->quiet_count(marker_id) > quiet_before; },
                              15s) &&
               recorder->wait(
                   [&] { return recorder->new_files_count(marker_id) > reports_before; }, 15s);
    }

    TempFolder data;
    TempFolder deal;
    TempFolder marker;
    FolderId marker_id = 0;
    int marker_files = 0;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<FolderIndex> index;  // dropped first: no quiet report follows
};

TEST_F(Index, OneDebouncedScanFollowsABurst) {
    // A quiet time well above the burst's gaps, so that a loaded machine's late wake-ups do not
    // split the burst.
    recorder->quiet_time = 1500ms;
    start_index("data-slow");
    write_file(deal / "existing.txt", "x");
    const FolderId id = add(deal.path());
    watch_folder(*index, id, deal.str());
    queue_scan(*index, id);
    ASSERT_TRUE(wait_first_scan(id));
    add_marker();
    {
        std::lock_guard guard(recorder->lock);
        ASSERT_TRUE(recorder->new_files.empty());  // what was there when it was added is not new
    }

    std::set<std::string> written;
    // Taken before the last write began, so that no event of it can come earlier.
    std::chrono::steady_clock::time_point last_write;
    for (int i = 0; i < 30; ++i) {  // a burst longer than the quiet time, changes 60 ms apart
        std::this_thread::sleep_for(60ms);
        last_write = std::chrono::steady_clock::now();
        write_file(deal / ("burst" + std::to_string(i) + ".pdf"), "deck");
        written.insert((deal / ("burst" + std::to_string(i) + ".pdf")).string());
    }
    ASSERT_TRUE(recorder->wait([&] { return recorder->new_files_count(id) > 0; }, 15s));
    const auto scanned_at = std::chrono::steady_clock::now();
    EXPECT_GE(scanned_at - last_write, recorder->quiet_time);  // not before it was quiet
    ASSERT_TRUE(after_everything());                           // no second scan follows
    std::lock_guard guard(recorder->lock);
    EXPECT_EQ(recorder->quiet_count(id), 1u);
    ASSERT_EQ(recorder->new_files_count(id), 1u);
    const auto& reported = *std::find_if(recorder->new_files.begin(), recorder->new_files.end(),
                                         [&](const auto& files) { return files.first == id; });
    EXPECT_EQ(std::set<std::string>(reported.second.begin(), reported.second.end()), written);
    EXPECT_FALSE(index->progress->get(id).has_value());  // removed once the scan ended
}

TEST_F(Index, FailingScanIsPassedOverAndTheNextFolderScanned) {
    TempFolder second;
    write_file(deal / "a.txt", "a");
    write_file(second / "b.txt", "b");
    const FolderId broken = add(deal.path());
    const FolderId fine = add(second.path());
    {
        auto db = open_store(index->store_path);
        ASSERT_TRUE(
            exec_sql(db->get(),
                     ("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.folder_id = " +
                      std::to_string(broken) + " BEGIN SELECT RAISE(ABORT, 'no room'); END;")
                         .c_str())
                .ok());
    }
    queue_scan(*index, broken);
    queue_scan(*index, fine);
    queue_scan(*index, broken);
    ASSERT_TRUE(wait_first_scan(fine));
    EXPECT_FALSE(first_scan_done(broken));
    EXPECT_FALSE(index->progress->get(broken).has_value());
}

TEST_F(Index, RemovedFolderIsNoLongerWatched) {
    const FolderId id = add(deal.path());
    watch_folder(*index, id, deal.str());
    queue_scan(*index, id);
    ASSERT_TRUE(wait_first_scan(id));
    add_marker();
    forget_folder(*index, id);
    write_file(deal / "late.pdf", "x");
    ASSERT_TRUE(after_everything());
    std::lock_guard guard(recorder->lock);
    EXPECT_EQ(recorder->quiet_count(id), 0u);
    for (const std::string& path : recorder->read)
        EXPECT_FALSE(path.starts_with(deal.str() + "/")) << path;
}

TEST(NewDecks, RelativeDeckPathsOnly) {
    const std::vector<std::string> files = {"/deals/Acme/2024/Deck.PDF", "/deals/Acme/model.xlsx",
                                            "/deals/Acme/pitch.pptm", "/elsewhere/x.pdf",
                                            "/deals/Acme/noext"};
    EXPECT_EQ(new_decks(files, "/deals/Acme"),
              (std::vector<std::string>{"2024/Deck.PDF", "pitch.pptm"}));
    EXPECT_EQ(new_decks(files, "/deals/Acme/"),
              (std::vector<std::string>{"2024/Deck.PDF", "pitch.pptm"}));
}

TEST(NewFiles, DecksGoToReviewOrToAnOffer) {
    TempFolder data;
    auto db = open_store((data / "s.sqlite3").string());
    auto folder = add_folder_row(db->get(), "/deals/Acme");
    std::vector<std::string> reviewed;
    std::vector<std::pair<std::string, std::size_t>> offered;
    DeckReviewHooks hooks{[&](FolderId, const std::string& deck) { reviewed.push_back(deck); },
                          [&](const std::string& name, std::size_t n) {
                              offered.push_back({name, n});
                          }};
    const std::string store_path = (data / "s.sqlite3").string();

    on_new_files(store_path, hooks, folder->id,
                 {"/deals/Acme/2024/Deck.PDF", "/deals/Acme/m.xlsx"});
    EXPECT_EQ(reviewed, std::vector<std::string>{"2024/Deck.PDF"});
    on_new_files(store_path, hooks, folder->id,
                 {"/deals/Acme/a.pdf", "/deals/Acme/b.pptx", "/deals/Acme/c.pdf"});
    EXPECT_EQ(reviewed.size(), 1u);
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::size_t>>{{"Acme", 3}}));

    ASSERT_TRUE(exec_sql(db->get(), "UPDATE folders SET auto_review = 0").ok());
    on_new_files(store_path, hooks, folder->id, {"/deals/Acme/d.pdf"});
    on_new_files(store_path, hooks, 999, {"/deals/Acme/d.pdf"});
    EXPECT_EQ(reviewed.size(), 1u);
    EXPECT_EQ(offered.size(), 1u);
}

TEST(FolderIndexHandle, OffWhenNotStarted) {
    auto db = folder_index();
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error_text(), "deal folders are not available");
}

TEST(IndexStart, OffWithoutADataFolderOrStore) {
    start_folder_index_in(std::nullopt, {});
    EXPECT_EQ(running_folder_index(), nullptr);
    TempFolder data;
    write_file(data / "not-a-folder", "x");
    start_folder_index_in((data / "not-a-folder").string(), {});
    EXPECT_EQ(running_folder_index(), nullptr);
    auto db = folder_index();
    EXPECT_EQ(db.error_text(), "deal folders are not available");
}

TEST(IndexStart, ThreadThatCannotStartLeavesTheStoreToCommands) {
    TempFolder data;
    TempFolder deal;
    {
        auto db = open_store((data / kStoreFileName).string());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(add_folder_row(db->get(), deal.str()).ok());
    }
    FolderIndexOptions options;
    options.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    start_folder_index_in(data.str(), options);
    ASSERT_NE(running_folder_index(), nullptr);
    auto db = folder_index();
    ASSERT_TRUE(db.ok()) << db.error_text();
    auto folders = list_folders(db->get());
    ASSERT_TRUE(folders.ok());
    EXPECT_EQ(folders->size(), 1u);
}

}  // namespace
}  // namespace quov
