/*
 * Simulates focus, palette windows, hotkeys and selection reads on top of the fake shell. Its own
 * State is guarded by the shell's lock rather than one of its own, because window operations here
 * also read and change the shell's records, and both must be seen in step. Tests set State
 * directly and call lose_focus to play the desktop.
 */
#include "platform/fake/palettes_fake.h"

#include "platform/fake/web_fake.h"

#include <fmt/format.h>

namespace quov::fake_palettes {

State& state() {
    static State s;
    return s;
}

// Leaves the shell's calls, windows and failures alone; fake_web::reset clears those.
void reset() {
    std::lock_guard guard(fake_web::lock());
    state() = State{};
}

// The handler is told even when another window had the focus, but the focus is cleared only if it
// was this one. It runs without the lock, so it may hide windows or ask for the focus.
void lose_focus(const std::string& window) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard guard(fake_web::lock());
        if (state().focused == window) state().focused.reset();
        handler = state().focus_lost;
    }
    if (handler) handler(window);
}

}  // namespace quov::fake_palettes

namespace quov::web {
namespace {

using fake_palettes::state;

// The focus stays with a window of ours only while it is shown.
std::optional<std::string> current_focus() {
    auto& s = state();
    if (!s.focused) return std::nullopt;
    auto& windows = fake_web::recorded().state;
    auto it = windows.find(*s.focused);
    // A window with no entry in the state map, such as "main" at the start, counts as shown. The
    // stored focus is not cleared here, so showing a hidden window again gives it back.
    if (it != windows.end() && !it->second.visible) return std::nullopt;
    return s.focused;
}

// The failure key is the call's text up to its first space: "present lookup 42" is looked up as
// "present". The call is recorded before the checks, so failed ones appear in the list too. The
// caller holds the lock.
Result<void> recorded_operation(const std::string& call, const std::string& window) {
    auto& r = fake_web::recorded();
    r.calls.push_back(call);
    if (auto it = r.failures.find(call.substr(0, call.find(' '))); it != r.failures.end())
        return fail(it->second);
    if (!r.windows.count(window)) return fail("no window " + window);
    return {};
}

}  // namespace

Result<void> make_palette(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    return recorded_operation("make_palette " + window, window);
}

Result<bool> is_active(const std::string& window) {
    std::lock_guard guard(fake_web::lock());
    if (!fake_web::recorded().windows.count(window)) return fail("no window " + window);
    return current_focus() == window;
}

std::optional<std::string> focused_window() {
    std::lock_guard guard(fake_web::lock());
    return current_focus();
}

Result<void> present(const std::string& window, std::uint32_t event_time) {
    std::lock_guard guard(fake_web::lock());
    auto done = recorded_operation(fmt::format("present {} {}", window, event_time), window);
    if (done) {
        // Needed for the focus to hold: current_focus ignores a focused window that is hidden.
        fake_web::recorded().state[window].visible = true;
        state().focused = window;
    }
    return done;
}

std::optional<Monitor> pointer_monitor() {
    std::lock_guard guard(fake_web::lock());
    return state().pointer_monitor;
}

Result<void> move_to(const std::string& window, int x, int y) {
    std::lock_guard guard(fake_web::lock());
    return recorded_operation(fmt::format("move {} {},{}", window, x, y), window);
}

void on_focus_lost(std::function<void(const std::string& window)> handler) {
    std::lock_guard guard(fake_web::lock());
    state().focus_lost = std::move(handler);
}

ForeignWindow active_foreign_window() {
    std::lock_guard guard(fake_web::lock());
    // While a window of ours has the focus the answer is 0, whatever foreign window is stored.
    return current_focus() ? 0 : state().active_foreign;
}

Result<void> activate_foreign_window(ForeignWindow window, std::uint32_t) {
    std::lock_guard guard(fake_web::lock());
    fake_web::recorded().calls.push_back(fmt::format("activate_foreign {}", window));
    // Only windows the test listed as existing can be activated; the attempt is recorded either
    // way, and a failed one leaves the active window as it was.
    if (!state().foreign_windows.count(window)) return fail("the window is gone");
    state().active_foreign = window;
    return {};
}

}  // namespace quov::web

namespace quov::hotkey {

void set_handler(std::function<void(const Press&)> handler) {
    std::lock_guard guard(fake_web::lock());
    fake_palettes::state().hotkey_handler = std::move(handler);
}

Result<void> register_shortcut(const std::string& accelerator) {
    std::lock_guard guard(fake_web::lock());
    auto& s = fake_palettes::state();
    // A refused accelerator is not added to the registered ones.
    if (s.refuse_grab) return fail(*s.refuse_grab);
    s.registered.push_back(accelerator);
    return {};
}

}  // namespace quov::hotkey

namespace quov::selection {

// Answers at once with the selection the test set; the time limit is ignored.
SelectionRead read_selection(std::uint32_t event_time, std::chrono::milliseconds) {
    std::lock_guard guard(fake_web::lock());
    fake_palettes::state().selection_reads.push_back(event_time);
    return fake_palettes::state().selection;
}

}  // namespace quov::selection
