// The application hooks through the fake shell: close requests, re-open, a second launch, the
// setup step, and window-state persistence from the kept file to the file written at exit.
#include "app/app.h"
#include "base/tasks.h"
#include "core/window_state.h"
#include "support/shell_support.h"
#include "support/virtual_time.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quov {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::ManualTime;
using testing_support::ShellTest;

// Tests call the program's event handlers directly or go through run_app, then compare the calls
// that the fake recorded, mostly in order. The recorded state is shared behind one mutex, so a
// test takes fake_web::lock() in a short scope and lets go before running the program's code.
// Tests that use run_app first clear the recorded windows, leaving setup to create main, and some
// plant before_setup or while_running to act at that stage of the run. Where a hide comes later, a
// ManualTime clock stands in and the test moves it forward itself.
class App : public ShellTest {
protected:
    void set_fullscreen(bool on) {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().state["main"].fullscreen = on;
    }
    // Failures are keyed by operation, not by window, and stay planned until fake_web::reset().
    void fail_operation(const std::string& op, const std::string& error) {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures[op] = error;
    }
    std::filesystem::path window_state_file() const {
        return folder.path() / "XDG_CONFIG_HOME" / "com.quov.desktop" / ".window-state.json";
    }
    // Taken by value, so the strings are writable and outlive the run: argv only points into them.
    int run(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        return run_app(int(argv.size()), argv.data());
    }
};

TEST_F(App, ClosingTheMainWindowHidesItInstead) {
    EXPECT_TRUE(on_run_event({RunEventKind::CloseRequested, "main"}));
    EXPECT_THAT(calls(), ElementsAre("is_fullscreen main", "hide main"));
    EXPECT_FALSE(window("main").visible);
}

TEST_F(App, ClosingInFullScreenLeavesItThenHidesLater) {
    ManualTime time;
    set_fullscreen(true);
    EXPECT_TRUE(on_run_event({RunEventKind::CloseRequested, "main"}));
    EXPECT_THAT(calls(), ElementsAre("is_fullscreen main", "set_fullscreen main off"));
    // The clock may move only once the delayed hide is asleep on it; moved earlier, the sleep
    // would start from the later time and the advance would not reach its end.
    ASSERT_TRUE(time.clock().wait_for_sleepers(1));
    ASSERT_TRUE(time.clock().advance_and_settle(std::chrono::milliseconds(900)));
    EXPECT_THAT(calls(), Contains("hide main"));
}

TEST_F(App, CloseRequestFailuresAreLoggedAndTheCloseStaysRefused) {
    struct Case {
        const char* failing;
        bool fullscreen;
        std::vector<std::string> calls;
        const char* logged;
    } cases[] = {
        {"hide",
         false,
         {"is_fullscreen main", "hide main"},
         "could not hide the main window: boom"},
        // An unanswered full-screen question counts as not in full screen.
        {"is_fullscreen", true, {"is_fullscreen main", "hide main"}, nullptr},
        {"set_fullscreen",
         true,
         {"is_fullscreen main", "set_fullscreen main off"},
         "could not leave full screen: boom"},
    };
    ManualTime time;
    for (const auto& c : cases) {
        // Clears the failure planned by the case before; otherwise is_fullscreen would still fail
        // in the third case and full screen would never be left.
        fake_web::reset();
        set_fullscreen(c.fullscreen);
        fail_operation(c.failing, "boom");
        EXPECT_TRUE(on_run_event({RunEventKind::CloseRequested, "main"})) << c.failing;
        auto made = calls();
        // Only the leading calls are compared. With two expected, a third is cut off, while a
        // single recorded call stays single and fails the comparison.
        made.resize(std::min(made.size(), c.calls.size()));
        EXPECT_EQ(made, c.calls) << c.failing;
        if (c.logged) {
            EXPECT_THAT(log_text(),
                        HasSubstr(std::string("[quov_desktop::windows][WARN] ") + c.logged));
        }
    }
    // The last case still hides the window later; let it land here, not in another test.
    ASSERT_TRUE(time.clock().wait_for_sleepers(1));
    ASSERT_TRUE(time.clock().advance_and_settle(std::chrono::milliseconds(900)));
    EXPECT_THAT(calls(), Contains("hide main"));
}

