/*
 * Works the folders out from the environment on each call and keeps nothing in between. The
 * config, data and log folders share one lookup: an absolute variable wins, otherwise a fixed
 * subfolder of home is used, so home matters only in the second case. The documents folder needs
 * home first, then scans the user-dirs file that the same lookup locates. No folder is created or
 * checked for existence here.
 */
#include "base/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace quov {

namespace {

namespace fs = std::filesystem;

// Only absolute values count: the base-directory rules say a relative one is to be ignored.
std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is refused here too, as its first character is the terminator.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> base_folder(const char* variable, const char* under_home) {
    if (auto set = absolute_variable(variable)) return set;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / under_home;
}

// One value of user-dirs.dirs: "$HOME/..." or "/...", in double quotes, with \ escaping.
std::optional<fs::path> user_dir_value(std::string_view quoted, const fs::path& home) {
    if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            // The escaped character is taken as it is, so \" adds a quote instead of ending the
            // value.
            value += quoted[++i];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    if (!closed) return std::nullopt;
    std::string_view v = value;
    if (v == "$HOME") return home;
    // Dropping six characters takes the slash as well: "$HOME/Docs" leaves "Docs". With the slash
    // kept, the right side would be absolute and replace home.
    if (v.starts_with("$HOME/")) return home / std::string(v.substr(6));
    if (v.starts_with("/")) return fs::path(value);
    return std::nullopt;
}

std::optional<fs::path> documents_from_user_dirs(const fs::path& home) {
    auto config = base_folder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    // A file that cannot be opened yields no lines, so the result is none and documents_folder
    // falls back.
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> found;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (!l.starts_with(key)) continue;
        // A later line that cannot be read leaves the earlier find in place.
        if (auto value = user_dir_value(l.substr(key.size()), home)) found = value;  // last wins
    }
    return found;
}

}  // namespace

std::optional<fs::path> home_folder() {
    return absolute_variable("HOME");
}

std::optional<fs::path> config_folder() {
    auto base = base_folder("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

std::optional<fs::path> data_folder() {
    auto base = base_folder("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

std::optional<fs::path> log_folder() {
    auto base = base_folder("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / app_identifier / "logs";
}

std::optional<fs::path> documents_folder() {
    auto home = home_folder();
    if (!home) return std::nullopt;
    if (auto listed = documents_from_user_dirs(*home)) return listed;
    return *home / "Documents";
}

}  // namespace quov
