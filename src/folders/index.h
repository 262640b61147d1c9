// The running deal-folder index: the one process-wide FolderIndex, the worker thread that scans
// queued folders, the debounce thread that turns bursts of change events into one scan per folder,
// the recursive watcher of each folder, and the hand-off of new decks to review.
#pragma once

#include "base/channel.h"
#include "folders/records.h"
#include "folders/scan.h"
#include "platform/fswatch.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quov {

inline constexpr char kWorkerThreadName[] = "deal-folders";
// Linux keeps 15 bytes of a thread's name; "deal-folders-watch" would be cut off.
inline constexpr char kWatchThreadName[] = "deal-fold-watch";

// Where new decks go: a first-look review of one deck, or an offer to review several.
struct DeckReviewHooks {
    std::function<void(FolderId folder, const std::string& deck_rel_path)> start_review;
    std::function<void(const std::string& folder_name, std::size_t decks)> offer_review;
};

using NewFilesCallback =
    std::function<void(FolderId folder, const std::vector<std::string>& files)>;
using QuietFoldersCallback = std::function<void(const std::vector<FolderId>& folders)>;

struct FolderIndexOptions {
    Extractor extract;  // the reader child when empty
    std::chrono::milliseconds quiet_time{3000};
    std::chrono::milliseconds poll_wait{500};
    DeckReviewHooks reviews;
    NewFilesCallback on_new_files;  // `on_new_files` with `reviews` when empty
    // Told on the debounce thread, at each look that finds folders gone quiet, which they are, once
    // their scans are queued: a test learns when a quiet time has passed without waiting it out.
    // Never told once the index has been dropped.
    QuietFoldersCallback on_quiet;
    // Starts a detached thread running the body; a std::thread when empty. It throws
    // std::system_error when the thread cannot be started (tests stand in for that).
    std::function<void(std::function<void()> body)> start_thread;
};

struct QuietReport;

struct FolderIndex {
    ~FolderIndex();  // once it has returned, `on_quiet` is not told again
    UnboundedSender<FolderId> worker;
    UnboundedSender<FolderId> watch;
    std::string store_path;
    std::shared_ptr<ScanProgress> progress;
    mutable std::mutex watchers_lock;
    mutable std::map<FolderId, std::unique_ptr<fswatch::Watcher>> watchers;
    std::shared_ptr<QuietReport> quiet_report;
};

// The index of this process, or null while deal folders are off.
const FolderIndex* running_folder_index();

// Opens a fresh store connection for one command or task; "deal folders are not available" while
// the index is off.
Result<Store> folder_index();

// The deal-folder start of the setup sequence: never fails the setup, logs why when it is off.
void start_folder_index(const FolderIndexOptions& options = {});
// The same with the data folder given (none: it could not be resolved).
void start_folder_index_in(const std::optional<std::string>& data_folder,
                           const FolderIndexOptions& options);

// An index of its own with both threads running, not made the process's index; its threads end
// when it is dropped. Watches and queues nothing; `folders` receives the store's folders. When a
// thread cannot be started the index is still answered, its store usable for commands, and
// `thread_failure` receives the reason.
Result<std::unique_ptr<FolderIndex>> make_folder_index(const std::string& data_folder,
                                                       const FolderIndexOptions& options,
                                                       std::vector<Folder>* folders = nullptr,
                                                       std::string* thread_failure = nullptr);

void queue_scan(const FolderIndex& index, FolderId id);
void watch_folder(const FolderIndex& index, FolderId id, const std::string& path);
// Removes the folder's watcher, then its progress entry.
void forget_folder(const FolderIndex& index, FolderId id);

// The new files that are decks, relative to the folder, components joined with "/".
std::vector<std::string> new_decks(const std::vector<std::string>& files,
                                   const std::string& folder_path);
// The new-files callback: logs, then hands new decks to review when the folder asks for it.
void on_new_files(const std::string& store_path, const DeckReviewHooks& reviews, FolderId id,
                  const std::vector<std::string>& files);

}  // namespace quov