TEST_F(App, OtherWindowsCloseAndAMissingMainWindowIsLeftAlone) {
    // True means the close is refused, so false lets these windows go. The label is matched
    // exactly: "Main" is not the main window.
    for (const char* label : {"web", "panel", "lookup", "popup-1", "Main"})
        EXPECT_FALSE(on_run_event({RunEventKind::CloseRequested, label})) << label;
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.erase("main");
    }
    // The close is still refused with no main window there, but not even the full-screen question
    // is asked.
    EXPECT_TRUE(on_run_event({RunEventKind::CloseRequested, "main"}));
    EXPECT_THAT(calls(), ElementsAre());
}

TEST_F(App, ReopenAndASecondLaunchShowTheMainWindow) {
    EXPECT_FALSE(on_run_event({RunEventKind::Reopen, {}}));
    EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main"));
    clear_calls();
    EXPECT_FALSE(on_run_event({RunEventKind::Other, {}}));
    EXPECT_THAT(calls(), ElementsAre());

    std::vector<std::string> shown;
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.clear();
        fake_web::recorded().while_running = [&] {
            // Drops what setup recorded, and the copy into shown is taken before the run ends, so
            // only the calls of this launch are compared. Its --background does not keep the
            // window hidden.
            clear_calls();
            on_second_instance({"quov-desktop", "--background"}, "/somewhere");
            shown = calls();
        };
    }
    EXPECT_EQ(run({"quov-desktop"}), 0);
    EXPECT_THAT(shown, ElementsAre("unminimize main", "show main", "focus main"));
}

// A launch handed over while the first instance is still starting (an autostarted instance and a
// click on the launcher) waits for setup, which builds the main window itself; once the main loop
// has ended, a hand-over has nothing left to show.
TEST_F(App, ASecondLaunchDuringStartIsHeldUntilSetupHasReturned) {
    {
        std::lock_guard guard(fake_web::lock());
        auto& r = fake_web::recorded();
        r.windows.clear();
        r.before_setup = [] {
            on_second_instance({"quov-desktop"}, "/");
            on_second_instance({"quov-desktop"}, "/");
        };
    }
    // Started with --background, this instance would leave its window hidden, so the visible
    // window at the end can only come from the launches held during start.
    EXPECT_EQ(run({"quov-desktop", "--background"}), 0);
    auto made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_THAT(made.front(), HasSubstr("create main"));
    EXPECT_EQ(std::count_if(made.begin(), made.end(),
                            [](const std::string& c) { return c.starts_with("create main"); }),
              1);
    EXPECT_EQ(std::count(made.begin(), made.end(), "show main"), 1);  // one show for the two
    EXPECT_TRUE(window("main").visible);

    clear_calls();
    on_second_instance({"quov-desktop"}, "/");
    EXPECT_THAT(calls(), ElementsAre());
}

TEST_F(App, SetupBuildsTheMainWindowOrFails) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.clear();
    }
    ASSERT_TRUE(app_setup());
    EXPECT_EQ(calls().front(), "create main quov://localhost/index.html");

    // The reset also puts a main window back, hence the second clearing, and it has to come before
    // fail_operation because it would wipe the planned failure.
    fake_web::reset();
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.clear();
    }
    fail_operation("create", "no display");
    auto done = app_setup();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error_text(), "no display");
    // The create failure is still planned, so the same setup error now shows as the exit code.
    EXPECT_EQ(run({"quov-desktop"}), 1);
}

