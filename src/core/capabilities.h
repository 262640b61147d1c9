// Which window may call which command: the five allow-lists embedded from capabilities/*.json,
// read once. Only pages of our own origin are ever allowed anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view our_origin = "quov://localhost";
inline constexpr std::string_view capability_files[] = {
    "capabilities/region-picker.json", "capabilities/app-shell.json", "capabilities/deals.json",
    "capabilities/panel.json", "capabilities/lookup.json"};

// Who calls a command: the window and the origin of the page in it.
struct Caller {
    std::string window;
    std::string origin;  // "quov://localhost" for our own pages
    // Which load of the window's page asked: each load has its own (0: not known).
    std::uint64_t page_load = 0;
};

// A command of the table for the caller's window and origin.
bool command_allowed(const Caller& caller, std::string_view name);

// The shell's own window commands ("shell:start_dragging", "shell:toggle_maximize").
bool shell_command_allowed(const Caller& caller, std::string_view name);

// The windows the allow-lists give a name, sorted; empty when none does.
std::vector<std::string> windows_allowed(std::string_view name);

}  // namespace quov
