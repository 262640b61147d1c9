/*
 * Checks the service for report tasks in a loop, saves and announces those that are newly ready or
 * need attention, and keeps the list shown in the tray. Each check compares the tasks with the
 * handled keys in the settings, and records new keys once their alerts are out. Keys that could
 * not be written wait in memory and join the next comparison. The list and the waiting keys share
 * one mutex, which is released before settings are written or the tray is refreshed.
 */
#include "online/reports.h"

#include "base/log.h"
#include "base/tasks.h"
#include "core/settings.h"
#include "core/ui_texts.h"
#include "online/report_service.h"
#include "shell/menu_hooks.h"
#include "shell/tray.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace quov {

namespace {

constexpr std::string_view kReportPage = "report.html";
constexpr std::string_view kReportsPage = "reports.html";
constexpr std::string_view kTaskKey = "task";
constexpr std::string_view kNameField = "{name}";
constexpr std::string_view kTitleSeparator = " \u00b7 ";
// More ready reports than this share one notification.
constexpr std::size_t kReadyNotificationsLimit = 2;

struct Watcher {
    std::mutex lock;
    // The list from the latest update. The next one takes saved paths over from it.
    std::vector<ReportEntry> list;
    // Handled keys (and the baseline) whose save failed: they count as handled all the same and
    // are saved with the next ones, so a failing settings file announces nothing twice.
    std::vector<std::string> unsaved_keys;
    bool unsaved_baseline = false;
};

Watcher& watcher() {
    static Watcher instance;
    return instance;
}

// Works on a copied snapshot, so the watcher's lock is already free when the tray gets its rows.
std::vector<TrayReport> tray_reports() {
    std::vector<TrayReport> reports;
    for (const ReportEntry& entry : report_list_snapshot())
        reports.push_back({entry.task_id, entry.title, entry.report_class});
    return reports;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The stored settings with the keys that could not be saved yet.
Settings settings_with_unsaved_keys() {
    // The waiting keys are merged into this copy alone; nothing is written here.
    // remember_handled_reports does the writing.
    Settings settings = load_settings();
    Watcher& w = watcher();
    std::lock_guard guard(w.lock);
    for (const std::string& key : w.unsaved_keys)
        if (!contains(settings.handled_reports, key)) settings.handled_reports.push_back(key);
    if (w.unsaved_baseline) settings.reports_baseline = true;
    return settings;
}

// Whole seconds from `then` to `now`, cut toward zero.
std::int64_t age_in_seconds(ServiceTime now, ServiceTime then) {
    // The difference needs more than 64 bits: the time type spans about 584 years, while a signed
    // 64-bit count of nanoseconds ends near 292. A time in the future gives a negative age, which
    // passes the age limit.
    __int128 nanos = __int128(now.time_since_epoch().count()) - then.time_since_epoch().count();
    return static_cast<std::int64_t>(nanos / 1'000'000'000);
}

std::optional<std::filesystem::path> saved_path_of(const std::vector<SavedReport>& saved,
                                                   std::string_view task_id) {
    for (const SavedReport& report : saved)
        if (report.task_id == task_id) return report.path;
    return std::nullopt;
}

// `new_tasks` holds each task to be marked as handled; `ready` and `attention` hold the recent
// ones among them, which are announced.
struct Announcements {
    std::vector<TaskSummary> new_tasks;
    std::vector<TaskSummary> ready;
    std::vector<TaskSummary> attention;
};

Announcements sort_out_new(const std::vector<TaskSummary>& tasks, const Settings& settings) {
    Announcements out;
    auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    for (const TaskSummary& task : tasks) {
        ReportClass report_class = task_class(task);
        if (report_class != ReportClass::Ready && report_class != ReportClass::Attention) continue;
        // The key depends on the class, so one task can be announced twice: task "7" needing
        // attention is handled as "7#attention", and once ready it is looked up as "7" and counts
        // as new.
        if (contains(settings.handled_reports, handled_report_key(task))) continue;
        // Added before the age check, so that old tasks are marked as handled as well, though they
        // are neither saved nor announced.
        out.new_tasks.push_back(task);
        auto time = report_time(task);
        // A task without a readable time is treated like an old one. An age exactly at the limit
        // is still announced.
        if (!time || age_in_seconds(now, *time) > kAnnouncedAgeLimit) continue;
        (report_class == ReportClass::Ready ? out.ready : out.attention).push_back(task);
    }
    return out;
}

// Gives at most one path for each task, the first file saved, even when several were. Tasks with
// nothing saved are missing here, and their alert opens the report page instead.
std::vector<SavedReport> save_ready_reports(const std::vector<TaskSummary>& ready) {
    std::vector<SavedReport> saved;
    for (const TaskSummary& task : ready)
        if (auto path = save_finished_report(task)) saved.push_back({task.task_id, *path});
    return saved;
}

void announce(const Announcements& news, const std::vector<SavedReport>& saved,
              const ReportTypeNames& names) {
    const UiTexts& texts = ui_texts();
    // Two ready reports give two alerts, each leading to its own report or file; three give a
    // single alert with the joined titles, leading to the list page. Tasks needing attention are
    // not grouped.
    if (news.ready.size() > kReadyNotificationsLimit) {
        std::vector<std::string> titles;
        for (const TaskSummary& task : news.ready) titles.push_back(report_title(task, names));
        show_alert(fill_count(texts.reports_ready, news.ready.size()),
                   fmt::format("{}", fmt::join(titles, kTitleSeparator)),
                   AlertTarget::screen(std::string(kReportsPage), {}));
    } else {
        for (const TaskSummary& task : news.ready) {
            std::string title = report_title(task, names);
            if (auto path = saved_path_of(saved, task.task_id)) {
                // Just the last folder name is shown: "/data/Reports/q.docx" gives "Reports".
                std::string folder = path->parent_path().filename().string();
                std::string line = fill_field(texts.saved_in, kNameField, folder);
                show_alert(std::string(texts.report_ready), fmt::format("{}\n{}", title, line),
                           AlertTarget::saved_file(path->string()));
            } else {
                show_alert(std::string(texts.report_ready), title,
                           report_page_target(task.task_id));
            }
        }
    }
    for (const TaskSummary& task : news.attention)
        show_alert(std::string(texts.report_needs_attention), report_title(task, names),
                   report_page_target(task.task_id));
}

void record_saved_reports(const std::vector<SavedReport>& saved) {
    // Spares a settings write on checks that saved nothing.
    if (saved.empty()) return;
    auto recorded = update_settings([&](Settings& settings) {
        for (const SavedReport& report : saved)
            forget_saved_report_format(settings, report.task_id, report.path);
    });
    if (!recorded)
        log_warn(kReportsLogTarget, "could not remember saved report files: {}",
                 recorded.error_text());
}

// A key already present keeps its place and does not move to the end. The oldest keys go first:
// with two over the limit, the first two are dropped, and a dropped key no longer marks its task
// as handled.
void append_keeping_last(std::vector<std::string>& keys, const std::vector<std::string>& more) {
    for (const std::string& key : more)
        if (!contains(keys, key)) keys.push_back(key);
    if (keys.size() > kHandledReportsLimit)
        keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(kHandledReportsLimit));
}

}  // namespace

AlertTarget report_page_target(std::string_view task_id) {
    return AlertTarget::screen(std::string(kReportPage),
                               {{std::string(kTaskKey), std::string(task_id)}});
}

void start_reports_watcher() {
    // Set before the loop starts, so the tray can already read the list when the first check
    // refreshes it.
    set_menu_hooks({.report_list_snapshot = tray_reports});
    // Static because the loop keeps a reference to it after this function returns. It is never
    // set, so this loop has no end of its own.
    static std::atomic<bool> never{false};
    spawn([] { reports_loop(never); });
}

void reports_loop(const std::atomic<bool>& stop) {
    // The clock of the start serves the whole loop, so that a clock a test puts in later is
    // never slept on by a loop it did not start.
    Clock& loop_clock = clock();
    auto wait = [&](Clock::duration how_long) {
        loop_clock.sleep_until(loop_clock.now() + how_long);
    };
    wait(kFirstReportCheckAfter);
    // The flag is read between steps and does not interrupt a sleep: a stop set during a wait
    // takes effect when that wait is over.
    while (!stop) {
        bool running = check_reports();
        if (stop) return;
        wait(running ? kReportCheckWhileRunning : kReportCheckOtherwise);
    }
}

// Answers whether any fetched task is still running, which picks the next wait. A failed fetch
// answers false.
bool check_reports() {
    auto tasks = fetch_report_tasks(kWatchedTaskLimit);
    if (!tasks) {
        ApiErrorKind kind = tasks.error().kind;
        if (kind == ApiErrorKind::NoRegion || kind == ApiErrorKind::SignedOut) {
            // Without a region or a signed-in user the list is emptied. Other errors leave it as
            // it was, so a passing network failure does not blank the tray.
            update_report_list({}, {}, {});
        } else {
            log_info(kReportsLogTarget, "report check skipped: {}", api_error_debug(tasks.error()));
        }
        return false;
    }
    ReportTypeNames names = load_report_type_names();
    bool running = std::any_of(tasks->begin(), tasks->end(), [](const TaskSummary& task) {
        return task_class(task) == ReportClass::Running;
    });
    Settings settings = settings_with_unsaved_keys();

    // Until a baseline exists, the tasks already finished are marked as handled without being
    // saved or announced; otherwise the first check would raise alerts for old reports.
    if (!settings.reports_baseline) {
        remember_handled_reports(*tasks, true);
        update_report_list(*tasks, names, {});
        return running;
    }

    Announcements news = sort_out_new(*tasks, settings);
    std::vector<SavedReport> saved;
    // An unset choice counts as yes. Saving comes before announcing, because the alert names the
    // folder and opens the saved file.
    if (settings.save_reports.value_or(true)) saved = save_ready_reports(news.ready);
    announce(news, saved, names);
    record_saved_reports(saved);
    // Done after the alerts, so if the program ends in between, the next run announces the tasks
    // again and does not lose them.
    remember_handled_reports(news.new_tasks, false);
    update_report_list(*tasks, names, saved);
    return running;
}

void remember_handled_reports(const std::vector<TaskSummary>& tasks, bool set_baseline) {
    std::vector<std::string> keys;
    // A running task must be left out: its key would be "<id>#attention", and a later need for
    // attention would then pass as handled.
    for (const TaskSummary& task : tasks)
        if (task_class(task) != ReportClass::Running) keys.push_back(handled_report_key(task));

    Watcher& w = watcher();
    std::vector<std::string> unsaved;
    bool baseline = set_baseline;
    {
        std::lock_guard guard(w.lock);
        // The new keys join the waiting ones first, so a single write also retries what failed
        // earlier.
        append_keeping_last(w.unsaved_keys, keys);
        w.unsaved_baseline = w.unsaved_baseline || set_baseline;
        unsaved = w.unsaved_keys;
        baseline = w.unsaved_baseline;
    }
    if (unsaved.empty() && !baseline) return;

    // The lock is not held during the write, which works on the copies taken above. On failure the
    // waiting keys stay for the next call.
    auto saved = update_settings([&](Settings& settings) {
        append_keeping_last(settings.handled_reports, unsaved);
        if (baseline) settings.reports_baseline = true;
    });
    if (!saved) {
        log_warn(kReportsLogTarget, "could not remember handled reports: {}", saved.error_text());
        return;
    }
    std::lock_guard guard(w.lock);
    // Removes just the keys this write covered; any that another call added meanwhile are still
    // unsaved and must stay.
    std::erase_if(w.unsaved_keys, [&](const std::string& key) { return contains(unsaved, key); });
    if (baseline) w.unsaved_baseline = false;
}

std::vector<ReportEntry> report_list_entries(const std::vector<TaskSummary>& tasks,
                                             const ReportTypeNames& names,
                                             const std::vector<SavedReport>& saved,
                                             const std::vector<ReportEntry>& previous) {
    std::vector<ReportEntry> entries;
    for (const TaskSummary& task : tasks) {
        // Counts entries, not tasks, so stopped tasks do not use up places in the list.
        if (entries.size() == kReportListLimit) break;
        ReportClass report_class = task_class(task);
        if (report_class == ReportClass::Stopped) continue;
        ReportEntry entry{task.task_id, report_title(task, names), std::nullopt, report_class};
        entry.saved = saved_path_of(saved, task.task_id);
        // `saved` covers the current check alone, so a path from an earlier check is carried over
        // from the previous list. Without this, a report would lose its file at the next update.
        if (!entry.saved) {
            auto before = std::find_if(previous.begin(), previous.end(), [&](const ReportEntry& e) {
                return e.task_id == task.task_id;
            });
            if (before != previous.end()) entry.saved = before->saved;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void update_report_list(const std::vector<TaskSummary>& tasks, const ReportTypeNames& names,
                        const std::vector<SavedReport>& saved) {
    Watcher& w = watcher();
    bool changed = false;
    {
        std::lock_guard guard(w.lock);
        auto entries = report_list_entries(tasks, names, saved, w.list);
        // The comparison covers the saved path too, so a newly saved file counts as a change even
        // when title and class stay the same.
        changed = entries != w.list;
        w.list = std::move(entries);
    }
    // Outside the lock, because the tray reads the list through report_list_snapshot, which takes
    // the same mutex; a menu rebuilt within this call would otherwise deadlock.
    if (changed) refresh_tray_menu();
}

std::vector<ReportEntry> report_list_snapshot() {
    Watcher& w = watcher();
    std::lock_guard guard(w.lock);
    return w.list;
}

// Clears the memory alone: handled keys and the baseline already written to the settings remain.
void reset_reports_watcher() {
    Watcher& w = watcher();
    std::lock_guard guard(w.lock);
    w.list.clear();
    w.unsaved_keys.clear();
    w.unsaved_baseline = false;
}

}  // namespace quov
