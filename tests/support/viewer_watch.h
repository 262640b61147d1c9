// The PDF viewers of the shell module as the viewer's program test and its benchmark watch them:
// what each window reported (its failure, the pages it drew and when it first drew one), the
// main loop's pulse (a tick posted every 10 ms, the longest wait between two ticks run), waits on
// those, and the viewers' reader processes. Header-only, as the two programs link no test library.
#pragma once

#include "base/result.h"
#include "platform/pdfview.h"
#include "platform/web.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quov::testing {

struct ViewerWatch {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> failures;
    std::map<std::string, std::set<std::uint32_t>> drawn;
    std::map<std::string, std::chrono::steady_clock::time_point> first_drawn;
    std::atomic<long> ticks{0};
    std::atomic<long long> longest_gap_us{0};
    std::chrono::steady_clock::time_point last_tick =
        std::chrono::steady_clock::now();  // main only
};

// Left standing at exit: the ticking thread is never joined.
inline ViewerWatch& viewer_watch() {
    static ViewerWatch* w = new ViewerWatch;
    return *w;
}

// Before the first show_pdf.
inline void watch_viewers() {
    pdfview::set_viewer_hooks({.failed =
                                   [](const std::string& path, const std::string& reason) {
                                       std::lock_guard guard(viewer_watch().lock);
                                       viewer_watch().failures.emplace(path, reason);
                                       viewer_watch().changed.notify_all();
                                   },
                               .page_drawn =
                                   [](const std::string& path, std::uint32_t page) {
                                       const auto now = std::chrono::steady_clock::now();
                                       std::lock_guard guard(viewer_watch().lock);
                                       viewer_watch().drawn[path].insert(page);
                                       viewer_watch().first_drawn.emplace(path, now);
                                       viewer_watch().changed.notify_all();
                                   }});
}

inline void tick_forever() {
    std::thread([] {
        for (;;) {
            web::run_on_main([] {
                ViewerWatch& w = viewer_watch();
                const auto now = std::chrono::steady_clock::now();
                const auto gap =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - w.last_tick);
                w.last_tick = now;
                if (gap.count() > w.longest_gap_us) w.longest_gap_us = gap.count();
                ++w.ticks;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();
}

// How long the waits below wait: a ceiling on a hang, many times what a quiet machine takes.
inline constexpr std::chrono::seconds kViewerWait{60};

// Waits for `ready`, called with the watch's lock held.
template <typename Ready>
bool wait_until(Ready ready) {
    std::unique_lock guard(viewer_watch().lock);
    return viewer_watch().changed.wait_for(guard, kViewerWait, ready);
}

// Whether the main loop ran `ticks` more ticks of its pulse within the wait: a held loop runs
// none, however long it is given.
inline bool main_loop_ticks(long ticks) {
    const long until = viewer_watch().ticks + ticks;
    const auto deadline = std::chrono::steady_clock::now() + kViewerWait;
    while (viewer_watch().ticks < until) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Why the window of `path` failed; "(none)" when it did not within the wait.
inline std::string failure_of(const std::string& path) {
    wait_until([&] { return viewer_watch().failures.count(path) > 0; });
    auto it = viewer_watch().failures.find(path);
    return it == viewer_watch().failures.end() ? "(none)" : it->second;
}

// Whether the window of `path` drew `page` within the wait.
inline bool drawn(const std::string& path, std::uint32_t page) {
    return wait_until([&] { return viewer_watch().drawn[path].count(page) > 0; });
}

// Whether the window of `path` drew any page within the wait (the time is in first_drawn).
inline bool first_drawn(const std::string& path) {
    return wait_until([&] { return viewer_watch().first_drawn.count(path) > 0; });
}

inline Result<void> show_on_main(const std::string& path, const std::vector<std::string>& phrases,
                                 std::uint32_t page) {
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    web::run_on_main([=] { done->set_value(pdfview::show_pdf(path, phrases, page)); });
    return answer.get();
}

struct ViewerReader {
    int pid = 0;
    std::string document;
};

// The viewers' readers: our child processes named quov-pdf-pages, found in /proc.
inline std::vector<ViewerReader> viewer_readers() {
    std::vector<ViewerReader> found;
    const std::string ours = " " + std::to_string(::getpid()) + " ";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t close = line.rfind(')');
        // "pid (name) state ppid ...": the parent follows the state.
        if (close == std::string::npos || line.compare(close + 3, ours.size(), ours) != 0 ||
            line.find("(quov-pdf-pages)") == std::string::npos)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string program, document;
        std::getline(cmdline, program, '\0');
        std::getline(cmdline, document, '\0');
        found.push_back({std::stoi(entry.path().filename().string()), document});
    }
    return found;
}

// The shell's main loop with the pulse ticking, for `steps` on a thread of its own: the loop ends
// with the status `steps` returns, which is the answer.
inline Result<int> run_viewer_steps(const std::string& application_id,
                                    const std::function<int()>& steps) {
    int status = 1;
    std::thread thread;
    web::ShellHooks hooks;
    hooks.setup = [&]() -> Result<void> {
        tick_forever();
        thread = std::thread([&] {
            status = steps();
            web::request_exit(status);
        });
        return {};
    };
    web::ShellOptions options;
    options.application_id = application_id;
    options.language = "en";
    auto ran = web::run(options, hooks);
    if (thread.joinable()) thread.join();
    if (!ran) return ran.error();
    return status;
}

}  // namespace quov::testing