TEST_F(App, KeptWindowStateComesBackOnAMonitorAndIsWrittenAtExit) {
    WindowStates kept;
    // The size fits the 1920 by 1080 monitor set up below but the place, 5000 and 4000, lies
    // outside it, so the size is kept and the place is not.
    kept["main"] = {1200, 800, 5000, 4000, 10, 20, false, true, true, false};  // monitor unplugged
    kept["panel"] = {300, 200, 1, 2, 1, 2, false, true, true, false};
    ASSERT_TRUE(save_window_states(window_state_file(), kept));
    {
        std::lock_guard guard(fake_web::lock());
        auto& r = fake_web::recorded();
        r.windows.clear();
        r.monitors = {{0, 0, 1920, 1080, 1, true}};
        r.while_running = [] {
            web::ShellHooks hooks;
            {
                std::lock_guard inner(fake_web::lock());
                // The hooks are copied out so that they run without the lock held; they lead back
                // into the program, which may call the fake again.
                hooks = fake_web::recorded().hooks;
            }
            hooks.geometry_changed("main", {1300, 850, 100, 50, false, false, true, true});
            // Maximized: the size and place it goes back to stay as they were.
            hooks.geometry_changed("main", {1920, 1080, 0, 0, true, false, true, true});
            hooks.geometry_changed("panel", {1, 1, 1, 1, false, false, true, true});
        };
    }
    EXPECT_EQ(run({"quov-desktop"}), 0);

    auto restored = window("main").spec.geometry;
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->width, 1200);
    EXPECT_EQ(restored->height, 800);
    // The window is centred when its kept place is on no monitor: (1920 - 1200) / 2 = 360 across
    // and (1080 - 800) / 2 = 140 down.
    EXPECT_EQ(restored->x, (1920 - 1200) / 2);
    EXPECT_EQ(restored->y, (1080 - 800) / 2);

    auto written = load_window_states(window_state_file());
    ASSERT_EQ(written.count("main"), 1u);
    // Neither the kept panel entry nor the panel's change during the run reaches the file: only
    // main is written.
    EXPECT_EQ(written.count("panel"), 0u);
    const WindowState& main = written["main"];
    EXPECT_EQ(main.width, 1300u);
    EXPECT_EQ(main.height, 850u);
    EXPECT_EQ(main.x, 100);
    EXPECT_EQ(main.y, 50);
    // The previous place is the centred one, 360 and 140, which the move to 100 and 50 replaced.
    // The maximized report that followed changed neither place nor size, only the flag.
    EXPECT_EQ(main.prev_x, (1920 - 1200) / 2);
    EXPECT_EQ(main.prev_y, (1080 - 800) / 2);
    EXPECT_TRUE(main.maximized);
}

TEST_F(App, WindowStateIsWrittenAMomentAfterAChangeWithoutAQuit) {
    WindowStates written;
    {
        std::lock_guard guard(fake_web::lock());
        auto& r = fake_web::recorded();
        r.windows.clear();
        r.monitors = {{0, 0, 1920, 1080, 1, true}};
        r.while_running = [this, &written] {
            web::ShellHooks hooks;
            {
                std::lock_guard inner(fake_web::lock());
                hooks = fake_web::recorded().hooks;
            }
            // Two changes in a row must end in one write of the latest: the first file found has
            // to hold 1300 and 100, not 1000 and 10.
            hooks.geometry_changed("main", {1000, 700, 10, 20, false, false, true, true});
            hooks.geometry_changed("main", {1300, 850, 100, 50, false, false, true, true});
            // Polls in real time, as no ManualTime is set here, for up to 500 rounds of 10 ms,
            // about five seconds. Reading inside while_running matters: the write at exit could
            // otherwise pass for the earlier one.
            for (int i = 0; i < 500 && written.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                written = load_window_states(window_state_file());
            }
        };
    }
    EXPECT_EQ(run({"quov-desktop"}), 0);
    ASSERT_EQ(written.count("main"), 1u) << "nothing was written while the program ran";
    EXPECT_EQ(written["main"].width, 1300u);
    EXPECT_EQ(written["main"].x, 100);
}

TEST_F(App, BackgroundLaunchBuildsTheMainWindowHidden) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.clear();
    }
    EXPECT_EQ(run({"quov-desktop", "--background"}), 0);
    EXPECT_FALSE(window("main").visible);
    // With no state file in the folder, the window is created without a geometry of its own.
    EXPECT_FALSE(window("main").spec.geometry);  // nothing kept yet
}

}  // namespace
}  // namespace quov
