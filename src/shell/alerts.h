// Notifications with something to open: each gets the next id (from 1), the last 50 that have a
// target are remembered, and a click on one opens its target (a saved file, the deal folders or a
// screen), or the main window when its target is not known. Warnings go to
// quov_desktop::alerts.
#pragma once

#include "base/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notify.h"

namespace quov {

inline constexpr std::size_t kAlertListLimit = 50;

struct AlertTarget {
    enum class Kind { SavedFile, DealFolders, Screen };
    Kind kind = Kind::DealFolders;
    std::string path;  // SavedFile
    std::string page;  // Screen
    QueryPairs query;  // Screen

    static AlertTarget saved_file(std::string path);
    static AlertTarget deal_folders();
    static AlertTarget screen(std::string page, QueryPairs query);
    bool operator==(const AlertTarget&) const = default;
};

struct AlertRecord {
    std::int32_t id = 0;
    AlertTarget target;
};

void show_alert(const std::string& title, const std::string& body,
                std::optional<AlertTarget> target);
void open_alert_target(const AlertTarget& target);
void on_notification_action(const notify::Action& action);
// The report's screen, report.html?task=<id>, as a notification's click opens it.
void open_report(std::string_view task_id);

// The remembered records, oldest first (for tests).
std::vector<AlertRecord> alert_records();
// Starts the ids at 1 again and forgets every record (for tests).
void reset_alerts();

}  // namespace quov
