// inotify watches one directory, not a tree: each folder of a tree gets its own watch, and a
// folder created or moved in later is added when its event arrives. The number of inotify
// instances per user is small and shared with the whole desktop (128 by default), so every tree
// of the process is watched by one instance, read by one thread. That thread also walks the trees:
// a deal folder on a hung network mount then stalls only the watching.
//
// When the system's limit of watches is reached, a tree is no longer fully seen; it is then
// reported as changed every recheck interval so that the folder is rescanned instead. When a
// root's own watch goes (the folder deleted, moved away, its drive ejected), the root is looked
// for every recheck interval and watched again once it is back.
#include "platform/fswatch.h"

#include "base/log.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace quov::fswatch {
namespace {

using Clock = std::chrono::steady_clock;
using RootId = std::uint64_t;

constexpr char kLogTarget[] = "quov_desktop::platform::fswatch";
constexpr char kThreadName[] = "folder-watch";
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF;

std::atomic<std::int64_t> recheck_ms{60'000};

Clock::duration recheck_interval() {
    return std::chrono::milliseconds(recheck_ms.load());
}

std::string system_error(int code) {
    return std::strerror(code);
}

enum class RootState { Waiting, Armed, Lost };

// A watched tree, as the watching thread keeps it.
struct Root {
    std::string path;      // as given
    std::string resolved;  // canonical, while armed
    SkipFolder skip;
    RootState state = RootState::Waiting;
    int root_wd = -1;
    bool partial = false;  // the watch limit keeps part of the tree unseen
    bool error_reported = false;
    Clock::time_point next_check{};
};

// What a watcher's owner asks of the thread.
struct Request {
    RootId id = 0;
    bool add = false;
    std::string path;
    SkipFolder skip;
};

struct Handlers {
    EventHandler on_event;
    ErrorHandler on_error;
};

class Hub {
public:
    static Result<Hub*> get() {
        static std::mutex made_lock;
        static Hub* made = nullptr;  // lives as long as the process
        std::lock_guard guard(made_lock);
        if (made) return made;
        const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd < 0) return fail("cannot watch folders: " + system_error(errno));
        const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0) {
            const int code = errno;
            close(inotify_fd);
            return fail("cannot watch folders: " + system_error(code));
        }
        made = new Hub(inotify_fd, wake_fd);
        std::thread([hub = made] { hub->run(); }).detach();
        return made;
    }

    RootId add(const std::string& path, EventHandler on_event, ErrorHandler on_error,
               SkipFolder skip) {
        const RootId id = ++next_id_;
        {
            std::lock_guard guard(handlers_lock_);
            handlers_[id] = {std::move(on_event), std::move(on_error)};
        }
        ask({id, true, path, std::move(skip)});
        return id;
    }

    // Once this returns, the root's handlers are not called again (handlers are only called
    // under handlers_lock_); its watches are taken down by the thread.
    void remove(RootId id) {
        {
            std::lock_guard guard(handlers_lock_);
            handlers_.erase(id);
        }
        ask({id, false, {}, {}});
    }

private:
    Hub(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

    void ask(Request request) {
        {
            std::lock_guard guard(requests_lock_);
            requests_.push_back(std::move(request));
        }
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }

    void notify(RootId id) {
        std::lock_guard guard(handlers_lock_);
        auto found = handlers_.find(id);
        if (found != handlers_.end() && found->second.on_event) found->second.on_event();
    }

    void report_error(RootId id, Root& root, const std::string& error) {
        if (root.error_reported) return;
        root.error_reported = true;
        std::lock_guard guard(handlers_lock_);
        auto found = handlers_.find(id);
        if (found != handlers_.end() && found->second.on_error) found->second.on_error(error);
    }

    // ---- on the watching thread only ----

    void run() {
        pthread_setname_np(pthread_self(), kThreadName);
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            take_requests();
            const int ready = poll(fds, 2, poll_timeout_ms());
            if (ready < 0 && errno != EINTR) {
                log_warn(kLogTarget, "folder watching stopped: {}", system_error(errno));
                return;
            }
            if (ready > 0 && fds[1].revents) {
                std::uint64_t count = 0;
                (void)!read(wake_fd_, &count, sizeof count);
            }
            if (ready > 0 && fds[0].revents) drain_events();
            recheck_due_roots();
            report_changes();
        }
    }

    void take_requests() {
        std::vector<Request> requests;
        {
            std::lock_guard guard(requests_lock_);
            requests.swap(requests_);
        }
        for (auto& request : requests) {
            if (request.add) {
                Root& root = roots_[request.id];
                root.path = std::move(request.path);
                root.skip = std::move(request.skip);
                arm(request.id, root);
            } else {
                disarm(request.id);
                roots_.erase(request.id);
                changed_.erase(request.id);
            }
        }
    }

    int poll_timeout_ms() const {
        std::optional<Clock::time_point> next;
        for (const auto& [id, root] : roots_) {
            if (root.state == RootState::Lost || root.partial)
                if (!next || root.next_check < *next) next = root.next_check;
        }
        if (!next) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        return int(std::max<std::int64_t>(0, left.count()));
    }

    void lose(RootId id, Root& root, const std::string& error) {
        disarm(id);
        root.state = RootState::Lost;
        root.next_check = Clock::now() + recheck_interval();
        report_error(id, root, error);
    }

