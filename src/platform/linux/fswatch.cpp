// inotify watches one directory, not a tree: each folder of the tree gets its own watch, and a
// folder created or moved in later is added when its event arrives. When the system's limit of
// watches is reached, the tree is no longer fully seen; the watcher then reports a change every
// minute so that the folder is rescanned instead.
#include "platform/fswatch.h"

#include "base/log.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace quov::fswatch {
namespace {

constexpr char kLogTarget[] = "quov_desktop::platform::fswatch";
constexpr int kFallbackRescanMs = 60'000;
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF;

std::string system_error(int code) {
    return std::strerror(code);
}

class InotifyWatcher final : public Watcher {
public:
    InotifyWatcher(int inotify_fd, int stop_fd, std::string root, EventHandler on_event)
        : inotify_fd_(inotify_fd),
          stop_fd_(stop_fd),
          root_(std::move(root)),
          on_event_(std::move(on_event)) {}

    ~InotifyWatcher() override {
        const std::uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        close(inotify_fd_);
        close(stop_fd_);
    }

    // The root is watched following a symbolic link; everything below it without following.
    Result<void> start() {
        const int wd = inotify_add_watch(inotify_fd_, root_.c_str(), kEvents | IN_ONLYDIR);
        if (wd < 0) {
            if (errno != ENOSPC)
                return fail(fmt::format("cannot watch {}: {}", root_, system_error(errno)));
            note_watch_limit();
        } else {
            folders_[wd] = root_;
            add_subfolders(root_);
        }
        thread_ = std::thread([this] { run(); });
        return {};
    }

private:
    void note_watch_limit() {
        if (rescanning_) return;
        rescanning_ = true;
        log_warn(kLogTarget,
                 "the system's limit of file watches is reached; changes in {} are found by "
                 "rescanning it "
                 "every {} s",
                 root_, kFallbackRescanMs / 1000);
    }

    void add_tree(const std::string& folder) {
        const int wd =
            inotify_add_watch(inotify_fd_, folder.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
            if (errno == ENOSPC) note_watch_limit();
            return;  // vanished or unreadable: the scan passes over it too
        }
        folders_[wd] = folder;
        add_subfolders(folder);
    }

    void add_subfolders(const std::string& folder) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> children;
        while (dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = folder + "/" + entry->d_name;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_folder = lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (is_folder) children.push_back(std::move(child));
        }
        closedir(dir);
        for (const auto& child : children) add_tree(child);
    }

    // Reads every pending event; answers whether any arrived.
    bool drain_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        bool any = false;
        for (;;) {
            const ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
            if (n <= 0) return any;
            any = true;
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void handle(const inotify_event& event) {
        // Events were lost, among them perhaps a new folder's: every folder is watched again
        // (a folder watched already keeps its watch).
        if (event.mask & IN_Q_OVERFLOW) {
            add_subfolders(root_);
            return;
        }
        if (event.mask & IN_IGNORED) {
            folders_.erase(event.wd);
            return;
        }
        const bool new_folder = (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO));
        if (!new_folder || event.len == 0) return;
        auto parent = folders_.find(event.wd);
        if (parent == folders_.end()) return;
        add_tree(parent->second + "/" + event.name);
    }

    void run() {
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        for (;;) {
            const int ready = poll(fds, 2, rescanning_ ? kFallbackRescanMs : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (ready == 0 || drain_events()) on_event_();
        }
    }

    int inotify_fd_;
    int stop_fd_;
    std::string root_;
    EventHandler on_event_;
    std::map<int, std::string> folders_;  // touched by start() and then only by the thread
    bool rescanning_ = false;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> watch_tree(const std::string& path, EventHandler on_event) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        return fail(fmt::format("cannot watch {}: {}", path, system_error(errno)));
    }
    struct stat info {};
    if (stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(fmt::format("cannot watch {}: not a folder", path));
    }
    const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return fail(fmt::format("cannot watch {}: {}", path, system_error(errno)));
    const int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) {
        const int code = errno;
        close(inotify_fd);
        return fail(fmt::format("cannot watch {}: {}", path, system_error(code)));
    }
    auto watcher =
        std::make_unique<InotifyWatcher>(inotify_fd, stop_fd, resolved, std::move(on_event));
    if (auto started = watcher->start(); !started) return started.error();
    return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace quov::fswatch
