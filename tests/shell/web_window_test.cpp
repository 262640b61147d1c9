/*
 * Checks what open_web_window does with requests that come during a build of the web window, with
 * the window already open, and when the build fails. The build runs on a worker, which a hook in
 * the fake shell stops at a gate: wait_until_building returns once the worker is there, and
 * let_build_finish opens the gate. calls_after_build then polls until no URL is pending and
 * returns the shell calls in order. Tests that don't need a slow build open the gate first. The
 * worker shares the fake's record, so tests touch it under fake_web::lock().
 */
#include "shell/web_window.h"

#include "platform/fake/web_fake.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace quov {
namespace {

using namespace std::chrono_literals;

// Holds the web window's build (in the worker) at the shell until the test lets it go, so the
// requests made meanwhile are seen exactly as they would be during a slow build.
class WebWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fake_web::reset();
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().hooks.prepare_window = [this](web::WindowSpec&) {
            std::unique_lock lock(gate_lock_);
            building_ = true;
            gate_changed_.notify_all();
            gate_changed_.wait(lock, [this] { return open_; });
        };
    }
    // Also frees the worker when a failed assertion ends a test early; it would otherwise go on
    // waiting on this fixture's members.
    void TearDown() override { let_build_finish(); }

    void wait_until_building() {
        std::unique_lock lock(gate_lock_);
        // The limit turns a build that never starts into a failure instead of a hang.
        ASSERT_TRUE(gate_changed_.wait_for(lock, 5s, [this] { return building_; }));
    }

    void let_build_finish() {
        {
            std::lock_guard lock(gate_lock_);
            // Stays true, so a build that reaches the gate later passes straight through.
            open_ = true;
        }
        gate_changed_.notify_all();
    }

    // Waits until the build has ended and nothing is pending; answers the shell's calls.
    std::vector<std::string> calls_after_build() {
        // Gives up after 500 waits of 10 ms, about 5 s, and then returns whatever calls there are.
        for (int i = 0; i < 500 && pending_web_url(); ++i) std::this_thread::sleep_for(10ms);
        std::lock_guard guard(fake_web::lock());
        return fake_web::recorded().calls;
    }

    std::mutex gate_lock_;
    std::condition_variable gate_changed_;
    bool building_ = false;
    bool open_ = false;
};

TEST_F(WebWindow, RequestsDuringTheBuildEndOnTheNewestUrl) {
    open_web_window("https://www.quov.com/chat");
    wait_until_building();
    open_web_window("https://www.quov.com/a");
    open_web_window("https://www.quov.com/b");
    // Only the newest request is kept: b replaces a, so one navigation follows the build and a is
    // never loaded.
    EXPECT_EQ(pending_web_url(), "https://www.quov.com/b");
    let_build_finish();
    EXPECT_EQ(calls_after_build(),
              (std::vector<std::string>{"create web https://www.quov.com/chat",
                                        "navigate web https://www.quov.com/b"}));
}

TEST_F(WebWindow, TheSameUrlTwiceBuildsOnceWithoutNavigating) {
    open_web_window("https://www.quov.com/chat");
    wait_until_building();
    open_web_window("https://www.quov.com/chat");
    let_build_finish();
    EXPECT_EQ(calls_after_build(),
              (std::vector<std::string>{"create web https://www.quov.com/chat"}));
}

TEST_F(WebWindow, AnOpenWindowIsNavigatedAndBroughtUp) {
    let_build_finish();
    {
        std::lock_guard guard(fake_web::lock());
        // Stands for a window built earlier, so the request navigates it and makes no create call.
        fake_web::recorded().windows.insert("web");
    }
    open_web_window("https://www.quov.com/x");
    std::lock_guard guard(fake_web::lock());
    EXPECT_EQ(fake_web::recorded().calls,
              (std::vector<std::string>{"navigate web https://www.quov.com/x", "unminimize web",
                                        "show web", "focus web"}));
}

TEST_F(WebWindow, AFailedBuildLeavesNothingPending) {
    let_build_finish();
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures["create"] = "no display";
    }
    open_web_window("https://www.quov.com/chat");
    auto calls = calls_after_build();
    EXPECT_EQ(calls, (std::vector<std::string>{"create web https://www.quov.com/chat"}));
    // If a failed build left its URL pending, calls_after_build would use up its whole wait and
    // this check would fail.
    EXPECT_FALSE(pending_web_url());
}

}  // namespace
}  // namespace quov