    void arm(RootId id, Root& root) {
        char resolved[PATH_MAX];
        if (!realpath(root.path.c_str(), resolved))
            return lose(id, root,
                        fmt::format("cannot watch {}: {}", root.path, system_error(errno)));
        struct stat info {};
        if (stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
            return lose(id, root, fmt::format("cannot watch {}: not a folder", root.path));
        const bool was_lost = root.state == RootState::Lost;
        root.resolved = resolved;
        root.partial = false;
        // The root is watched following a symbolic link; everything below it without following.
        const int wd = inotify_add_watch(inotify_fd_, resolved, kEvents | IN_ONLYDIR);
        if (wd < 0) {
            if (errno != ENOSPC)
                return lose(id, root,
                            fmt::format("cannot watch {}: {}", root.path, system_error(errno)));
            note_watch_limit(root);
        } else {
            root.root_wd = wd;
            folders_[wd][id] = root.resolved;
            add_subfolders(id, root, root.resolved);
        }
        root.state = RootState::Armed;
        root.error_reported = false;
        if (was_lost) {
            log_info(kLogTarget, "{} is back and watched again", root.path);
            changed_.insert(id);
        }
    }

    // Takes down every watch of the root that no other root shares.
    void disarm(RootId id) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            it->second.erase(id);
            if (it->second.empty()) {
                inotify_rm_watch(inotify_fd_, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
        if (auto found = roots_.find(id); found != roots_.end()) found->second.root_wd = -1;
    }

    void note_watch_limit(Root& root) {
        if (root.partial) return;
        root.partial = true;
        root.next_check = Clock::now() + recheck_interval();
        log_warn(kLogTarget,
                 "the system's limit of file watches is reached; changes in {} are found by "
                 "rescanning it every {} s",
                 root.path, recheck_ms.load() / 1000);
    }

    void add_tree(RootId id, Root& root, const std::string& folder) {
        const int wd =
            inotify_add_watch(inotify_fd_, folder.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
            if (errno == ENOSPC) note_watch_limit(root);
            return;  // vanished or unreadable: the scan passes over it too
        }
        folders_[wd][id] = folder;  // a folder moved within the tree keeps its watch, new path
        add_subfolders(id, root, folder);
    }

    void add_subfolders(RootId id, Root& root, const std::string& folder) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> children;
        while (dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (root.skip && root.skip(name)) continue;
            std::string child = folder + "/" + entry->d_name;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_folder = lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (is_folder) children.push_back(std::move(child));
        }
        closedir(dir);
        for (const auto& child : children) add_tree(id, root, child);
    }

    void drain_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void handle(const inotify_event& event) {
        // Events were lost, among them perhaps a new folder's: every tree is walked again (a
        // folder watched already keeps its watch) and counts as changed.
        if (event.mask & IN_Q_OVERFLOW) {
            for (auto& [id, root] : roots_) {
                if (root.state != RootState::Armed) continue;
                add_subfolders(id, root, root.resolved);
                changed_.insert(id);
            }
            return;
        }
        auto entry = folders_.find(event.wd);
        if (entry == folders_.end()) return;
        const std::map<RootId, std::string> owners = entry->second;
        for (const auto& [id, folder] : owners) {
            auto found = roots_.find(id);
            if (found == roots_.end()) continue;
            Root& root = found->second;
            changed_.insert(id);
            const bool root_watch = event.wd == root.root_wd;
            if (root_watch && (event.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF))) {
                lose(id, root, fmt::format("{} is gone", root.path));
                continue;
            }
            const bool new_folder =
                (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO));
            if (new_folder && event.len > 0 && !(root.skip && root.skip(event.name)))
                add_tree(id, root, folder + "/" + event.name);
        }
        if (event.mask & IN_IGNORED) {
            // The kernel has dropped this watch (its folder is gone).
            if (auto gone = folders_.find(event.wd); gone != folders_.end()) folders_.erase(gone);
        }
    }

    void recheck_due_roots() {
        const auto now = Clock::now();
        for (auto& [id, root] : roots_) {
            if (root.next_check > now) continue;
            if (root.state == RootState::Lost) {
                arm(id, root);
            } else if (root.partial) {
                changed_.insert(id);
                root.next_check = now + recheck_interval();
            }
        }
    }

    void report_changes() {
        std::set<RootId> changed;
        changed.swap(changed_);
        for (RootId id : changed) notify(id);
    }

    const int inotify_fd_;
    const int wake_fd_;
    std::atomic<RootId> next_id_{0};

    std::mutex requests_lock_;
    std::vector<Request> requests_;
    // Recursive: a handler may drop a watcher, its own included.
    std::recursive_mutex handlers_lock_;
    std::map<RootId, Handlers> handlers_;

    // The watching thread's own.
    std::map<RootId, Root> roots_;
    std::map<int, std::map<RootId, std::string>> folders_;  // watch → root → folder path
    std::set<RootId> changed_;
};

class HubWatcher final : public Watcher {
public:
    HubWatcher(Hub* hub, RootId id) : hub_(hub), id_(id) {}
    ~HubWatcher() override { hub_->remove(id_); }

private:
    Hub* hub_;
    RootId id_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> watch_tree(const std::string& path, EventHandler on_event,
                                            ErrorHandler on_error, SkipFolder skip) {
    auto hub = Hub::get();
    if (!hub) return fail(fmt::format("cannot watch {}: {}", path, hub.error_text()));
    const RootId id = (*hub)->add(path, std::move(on_event), std::move(on_error), std::move(skip));
    return std::unique_ptr<Watcher>(std::make_unique<HubWatcher>(*hub, id));
}

void set_recheck_interval(std::chrono::milliseconds interval) {
    recheck_ms = interval.count();
}

}  // namespace quov::fswatch
