#include "app/kept_windows.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/tasks.h"
#include "core/window_state.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::app";

struct KeptWindows {
    std::mutex lock;
    std::optional<std::filesystem::path> file;
    WindowStates states;
    std::uint64_t changes = 0;  // counts changes, so a waiting save sees a later one
    std::uint64_t saved = 0;    // the count of changes the file holds
    bool save_waiting = false;
};

// A drag or a resize reports many changes a second: the file is written once they have paused.
constexpr auto kWindowStateSaveDelay = std::chrono::seconds(1);

// A pool job that waits to save uses it, and may still run as the process ends: never destroyed
// (base/process_end.h).
KeptWindows& kept_windows() {
    static KeptWindows* kept = new KeptWindows;
    return *kept;
}

std::vector<MonitorRect> monitor_rects(const std::vector<web::Monitor>& monitors,
                                       std::size_t& primary) {
    std::vector<MonitorRect> rects;
    primary = 0;
    for (const auto& m : monitors) {
        if (m.primary) primary = rects.size();
        rects.push_back({std::int32_t(std::lround(m.x * m.scale)),
                         std::int32_t(std::lround(m.y * m.scale)),
                         std::int32_t(std::lround(m.width * m.scale)),
                         std::int32_t(std::lround(m.height * m.scale))});
    }
    return rects;
}

void save_kept_windows_locked(KeptWindows& kept) {
    kept.saved = kept.changes;
    if (!kept.file) return;
    if (auto saved = save_window_states(*kept.file, kept.states); !saved)
        log_warn(kTarget, "could not save the window state: {}", saved.error_text());
}

// With the lock held. On the blocking pool: waits until the changes have paused for the delay,
// then writes them unless the end of the main loop has already.
void save_kept_windows_soon() {
    auto& kept = kept_windows();
    if (kept.save_waiting) return;
    kept.save_waiting = true;
    spawn_blocking([&kept, seen = kept.changes]() mutable {
        for (;;) {
            sleep_for(kWindowStateSaveDelay);
            std::lock_guard guard(kept.lock);
            if (kept.changes != seen) {
                seen = kept.changes;
                continue;
            }
            kept.save_waiting = false;
            if (kept.saved != kept.changes) save_kept_windows_locked(kept);
            return;
        }
    });
}

}  // namespace

void load_kept_windows() {
    auto& kept = kept_windows();
    std::lock_guard guard(kept.lock);
    kept.states.clear();
    kept.file.reset();
    kept.saved = kept.changes;
    if (auto folder = config_folder()) {
        kept.file = *folder / window_state_file_name;
        kept.states = load_window_states(*kept.file);
    }
}

void put_back_kept_state(web::WindowSpec& spec) {
    if (!window_state_filter(spec.label)) return;
    WindowState state;
    {
        auto& kept = kept_windows();
        std::lock_guard guard(kept.lock);
        auto it = kept.states.find(spec.label);
        if (it == kept.states.end()) return;
        state = it->second;
    }
    std::size_t primary = 0;
    auto rects = monitor_rects(web::monitors(), primary);
    place_on_monitors(state, rects, primary);
    spec.geometry =
        web::WindowGeometry{int(state.width), int(state.height), state.x,         state.y,
                            state.maximized,  state.fullscreen,  state.decorated, state.visible};
    auto& kept = kept_windows();
    std::lock_guard guard(kept.lock);
    kept.states[spec.label] = state;
}

void follow_window(const std::string& label, const web::WindowGeometry& g) {
    if (!window_state_filter(label)) return;
    auto& kept = kept_windows();
    std::lock_guard guard(kept.lock);
    WindowState& state = kept.states[label];
    const WindowState before = state;
    // A maximized or full-screen window keeps the size and place it goes back to; a hidden one
    // has no place to report.
    if (g.visible && !g.maximized && !g.fullscreen && g.width > 0 && g.height > 0) {
        state.width = std::uint32_t(g.width);
        state.height = std::uint32_t(g.height);
        if (g.x != state.x || g.y != state.y) {
            state.prev_x = state.x;
            state.prev_y = state.y;
            state.x = g.x;
            state.y = g.y;
        }
    }
    state.maximized = g.maximized;
    state.fullscreen = g.fullscreen;
    state.decorated = g.decorated;
    state.visible = g.visible;
    if (state == before) return;
    ++kept.changes;
    save_kept_windows_soon();
}

void save_kept_windows() {
    auto& kept = kept_windows();
    std::lock_guard guard(kept.lock);
    save_kept_windows_locked(kept);
}

}  // namespace quov
