/*
 * Keeps the stored index of deal folders in step with the disk from two background threads joined
 * by channels. A watcher sends its folder's id to the debounce thread, which holds it until the
 * folder has been quiet long enough and then passes it to the worker; the worker scans the folder
 * and hands new files to a callback, by default the one that sends decks to review. Setup opens
 * the store and builds the channels before it starts the threads, and publishes the index before
 * any folder is watched or queued. The threads hold no pointer to the index, only channel ends and
 * shared objects, so they end when the senders are gone.
 */
#include "folders/index.h"
#include "readers/extract.h"

#include "base/log.h"
#include "base/paths.h"
#include "folders/reviews_state.h"
#include "readers/path_text.h"

#include <pthread.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace quov {

// The debounce thread outlives the index that started it, so its report is held apart: the
// index's drop clears it under the lock, after a report under way has returned.
struct QuietReport {
    // Held for the whole length of a report, not just while `call` is read, which is what makes
    // the drop wait. A callback must therefore not drop the index itself: it would lock this mutex
    // a second time on the same thread.
    std::mutex lock;
    QuietFoldersCallback call;
};

namespace {

constexpr char kFoldersTarget[] = "quov_desktop::folders";
constexpr char kIndexerTarget[] = "quov_desktop::folders::indexer";
constexpr char kOff[] = "deal folders are off: {}";
constexpr char kNoDataFolder[] = "no data folder for QUOV on this computer; deal folders are off";
constexpr char kCannotCreateDataFolder[] = "could not create the QUOV data folder: {}";
constexpr char kAlreadyRunning[] = "the deal folder index is already running";
constexpr char kWorkerStopped[] = "the deal folder worker has stopped";
constexpr char kCannotWatch[] = "cannot watch a deal folder for changes: {}";
constexpr char kChangeNotQueued[] = "deal folder change could not be queued";
constexpr char kScanFailed[] = "could not read a deal folder: {}";
constexpr char kNewFiles[] = "{} new file(s) in deal folder {}";
// One or two new decks are reviewed straight away; three or more lead to a single offer instead.
constexpr std::size_t kMostDecksReviewedAtOnce = 2;

// Set once by the start and neither cleared nor freed here afterwards, so a pointer read from it
// stays usable without a lock.
std::atomic<FolderIndex*> g_index{nullptr};

// The result is ignored: a name that cannot be set changes nothing in how the thread works.
void name_this_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// A folder that already exists is no error, and missing parents are created as well.
Result<void> create_data_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return {};
}

// All that the worker thread owns, moved into it as one piece. The store connection is the
// worker's own; commands open theirs through `folder_index`.
struct WorkerState {
    UnboundedReceiver<FolderId> queue;
    Store db;
    std::shared_ptr<ScanProgress> progress;
    NewFilesCallback on_new_files;
    Extractor extract;  // the reader child, read ahead, when empty
};

// Runs until the queue is closed. Each round blocks for one id, then takes whatever else is
// waiting without blocking.
void indexer_worker(WorkerState state) {
    name_this_thread(kWorkerThreadName);
    // Made once for the thread's lifetime and used by each scan that was given no `extract`.
    ReadsAhead children(program_reader_child());
    const ReadAhead ahead = read_ahead(children);
    for (;;) {
        auto first = state.queue.recv();
        if (!first) return;
        std::vector<FolderId> batch{*first};
        // Repeats are dropped: 5, 7, 5 in the queue become one scan of 5 and one of 7. An id that
        // arrives while the batch is being scanned stays queued for the next round, so a change
        // made during a scan leads to another scan.
        while (auto more = state.queue.try_recv()) {
            if (std::find(batch.begin(), batch.end(), *more) == batch.end()) batch.push_back(*more);
        }
        for (FolderId id : batch) {
            // Whatever one folder's scan runs into (memory, above all), the thread goes on with
            // the next folder: without it nothing would be indexed until the program restarts.
            try {
                auto found = state.extract
                                 ? scan_folder(state.db.get(), id, *state.progress, state.extract)
                                 : scan_folder(state.db.get(), id, *state.progress, ahead);
                if (!found) {
                    log_warn(kIndexerTarget, kScanFailed, found.error_text());
                } else if (!found->empty()) {
                    // Runs on this thread and inside the try, so an exception from the callback is
                    // logged like one from the scan, and the next folder waits until the callback
                    // returns.
                    state.on_new_files(id, *found);
                }
            } catch (const std::exception& e) {
                log_warn(kIndexerTarget, kScanFailed, e.what());
            }
            // Reached after success, failure and a caught exception alike, so a folder does not go
            // on showing progress once its scan is over.
            state.progress->remove(id);
        }
    }
}

