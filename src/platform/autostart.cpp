/*
 * Writes, deletes and inspects one desktop entry file that makes the desktop session start this
 * program at login. enable() finds the running executable, builds the text with entry_text() and
 * puts the file in place; is_enabled() reads that file back. Nothing is remembered in memory, so
 * an entry changed or deleted by another program shows in the next answer.
 */
#include "platform/autostart.h"

#include "base/own_executable.h"
#include "base/switches.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/paths.h"

namespace quov::autostart {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderName = "autostart";
constexpr std::string_view kEntryExtension = ".desktop";
constexpr std::string_view kNoConfigFolder = "no config folder for QUOV on this computer";

// A desktop entry's Exec value: the program in double quotes with ", `, $ and \ escaped, then
// every \ doubled again by the string rules of the file, and % written as %%.
std::string exec_quoted(const std::string& program) {
    // For /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b"; a backslash in
    // the path ends up as four. The second pass must run on the finished first one, because it
    // also doubles the backslashes added there.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

Result<fs::path> running_executable() {
    Result<std::string> path = own_executable();
    if (!path) return path.error();
    return fs::path(*path);
}

// "Key=value" lines of the [Desktop Entry] group; enough to see whether the entry is switched off.
bool switched_off(std::istream& entry) {
    std::string line;
    bool in_group = false;
    bool off = false;
    while (std::getline(entry, line)) {
        if (!line.empty() && line.front() == '[') {
            // Another group, such as [Desktop Action New], ends the match, so a Hidden=true found
            // there does not count.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") off = true;
    }
    return off;
}

}  // namespace

std::optional<fs::path> entry_path() {
    // config_folder() is <XDG config home>/com.quov.desktop; the entry lives beside it.
    auto config = config_folder();
    if (!config) return std::nullopt;
    std::string name = std::string(app_identifier) + std::string(kEntryExtension);
    // With /home/u/.config/com.quov.desktop as config folder this gives
    // /home/u/.config/autostart/com.quov.desktop.desktop.
    return config->parent_path() / kFolderName / name;
}

std::string entry_text(const fs::path& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=QUOV\n"
        "Exec={} {}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec_quoted(executable.string()), background_flag);
}

Result<void> enable() {
    auto path = entry_path();
    if (!path) return fail(std::string(kNoConfigFolder));
    auto executable = running_executable();
    if (!executable) return executable.error();

    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error) return fail(fmt::format("{}: {}", path->parent_path().string(), error.message()));

    // Written beside and renamed, so a session that starts meanwhile never reads half an entry.
    fs::path temporary = *path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << entry_text(executable.value());
        // Closing flushes the buffer, so a full disk shows in the stream state tested next, before
        // the rename can replace a good entry.
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return fail(fmt::format("could not write {}", temporary.string()));
        }
    }
    fs::rename(temporary, *path, error);
    if (error) {
        // A second error code, because the cleanup would otherwise overwrite the rename's error,
        // whose text is returned below.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail(error.message());
    }
    return {};
}

Result<void> disable() {
    auto path = entry_path();
    if (!path) return fail(std::string(kNoConfigFolder));
    std::error_code error;
    // A missing file is no error for this call, so switching off twice succeeds.
    fs::remove(*path, error);
    if (error) return fail(error.message());
    return {};
}

Result<bool> is_enabled() {
    auto path = entry_path();
    if (!path) return fail(std::string(kNoConfigFolder));
    std::error_code error;
    auto status = fs::status(*path, error);
    // Tested before the error code, which a missing file may set as well: no entry means off, not
    // a failure.
    if (status.type() == fs::file_type::not_found) return false;
    if (error) return fail(error.message());
    std::ifstream entry(*path);
    if (!entry || status.type() != fs::file_type::regular)
        return fail(fmt::format("could not read {}", path->string()));
    return !switched_off(entry);
}

}  // namespace quov::autostart
