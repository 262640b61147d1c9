/*
 * Reads and writes the saved window states as JSON and moves a window whose place lies off every
 * monitor. Loading parses the file, then admits each labelled member only if the filter takes the
 * label and all ten fields pass their type and range checks. Saving builds the whole text first
 * and hands it to replace_file with a temporary name. Placement works on a state in memory and
 * touches no file, so a moved state lasts past this run only if it is saved afterwards.
 */
#include "core/window_state.h"

#include "core/files.h"

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace quov {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Rejects a number that T cannot hold instead of letting the cast wrap it. The library keeps
// parsed non-negative integers as unsigned, so those are compared with T's maximum alone:
// 4294967296 fails for a 32-bit width. Negative ones take the signed branch, where -1 fails
// against the minimum 0 of an unsigned T. `out` is written only on success.
template <typename T>
bool read_integer(const ordered_json& member, const char* key, T& out) {
    auto it = member.find(key);
    if (it == member.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto n = it->get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<T>::max())) return false;
        out = T(n);
        return true;
    }
    auto n = it->get<std::int64_t>();
    if (n < std::int64_t(std::numeric_limits<T>::min()) ||
        n > std::int64_t(std::numeric_limits<T>::max()))
        return false;
    out = T(n);
    return true;
}

bool read_flag(const ordered_json& member, const char* key, bool& out) {
    auto it = member.find(key);
    if (it == member.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

bool read_state(const ordered_json& member, WindowState& s) {
    return member.is_object() && read_integer(member, "width", s.width) &&
           read_integer(member, "height", s.height) && read_integer(member, "x", s.x) &&
           read_integer(member, "y", s.y) && read_integer(member, "prev_x", s.prev_x) &&
           read_integer(member, "prev_y", s.prev_y) &&
           read_flag(member, "maximized", s.maximized) && read_flag(member, "visible", s.visible) &&
           read_flag(member, "decorated", s.decorated) &&
           read_flag(member, "fullscreen", s.fullscreen);
}

// Length shared by two spans on one axis: 0 when they just touch, negative when there is a gap.
// Spans of 100 from 0 and from 80 give min(100, 180) - max(0, 80) = 20. The 64-bit parameters keep
// start plus length from overflowing for 32-bit coordinates.
std::int64_t overlap(std::int64_t a_start, std::int64_t a_length, std::int64_t b_start,
                     std::int64_t b_length) {
    return std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start);
}

}  // namespace

bool window_state_filter(std::string_view label) {
    return label == "main" || label == "web";
}

WindowStates load_window_states(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so ends at the same check as a file holding, say, an array.
    auto doc = ordered_json::parse(in, nullptr, false);
    if (!doc.is_object()) return {};
    WindowStates states;
    for (const auto& [label, member] : doc.items()) {
        // A fresh state for each member: read_state may stop half-way with some fields filled, and
        // that partial state is dropped here.
        WindowState s;
        if (window_state_filter(label) && read_state(member, s)) states[label] = s;
    }
    return states;
}

std::string window_states_json(const WindowStates& states) {
    ordered_json doc = ordered_json::object();
    for (const auto& [label, s] : states) {
        doc[label] = ordered_json{{"width", s.width},
                                  {"height", s.height},
                                  {"x", s.x},
                                  {"y", s.y},
                                  {"prev_x", s.prev_x},
                                  {"prev_y", s.prev_y},
                                  {"maximized", s.maximized},
                                  {"visible", s.visible},
                                  {"decorated", s.decorated},
                                  {"fullscreen", s.fullscreen}};
    }
    // The replace handler substitutes invalid UTF-8 in a label, where the default handler would
    // throw.
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<void> save_window_states(const fs::path& file, const WindowStates& states) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fs::path temporary = file;
    // Appended to the full name, so the temporary file sits in the same folder as the target; the
    // process id keeps two running instances from writing to the same one.
    temporary += ".tmp-" + std::to_string(::getpid());
    if (auto written = replace_file(file, temporary, window_states_json(states)); !written)
        return fail("could not write " + file.string() + ": " + written.error_text());
    return {};
}

bool place_on_monitors(WindowState& state, const std::vector<MonitorRect>& monitors,
                       std::size_t primary) {
    if (monitors.empty()) return false;
    for (const auto& m : monitors) {
        // Both axes must overlap by at least one unit. A window that only shares an edge with a
        // monitor, or has no width or height, does not count as on it.
        if (overlap(state.x, state.width, m.x, m.width) > 0 &&
            overlap(state.y, state.height, m.y, m.height) > 0)
            return false;
    }
    // A primary index out of range falls back to the first monitor, which exists because the empty
    // list has returned above.
    const MonitorRect& home = monitors[primary < monitors.size() ? primary : 0];
    // A negative monitor size is raised to 0 before the cast, since it would otherwise turn into a
    // huge unsigned limit.
    state.width = std::min<std::uint32_t>(state.width, std::uint32_t(std::max(home.width, 0)));
    state.height = std::min<std::uint32_t>(state.height, std::uint32_t(std::max(home.height, 0)));
    // Uses the width already clipped above. A window 800 wide on a monitor at x 1920 that is 1920
    // wide lands at 1920 + (1920 - 800) / 2 = 2480.
    state.x = std::int32_t(home.x + (std::int64_t(home.width) - state.width) / 2);
    state.y = std::int32_t(home.y + (std::int64_t(home.height) - state.height) / 2);
    // The previous position is overwritten too, so the state keeps no trace of the place off the
    // monitors.
    state.prev_x = state.x;
    state.prev_y = state.y;
    return true;
}

}  // namespace quov