void report_quiet(QuietReport& report, const std::vector<FolderId>& folders) {
    std::lock_guard guard(report.lock);
    if (report.call) report.call(folders);
}

// Sends a folder on once `quiet_time` has passed since its latest change. With 3000 ms, changes at
// 0 and 2000 ms give one scan, at the first look from 5000 ms on; `poll_wait` bounds how late that
// look can be while no other change arrives.
void debounce_changes(UnboundedReceiver<FolderId> changes, UnboundedSender<FolderId> worker,
                      std::chrono::milliseconds quiet_time, std::chrono::milliseconds poll_wait,
                      const std::shared_ptr<QuietReport>& report) {
    name_this_thread(kWatchThreadName);
    using Clock = std::chrono::steady_clock;
    // Holds just the folders waiting to go quiet. The steady clock keeps a change of the system
    // time from shortening or stretching the wait.
    std::map<FolderId, Clock::time_point> latest_change;
    for (;;) {
        FolderId id = 0;
        // With no folder waiting to go quiet there is nothing to look at until a change comes, so
        // an idle program does not wake twice a second for it.
        Received got = Received::Timeout;
        if (latest_change.empty()) {
            auto first = changes.recv();
            got = first ? Received::Value : Received::Closed;
            if (first) id = *first;
        } else {
            got = changes.recv_for(poll_wait, id);
        }
        switch (got) {
            case Received::Value:
                latest_change[id] = Clock::now();
                break;
            case Received::Timeout:
                break;
            case Received::Closed:
                // Folders still waiting are let go without a scan.
                return;
        }
        // The look follows a received change as well as a timeout, so steady changes in one folder
        // do not hold back another that has gone quiet.
        const auto now = Clock::now();
        std::vector<FolderId> quiet;
        for (auto it = latest_change.begin(); it != latest_change.end();) {
            if (now - it->second < quiet_time) {
                ++it;
                continue;
            }
            // The id is saved before the erase, which invalidates the iterator it is read from. A
            // failed send means that the worker is gone, and then this thread has no more use
            // either.
            quiet.push_back(it->first);
            it = latest_change.erase(it);
            if (!worker.send(quiet.back())) return;
        }
        if (!quiet.empty()) report_quiet(*report, quiet);
    }
}

// Nobody joins these threads, so a body must own or share whatever it touches.
void start_detached(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

}  // namespace

// The body runs before the members are destroyed, so the callback is already cleared when the
// index gives up its channel senders. An index without a `quiet_report` has nothing to clear.
FolderIndex::~FolderIndex() {
    if (!quiet_report) return;
    std::lock_guard guard(quiet_report->lock);
    quiet_report->call = nullptr;
}

const FolderIndex* running_folder_index() {
    // Acquire pairs with the exchange that publishes the index: a thread that sees the pointer
    // also sees the fields filled in before it.
    return g_index.load(std::memory_order_acquire);
}

Result<Store> folder_index() {
    const FolderIndex* index = running_folder_index();
    if (!index) return fail(kDealFoldersUnavailable);
    auto db = open_store(index->store_path);
    if (!db) return fail(fmt::format(kCouldNotOpenIndex, db.error_text()));
    return db;
}

