// The desktop shell as the rest of the program sees it: windows by label, each with one web view.
// Every function may be called from any thread; work that needs the GTK main loop is carried there
// (and waited for when it answers something).
// The real implementation (linux/) forwards to the GTK shell module; tests link fake/.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quov::web {

// Runs `job` on the main thread (the GLib main loop) and returns at once.
void run_on_main(std::function<void()> job);

// Runs a one-line script in the window's web view. Fails when the window does not exist.
Result<void> run_script(const std::string& window, const std::string& script);

// A window's size (physical pixels), position and state, as window-state persistence keeps it.
struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = true;
};

struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;  // inner size, logical points
    int height = 0;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool visible = true;
    bool transparent_title_bar = false;
    bool zoom_keys = false;
    // A kept state, put back in place of the size above (set by the shell hooks' prepare_window).
    std::optional<WindowGeometry> geometry;
};

struct Monitor {
    int x = 0;  // logical points
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1;
    bool primary = false;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

Result<void> create_window(WindowSpec spec);
bool window_exists(const std::string& window);
Result<void> navigate(const std::string& window, const std::string& url);
Result<void> show(const std::string& window);
Result<void> hide(const std::string& window);
Result<void> focus(const std::string& window);
Result<void> unminimize(const std::string& window);
Result<bool> is_fullscreen(const std::string& window);
// Whether the window is shown: neither hidden nor minimized. Unlike geometry, asks the display
// nothing.
Result<bool> is_shown(const std::string& window);
Result<void> set_fullscreen(const std::string& window, bool on);
Result<PhysicalSize> inner_size(const std::string& window);
Result<double> scale_factor(const std::string& window);
// Logical points.
Result<void> set_size(const std::string& window, int width, int height);
Result<WindowGeometry> geometry(const std::string& window);
Result<std::string> current_url(const std::string& window);
std::vector<Monitor> monitors();

// A page's command call as the shell received it: the calling window's label, the origin of the
// page it shows, the name and the argument object as JSON text.
struct PageCall {
    std::string window;
    std::string origin;
    std::string name;
    std::string args_json;
    std::uint64_t page_load = 0;  // which load of the window's page: each load its own
};
// ok: the value as JSON text; !ok: the error text. Called exactly once, from any thread.
using PageReply = std::function<void(bool ok, std::string text)>;

// What the program attaches to the shell before its main loop runs.
struct ShellHooks {
    // Every page command call.
    std::function<void(const PageCall&, PageReply)> call;
    // The shell's own window commands a page may ask for ("shell:start_dragging", ...).
    std::function<bool(const PageCall&)> shell_command_allowed;
    // Once, when the main loop runs; an error ends the program.
    std::function<Result<void>()> setup;
    // A close button; true refuses the close.
    std::function<bool(const std::string& window)> close_requested;
    std::function<void()> reopen;
    // Before a window is built, to put back its kept state.
    std::function<void(WindowSpec&)> prepare_window;
    std::function<void(const std::string& window, const WindowGeometry&)> geometry_changed;
    // The window's page was loaded anew (its new page load), or the window is gone (0).
    std::function<void(const std::string& window, std::uint64_t page_load)> page_changed;
    // The main loop has ended.
    std::function<void()> exiting;
};

struct ShellOptions {
    std::string application_id;
    std::string data_folder;  // empty: web-site data kept in memory
    std::string language;     // "zh-CN" or "en"
    bool console_to_stdout = false;
    std::size_t largest_call_args = 0;  // see QuovShellConfig; 0: no limit
};

// Opens the display and runs the main loop until request_exit; answers the exit status.
Result<int> run(const ShellOptions& options, ShellHooks hooks);
void request_exit(int status);

}  // namespace quov::web
