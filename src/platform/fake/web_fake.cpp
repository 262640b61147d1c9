/*
 * Keeps a model of the shell's windows in memory, so that code using quov::web runs without a
 * display. Most window functions take the lock, pass through operation, which records the call and
 * decides whether it fails, and then read or change the window's FakeWindow. Two things are kept
 * apart: the windows set says which windows exist, and the state map holds their properties. Hooks
 * and jobs are called without the lock held, since they may call back into the shell.
 */
#include "platform/fake/web_fake.h"

#include <fmt/format.h>

namespace quov::fake_web {

// Not recursive: code holding it, tests included, must not call a function that takes it.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

Recorded& recorded() {
    static Recorded r;
    return r;
}

// Leaves "main" as the only window, and drops the hooks, failures and callbacks as well.
void reset() {
    std::lock_guard guard(lock());
    recorded() = Recorded{};
}

}  // namespace quov::fake_web

namespace quov::web {
namespace {

using fake_web::recorded;

// Records the operation; fails when the test asked it to or when the window is missing.
Result<void> operation(const std::string& name, const std::string& window,
                       const std::string& detail = {}) {
    // The caller holds the lock. The call is recorded before the checks, so failed attempts are
    // listed too: "set_size", "main" and "960x640" become "set_size main 960x640". A failure set
    // by the test wins over a missing window.
    auto& r = recorded();
    r.calls.push_back(detail.empty() ? name + " " + window : name + " " + window + " " + detail);
    if (auto it = r.failures.find(name); it != r.failures.end()) return fail(it->second);
    if (!r.windows.count(window)) return fail("no window " + window);
    return {};
}

// Creates a default entry, visible and at scale 1, for a window that has none, such as "main" or
// one a test added to the set. Called after operation succeeds, so missing windows get no entry.
fake_web::FakeWindow& state_of(const std::string& window) {
    return recorded().state[window];
}

}  // namespace

// The job has finished when this returns. A caller holding the lock would deadlock if the job uses
// the shell.
void run_on_main(std::function<void()> job) {
    job();
}

Result<void> run_script(const std::string& window, const std::string& script) {
    std::lock_guard guard(fake_web::lock());
    auto& r = recorded();
    // Scripts have their own list: they are not among the calls, and the failures map does not
    // affect them.
    if (!r.windows.count(window)) return fail("no window " + window);
    r.scripts.emplace_back(window, script);
    return {};
}

Result<void> create_window(WindowSpec spec) {
    ShellHooks hooks;
    {
        std::lock_guard guard(fake_web::lock());
        hooks = recorded().hooks;
    }
    // Runs before the spec is recorded, so any change the hook makes to it shows in the call and
    // the stored window. The lock is free meanwhile.
    if (hooks.prepare_window) hooks.prepare_window(spec);
    std::lock_guard guard(fake_web::lock());
    auto& r = recorded();
    r.calls.push_back("create " + spec.label + " " + spec.url + (spec.visible ? "" : " hidden"));
    if (auto it = r.failures.find("create"); it != r.failures.end()) return fail(it->second);
    // A second window with the same label is refused, and the first keeps its state.
    if (r.windows.count(spec.label))
        return fail("a window labelled " + spec.label + " already exists");
    r.windows.insert(spec.label);
    fake_web::FakeWindow w;
    w.url = spec.url;
    w.visible = spec.visible;
    // A given geometry wins over the spec's plain width and height.
    w.inner = spec.geometry ? PhysicalSize{spec.geometry->width, spec.geometry->height}
                            : PhysicalSize{spec.width, spec.height};
    w.spec = std::move(spec);
    // The label is read from w.spec because spec has been moved from. std::move(w) is only a cast;
    // the move happens in the assignment, after the key has been used.
    r.state[w.spec.label] = std::move(w);
    return {};
}

bool window_exists(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    return recorded().windows.count(window) > 0;
}

Result<void> navigate(const std::string& window, const std::string& url) {
    std::lock_guard guard(fake_web::lock());
    auto done = operation("navigate", window, url);
    if (done) state_of(window).url = url;
    return done;
}

Result<void> show(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    auto done = operation("show", window);
    if (done) state_of(window).visible = true;
    return done;
}

Result<void> hide(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    auto done = operation("hide", window);
    if (done) state_of(window).visible = false;
    return done;
}

// Only recorded: the focus that the fake palettes keep does not change.
Result<void> focus(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    return operation("focus", window);
}

Result<void> unminimize(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    auto done = operation("unminimize", window);
    if (done) state_of(window).minimized = false;
    return done;
}

Result<bool> is_fullscreen(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    // Queries are recorded and can be made to fail like the operations that change something.
    if (auto done = operation("is_fullscreen", window); !done) return done.error();
    return state_of(window).fullscreen;
}

Result<bool> is_shown(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    if (auto done = operation("is_shown", window); !done) return done.error();
    const auto& state = state_of(window);
    // A minimized window is not shown even though its visible flag stays set.
    return state.visible && !state.minimized;
}

Result<void> set_fullscreen(const std::string& window, bool on) {
    std::lock_guard guard(fake_web::lock());
    auto done = operation("set_fullscreen", window, on ? "on" : "off");
    if (done) state_of(window).fullscreen = on;
    return done;
}

Result<PhysicalSize> inner_size(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    if (auto done = operation("inner_size", window); !done) return done.error();
    return state_of(window).inner;
}

Result<double> scale_factor(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    if (auto done = operation("scale_factor", window); !done) return done.error();
    return state_of(window).scale;
}

Result<void> set_size(const std::string& window, int width, int height) {
    std::lock_guard guard(fake_web::lock());
    auto done = operation("set_size", window, fmt::format("{}x{}", width, height));
    if (done) {
        double scale = state_of(window).scale;
        // The size comes in logical pixels and is stored in physical ones, cut to whole numbers:
        // 101x60 at scale 1.5 becomes 151x90.
        state_of(window).inner = {int(width * scale), int(height * scale)};
    }
    return done;
}

Result<WindowGeometry> geometry(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    if (auto done = operation("geometry", window); !done) return done.error();
    const auto& w = state_of(window);
    // Fields not set below keep the defaults of WindowGeometry.
    WindowGeometry g;
    g.width = w.inner.width;
    g.height = w.inner.height;
    g.fullscreen = w.fullscreen;
    g.visible = w.visible;
    return g;
}

Result<std::string> current_url(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    if (auto done = operation("current_url", window); !done) return done.error();
    return state_of(window).url;
}

std::vector<Monitor> monitors() {
    std::lock_guard guard(fake_web::lock());
    return recorded().monitors;
}

// Attaches the hooks, runs before_setup and the setup step, then while_running; the fake has no
// loop.
Result<int> run(const ShellOptions&, ShellHooks hooks) {
    std::function<void()> while_running, before_setup;
    {
        std::lock_guard guard(fake_web::lock());
        // Stored so that create_window finds prepare_window during setup and later. The two
        // callbacks are copied here, so replacing while_running from before_setup has no effect on
        // this run.
        recorded().hooks = hooks;
        while_running = recorded().while_running;
        before_setup = recorded().before_setup;
    }
    if (before_setup) before_setup();
    // A setup that answers false ends the run with status 1, and neither while_running nor the
    // exiting hook is called.
    if (hooks.setup && !hooks.setup()) return 1;
    if (while_running) while_running();
    if (hooks.exiting) hooks.exiting();
    std::lock_guard guard(fake_web::lock());
    // Read last, so a request_exit made in while_running or in the exiting hook still counts;
    // without one the status is 0.
    return recorded().exit_status;
}

// Only stores the status and does not cut while_running short; the last call wins.
void request_exit(int status) {
    std::lock_guard guard(fake_web::lock());
    recorded().exit_status = status;
}

}  // namespace quov::web