// The steps that can fail the call come before the threads, so an error leaves nothing running. A
// thread that cannot be started is reported through `thread_failure` and still yields an index.
Result<std::unique_ptr<FolderIndex>> make_folder_index(const std::string& data_folder,
                                                       const FolderIndexOptions& options,
                                                       std::vector<Folder>* folders,
                                                       std::string* thread_failure) {
    if (auto created = create_data_folder(data_folder); !created) {
        return fail(fmt::format(kCannotCreateDataFolder, created.error_text()));
    }
    const std::string store_path = (std::filesystem::path(data_folder) / kStoreFileName).string();
    auto db = open_store(store_path);
    if (!db) return fail(fmt::format(kOff, fmt::format(kCouldNotOpenIndex, db.error_text())));
    auto listed = list_folders(db->get());
    if (!listed) return fail(fmt::format(kOff, listed.error_text()));
    if (folders) *folders = std::move(listed.value());

    auto [worker_send, worker_receive] = make_unbounded_channel<FolderId>();
    auto [watch_send, watch_receive] = make_unbounded_channel<FolderId>();
    auto index = std::make_unique<FolderIndex>();
    // The index keeps copies of the senders, and the local ones go when this function returns. The
    // debounce thread holds a worker sender too, so the worker's queue closes only after that
    // thread has ended.
    index->worker = worker_send;
    index->watch = watch_send;
    index->store_path = store_path;
    index->progress = std::make_shared<ScanProgress>();
    index->quiet_report = std::make_shared<QuietReport>();
    index->quiet_report->call = options.on_quiet;

    NewFilesCallback new_files = options.on_new_files;
    if (!new_files) {
        // Captures by value, since the callback runs on the worker thread long after `options` may
        // be gone.
        new_files = [store_path, reviews = options.reviews](FolderId id,
                                                            const std::vector<std::string>& files) {
            on_new_files(store_path, reviews, id, files);
        };
    }
    Extractor extract = options.extract;

    std::function<void(std::function<void()>)> start_thread = options.start_thread;
    if (!start_thread) start_thread = start_detached;
    WorkerState worker{std::move(worker_receive), std::move(db.value()), index->progress,
                       std::move(new_files), std::move(extract)};
    std::string failure;
    try {
        // std::function takes only copyable bodies, so the state travels behind a shared_ptr and
        // is moved out again inside the thread.
        start_thread([worker = std::make_shared<WorkerState>(std::move(worker))]() mutable {
            indexer_worker(std::move(*worker));
        });
        start_thread(
            [changes = std::make_shared<UnboundedReceiver<FolderId>>(std::move(watch_receive)),
             to_worker = index->worker, quiet = options.quiet_time, poll = options.poll_wait,
             report = index->quiet_report] {
                debounce_changes(std::move(*changes), to_worker, quiet, poll, report);
            });
    } catch (const std::system_error& e) {
        // If the first start throws, the second is not tried; if the second throws, the worker is
        // already running and waits on its queue.
        failure = e.what();
    }
    if (thread_failure) *thread_failure = failure;
    return index;
}

void start_folder_index(const FolderIndexOptions& options) {
    const auto folder = data_folder();
    start_folder_index_in(folder ? std::optional<std::string>(folder->string()) : std::nullopt,
                          options);
}

void start_folder_index_in(const std::optional<std::string>& data_folder,
                           const FolderIndexOptions& options) {
    if (!data_folder) {
        log_warn(kFoldersTarget, kNoDataFolder);
        return;
    }
    if (running_folder_index()) {
        log_warn(kFoldersTarget, kOff, kAlreadyRunning);
        return;
    }
    std::vector<Folder> folders;
    std::string thread_failure;
    auto made = make_folder_index(*data_folder, options, &folders, &thread_failure);
    if (!made) {
        log_warn(kFoldersTarget, "{}", made.error_text());
        return;
    }
    FolderIndex* expected = nullptr;
    FolderIndex* index = made->release();
    // Two starts can both pass the earlier check; the exchange lets one win. The loser deletes its
    // own index, which closes its channels and so ends its threads.
    if (!g_index.compare_exchange_strong(expected, index)) {
        delete index;
        log_warn(kFoldersTarget, kOff, kAlreadyRunning);
        return;
    }
    // Without its threads the index still serves the commands from the store; nothing is
    // watched or queued, since no one would take it.
    if (!thread_failure.empty()) {
        log_warn(kFoldersTarget, kOff, thread_failure);
        return;
    }
    for (const Folder& folder : folders) {
        // Watching comes before the scan: a change made between the two is then reported, where
        // the reverse order would leave a gap.
        watch_folder(*index, folder.id, folder.path);
        queue_scan(*index, folder.id);
    }
}

