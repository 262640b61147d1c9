// The user's settings: one JSON file, settings.json, in the configuration folder, with no copy in
// memory. Every reader loads the file; every change goes through update_settings, which re-reads,
// changes and replaces the whole file under the process-wide settings lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/region.h"

namespace quov {

struct SavedReport {
    std::string task_id;
    std::filesystem::path path;

    bool operator==(const SavedReport&) const = default;
};

// The fields in the order of the keys in the file.
struct Settings {
    std::optional<Region> region;
    std::optional<std::filesystem::path> reports_folder;
    std::optional<bool> save_reports;   // none counts as on
    std::optional<bool> morning_brief;  // none counts as on
    std::optional<std::string> last_brief_day;
    std::vector<std::string> handled_reports;
    bool reports_baseline = false;
    bool tray_tip_shown = false;
    bool meeting_prep = false;
    std::vector<std::string> meetings_seen;
    std::optional<std::string> briefs_day;
    std::uint32_t briefs_that_day = 0;
    bool setup_done = false;
    std::vector<SavedReport> saved_reports;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kNoConfigFolder = "no config folder for QUOV on this computer";

// Held from the read to the rename of every save; not re-entrant: code holding it calls neither
// load_settings nor update_settings.
std::mutex& settings_lock();

// <config folder>/settings.json; none when the configuration folder cannot be resolved.
std::optional<std::filesystem::path> settings_path();

// The stored settings, or the defaults when the file is missing or cannot be used. Never fails.
Settings load_settings();
Settings read_settings_file(const std::filesystem::path& path);  // lock held by the caller

// The file's text, or "path contains invalid UTF-8 characters".
Result<std::string> settings_to_json(const Settings& settings);
// The settings in a file's text, or the reader's error.
Result<Settings> settings_from_json(std::string_view text);

using SettingsChange = std::function<void(Settings&)>;

// Re-reads the file, applies the change and replaces the file whole. A file that cannot be read
// fails the save and stays as it is; an unreadable (malformed) one is copied aside first.
Result<void> update_settings(const SettingsChange& change);
Result<void> update_settings_file(const std::filesystem::path& path, const SettingsChange& change);

}  // namespace quov
