// What the program remembers of its windows between runs: `.window-state.json` in the
// configuration folder, one member per window label (only `main` and `web`), and the rule that
// puts a window back on a monitor when its saved place lies off every one.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view window_state_file_name = ".window-state.json";

enum WindowStateFlag : unsigned {
    window_state_size = 1,
    window_state_position = 2,
    window_state_maximized = 4,
    window_state_visible = 8,
    window_state_decorations = 16,
    window_state_fullscreen = 32,
};
// Everything but visibility: whether a window is shown stays with the program.
inline constexpr unsigned window_state_flags = window_state_size | window_state_position |
                                               window_state_maximized | window_state_decorations |
                                               window_state_fullscreen;

struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// True for the windows whose state is saved and restored: `main` and `web`.
bool window_state_filter(std::string_view label);

// A missing or malformed file restores nothing; a member with a missing or ill-typed field, or
// of a window the filter refuses, is skipped.
WindowStates load_window_states(const std::filesystem::path& file);
std::string window_states_json(const WindowStates& states);
// Writes through a temporary file that is on the disk before it takes the name (replace_file),
// so neither a crash nor a power loss leaves an empty or half-written file.
Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states);

struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A window that overlaps no monitor (one was unplugged) is centred on the primary monitor, its
// size clipped to it. Answers whether the state changed.
bool place_on_monitors(WindowState& state, const std::vector<MonitorRect>& monitors,
                       std::size_t primary);

}  // namespace quov
