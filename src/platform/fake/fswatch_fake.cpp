/*
 * Imitates folder watching without touching the disk. watch_tree() registers a path with its
 * handler and returns a watcher whose destructor takes that entry out again, so the live list
 * mirrors the watchers that exist. A test triggers events itself with fire(), or makes new watches
 * fail with refuse_all().
 */
#include "platform/fake/fswatch_fake.h"

#include "platform/fswatch.h"

#include <algorithm>
#include <mutex>

namespace quov {
namespace {

struct FakeWatchers;

struct Entry {
    std::string path;
    fswatch::EventHandler handler;
    int token;
};

struct FakeWatchers {
    std::mutex lock;
    std::vector<Entry> live;
    int next_token = 0;
    bool refuse = false;
};

FakeWatchers& fakes() {
    static FakeWatchers state;
    return state;
}

class FakeWatcher final : public fswatch::Watcher {
public:
    explicit FakeWatcher(int token) : token_(token) {}
    ~FakeWatcher() override {
        auto& state = fakes();
        std::lock_guard guard(state.lock);
        // Matched by token, not by path: of two watchers on the same folder, destroying one leaves
        // the other registered.
        std::erase_if(state.live, [&](const Entry& e) { return e.token == token_; });
    }

private:
    int token_;
};

}  // namespace

namespace fswatch {

Result<std::unique_ptr<Watcher>> watch_tree(const std::string& path, EventHandler on_event,
                                            ErrorHandler, SkipFolder) {
    auto& state = fakes();
    std::lock_guard guard(state.lock);
    // Only new watches are refused; those already live stay registered and can still be fired.
    if (state.refuse) return fail("cannot watch " + path + ": refused by the test");
    const int token = ++state.next_token;
    state.live.push_back({path, std::move(on_event), token});
    return std::unique_ptr<Watcher>(std::make_unique<FakeWatcher>(token));
}

void set_recheck_interval(std::chrono::milliseconds) {}

}  // namespace fswatch

namespace fswatch_fake {

std::vector<std::string> watched_paths() {
    auto& state = fakes();
    std::lock_guard guard(state.lock);
    std::vector<std::string> paths;
    for (const auto& e : state.live) paths.push_back(e.path);
    return paths;
}

int fire(const std::string& path) {
    std::vector<fswatch::EventHandler> handlers;
    {
        auto& state = fakes();
        std::lock_guard guard(state.lock);
        for (const auto& e : state.live) {
            // Paths are compared as exact text, so an event for a subfolder does not reach the
            // watcher of its parent.
            if (e.path == path) handlers.push_back(e.handler);
        }
    }
    // Runs on copies with the lock released, because a handler may destroy its watcher or start
    // another, and both take the lock.
    for (auto& handler : handlers) handler();
    return static_cast<int>(handlers.size());
}

void refuse_all(bool refuse) {
    auto& state = fakes();
    std::lock_guard guard(state.lock);
    state.refuse = refuse;
}

}  // namespace fswatch_fake
}  // namespace quov
