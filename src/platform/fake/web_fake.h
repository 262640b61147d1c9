// What the fake shell recorded, for tests: scripts run per window, window operations in order,
// and a switch for which windows exist. Main-thread jobs run at once on the calling thread.
// A window built through create_window also gets a FakeWindow with its state; a test may set a
// failure for an operation ("show", "hide", "navigate", ...) to see how the caller copes.
#pragma once

#include "platform/web.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quov::fake_web {

struct FakeWindow {
    web::WindowSpec spec;
    std::string url;
    bool visible = true;
    bool fullscreen = false;
    bool minimized = false;
    web::PhysicalSize inner{0, 0};
    double scale = 1;
};

struct Recorded {
    std::vector<std::pair<std::string, std::string>> scripts;  // (window, script)
    std::set<std::string> windows{"main"};
    // Window operations in order, as "show main", "navigate main <url>", "set_size main 960x640".
    std::vector<std::string> calls;
    std::map<std::string, FakeWindow> state;
    std::map<std::string, std::string> failures;  // operation -> error text
    std::vector<web::Monitor> monitors{{0, 0, 1920, 1080, 1, true}};
    web::ShellHooks hooks;  // as attached by web::run
    // What happens while the fake's main loop "runs": after setup, before the exit hook.
    std::function<void()> while_running;
    // What happens as the fake shell starts: after the hooks are attached, before setup.
    std::function<void()> before_setup;
    int exit_status = 0;  // what request_exit asked for
};

Recorded& recorded();  // read or change under lock()
std::mutex& lock();
void reset();

}  // namespace quov::fake_web
