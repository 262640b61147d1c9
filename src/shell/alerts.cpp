/*
 * Hands out notification ids, remembers what each one should open, and on a click finds the target
 * by id and opens it. show_alert stores the record and then shows the notification;
 * on_notification_action gets the id back and passes the target to open_alert_target, which
 * open_report calls directly. The record list is shared between threads and touched only under
 * list_lock, while the id counter is atomic.
 */
#include "shell/alerts.h"

#include "base/log.h"
#include "platform/opener.h"
#include "shell/menu_hooks.h"
#include "shell/windows.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::alerts";
constexpr std::string_view kDealsPage = "deals.html";
constexpr std::string_view kReportPage = "report.html";

std::atomic<std::int32_t> alert_counter{1};
std::mutex list_lock;
std::deque<AlertRecord> alert_list;

// Returns a copy, so the lock is released before the target is opened and a record dropped
// meanwhile does no harm.
std::optional<AlertTarget> find_target(std::int32_t id) {
    std::lock_guard guard(list_lock);
    for (const auto& record : alert_list)
        if (record.id == id) return record.target;
    return std::nullopt;
}

}  // namespace

AlertTarget AlertTarget::saved_file(std::string path) {
    AlertTarget t;
    t.kind = Kind::SavedFile;
    t.path = std::move(path);
    return t;
}

AlertTarget AlertTarget::deal_folders() {
    return AlertTarget{};
}

AlertTarget AlertTarget::screen(std::string page, QueryPairs query) {
    AlertTarget t;
    t.kind = Kind::Screen;
    t.page = std::move(page);
    t.query = std::move(query);
    return t;
}

void show_alert(const std::string& title, const std::string& body,
                std::optional<AlertTarget> target) {
    // An alert without a target uses up an id too; a click on it finds no record and ends at the
    // main window.
    std::int32_t id = alert_counter.fetch_add(1);
    if (target) {
        std::lock_guard guard(list_lock);
        // Stored before the notification is shown, so that even an immediate click finds its
        // record. A 51st record pushes out the oldest.
        alert_list.push_back({id, std::move(*target)});
        while (alert_list.size() > kAlertListLimit) alert_list.pop_front();
    }
    notify::show(id, title, body, [](Result<void> shown) {
        if (!shown) log_warn(kTarget, "could not show a notification: {}", shown.error_text());
    });
}

void open_alert_target(const AlertTarget& target) {
    switch (target.kind) {
        case AlertTarget::Kind::SavedFile:
            if (auto opened = opener::open_file(target.path); !opened)
                log_warn(kTarget, "could not open a saved report: {}", opened.error_text());
            return;
        case AlertTarget::Kind::DealFolders:
            open_screen(kDealsPage, {});
            return;
        case AlertTarget::Kind::Screen:
            // The hook may be unset, hence the test before the call.
            if (auto hide = menu_hooks().hide_panel) hide();
            open_screen(target.page, target.query);
            return;
    }
}

void on_notification_action(const notify::Action& action) {
    if (action.action != notify::kClickAction) return;
    if (action.id) {
        if (auto target = find_target(*action.id)) return open_alert_target(*target);
    }
    show_main_window();
}

void open_report(std::string_view task_id) {
    open_alert_target(
        AlertTarget::screen(std::string(kReportPage), {{"task", std::string(task_id)}}));
}

std::vector<AlertRecord> alert_records() {
    std::lock_guard guard(list_lock);
    return {alert_list.begin(), alert_list.end()};
}

void reset_alerts() {
    std::lock_guard guard(list_lock);
    alert_list.clear();
    alert_counter = 1;
}

}  // namespace quov
