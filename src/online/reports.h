// The report tasks watcher: a loop for the life of the process that lists the user's recent report
// tasks, announces each newly finished one and each that newly needs attention, saves finished
// reports' files into the reports folder, remembers what it announced in the settings, and keeps
// the short list of recent tasks that the status-bar menu and the report commands read.
// Log lines go to quov_desktop::reports.
#pragma once

#include "online/report_files.h"
#include "shell/alerts.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::size_t kReportListLimit = 6;
inline constexpr std::size_t kHandledReportsLimit = 300;
inline constexpr std::size_t kWatchedTaskLimit = 20;
inline constexpr std::chrono::seconds kFirstReportCheckAfter{10};
inline constexpr std::chrono::seconds kReportCheckWhileRunning{20};
inline constexpr std::chrono::seconds kReportCheckOtherwise{90};
// A report older than this when it is first seen is recorded without being announced.
inline constexpr std::int64_t kAnnouncedAgeLimit = 86'399;

// Sets the status-bar menu's report hook and starts reports_loop on the worker pool.
void start_reports_watcher();
// Waits 10 s, then checks; then 20 s while a task runs, else 90 s, counted from each check's end.
// Ends only when `stop` turns true (never in the program).
void reports_loop(const std::atomic<bool>& stop);
// One check; true when a listed task is running.
bool check_reports();

// Adds the handled keys of the tasks that are not running to `handled_reports` (the last 300).
// Keys whose save failed are kept in memory and saved with the next ones.
void remember_handled_reports(const std::vector<TaskSummary>& tasks, bool set_baseline);
std::vector<ReportEntry> report_list_entries(const std::vector<TaskSummary>& tasks,
                                             const ReportTypeNames& names,
                                             const std::vector<SavedReport>& saved,
                                             const std::vector<ReportEntry>& previous);
// Replaces the list; the status-bar menu is refreshed only when it changed.
void update_report_list(const std::vector<TaskSummary>& tasks, const ReportTypeNames& names,
                        const std::vector<SavedReport>& saved);
std::vector<ReportEntry> report_list_snapshot();

// report.html?task=<id>
AlertTarget report_page_target(std::string_view task_id);

// Empties the list and the keys kept in memory (for tests).
void reset_reports_watcher();

}  // namespace quov