void queue_scan(const FolderIndex& index, FolderId id) {
    if (!index.worker.send(id)) log_warn(kIndexerTarget, kWorkerStopped);
}

void watch_folder(const FolderIndex& index, FolderId id, const std::string& path) {
    // Folders the scan passes over (.git, node_modules, ...) are not watched either.
    auto watcher = fswatch::watch_tree(
        path,
        [changes = index.watch, id] {
            if (!changes.send(id)) log_warn(kIndexerTarget, kChangeNotQueued);
        },
        [](const std::string& error) { log_warn(kIndexerTarget, kCannotWatch, error); },
        is_skipped_name);
    // A failed watch leaves a former watcher of this folder in place.
    if (!watcher) {
        log_warn(kIndexerTarget, kCannotWatch, watcher.error_text());
        return;
    }
    // Declared outside the locked block so that the old watcher is destroyed after the lock is
    // released, and its shutdown does not hold up others who need the map.
    std::unique_ptr<fswatch::Watcher> replaced;
    {
        std::lock_guard guard(index.watchers_lock);
        replaced = std::exchange(index.watchers[id], std::move(watcher.value()));
    }
}

void forget_folder(const FolderIndex& index, FolderId id) {
    std::unique_ptr<fswatch::Watcher> removed;
    {
        std::lock_guard guard(index.watchers_lock);
        auto found = index.watchers.find(id);
        if (found != index.watchers.end()) {
            removed = std::move(found->second);
            index.watchers.erase(found);
        }
    }
    // Reset by hand because the watcher would otherwise live until the function returns, past the
    // removal of the progress entry. An id already in a channel is not withdrawn.
    removed.reset();
    index.progress->remove(id);
}

std::vector<std::string> new_decks(const std::vector<std::string>& files,
                                   const std::string& folder_path) {
    // The prefix ends in exactly one slash: "/deals/acme//" becomes "/deals/acme/", which takes
    // "/deals/acme/a/x.pdf" as "a/x.pdf" and refuses "/deals/acme2/x.pdf". The root stays "/".
    std::string prefix = folder_path;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix != "/") prefix += '/';
    std::vector<std::string> decks;
    for (const auto& file : files) {
        if (!file.starts_with(prefix) || file.size() == prefix.size()) continue;
        std::string relative;
        for (const auto& part : std::filesystem::path(file.substr(prefix.size()))) {
            if (part.empty()) continue;
            if (!relative.empty()) relative += '/';
            relative += utf8_replacing_bytes(part.native());
        }
        if (is_deck(relative)) decks.push_back(std::move(relative));
    }
    return decks;
}

// Opens a connection of its own and looks the folder up afresh, since it may have been removed or
// its switch turned off during the scan. Each failed or empty lookup ends the hand-off quietly;
// the new files have been logged by then.
void on_new_files(const std::string& store_path, const DeckReviewHooks& reviews, FolderId id,
                  const std::vector<std::string>& files) {
    log_info(kFoldersTarget, kNewFiles, files.size(), id);
    auto db = open_store(store_path);
    if (!db) return;
    auto folder = folder_by_id(db->get(), id);
    if (!folder || !*folder) return;
    auto wanted = folder_auto_review(db->get(), id);
    if (!wanted || !*wanted) return;
    const auto decks = new_decks(files, (*folder)->path);
    if (decks.empty()) return;
    // Two decks give two calls of `start_review`; three give one `offer_review` with the count 3.
    // An empty hook is passed over.
    if (decks.size() <= kMostDecksReviewedAtOnce) {
        for (const auto& deck : decks) {
            if (reviews.start_review) reviews.start_review(id, deck);
        }
    } else if (reviews.offer_review) {
        reviews.offer_review((*folder)->name, decks.size());
    }
}

}  // namespace quov
