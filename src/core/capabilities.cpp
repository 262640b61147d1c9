/*
 * Decides whether a window may run a command by looking the name up in a map from command to
 * permitted windows. The map is merged from the embedded allow-lists on first use and kept
 * unchanged for the rest of the run. Ordinary and shell commands share it, but each has its own
 * check, which refuses the other's names.
 */
#include "core/capabilities.h"

#include "base/assets.h"
#include "base/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace quov {

namespace {

constexpr std::string_view log_target = "quov_desktop::capabilities";
constexpr std::string_view shell_prefix = "shell:";

using Allowances = std::map<std::string, std::set<std::string>, std::less<>>;  // name -> windows

// A file that is missing or malformed allows nothing: a broken build must not open anything up.
void read_file(std::string_view asset, Allowances& into) {
    auto text = find_asset(asset);
    if (!text) {
        log_error(log_target, "allow-list {} is not embedded", asset);
        return;
    }
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    // The order matters: indexing by key throws on a JSON array, so is_object is asked first. A
    // failed parse gives a discarded value, which is no object, and a missing key reads as null,
    // which is no array.
    if (!doc.is_object() || !doc["windows"].is_array() || !doc["commands"].is_array()) {
        log_error(log_target, "allow-list {} is malformed", asset);
        return;
    }
    for (const auto& command : doc["commands"]) {
        if (!command.is_string()) continue;
        // Every window in a file gets every command in it, and files add up: "a" listed for main
        // in one and for panel in another allows both.
        for (const auto& window : doc["windows"])
            if (window.is_string())
                into[command.get<std::string>()].insert(window.get<std::string>());
    }
}

const Allowances& allowances() {
    static const Allowances all = [] {
        Allowances a;
        for (auto file : capability_files) read_file(file, a);
        return a;
    }();
    return all;
}

bool listed(const Caller& caller, std::string_view name) {
    // The origin must match exactly, whatever the window is called.
    if (caller.origin != our_origin) return false;
    auto it = allowances().find(name);
    return it != allowances().end() && it->second.count(caller.window) > 0;
}

#ifdef QUOV_TEST_BUILD
bool is_test_command(std::string_view name) {
    return name == "test_echo" || name == "test_echo_async" || name == "test_channel" ||
           name == "test_fail" || name == "test_alert" || name == "test_main_loop_stall";
}
#endif

}  // namespace

bool command_allowed(const Caller& caller, std::string_view name) {
#ifdef QUOV_TEST_BUILD
    if (is_test_command(name)) return caller.window == "main" && caller.origin == our_origin;
#endif
    // Refused even when listed, so shell names pass only through shell_command_allowed.
    if (name.starts_with(shell_prefix)) return false;
    return listed(caller, name);
}

bool shell_command_allowed(const Caller& caller, std::string_view name) {
    return name.starts_with(shell_prefix) && listed(caller, name);
}

std::vector<std::string> windows_allowed(std::string_view name) {
    auto it = allowances().find(name);
    if (it == allowances().end()) return {};
    return {it->second.begin(), it->second.end()};
}

}  // namespace quov
