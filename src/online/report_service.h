// The report features' requests to the service: the task list, one task's status, the report
// type names (cached for 6 hours), and the saving of a finished report's files into the reports
// folder. Warnings go to quov_desktop::reports.
#pragma once

#include "core/api.h"
#include "online/report_files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kReportsLogTarget = "quov_desktop::reports";
inline constexpr std::chrono::seconds kTypeNamesFreshFor{6 * 3600};

// "/api/reports/tasks" with limit = `limit`: the first `limit` tasks, however many are sent.
ApiResult<std::vector<TaskSummary>> fetch_report_tasks(std::size_t limit);
// "/api/reports/status/<id>": the whole status for the report screen, and its card view
// (view=card) for the watcher.
ApiResult<ReportDetail> fetch_report_status(std::string_view task_id);
ApiResult<TaskStatus> fetch_report_card(std::string_view task_id);
// The file's bytes from "/api/reports/download/<id>/<format>?filename=<name>".
ApiResult<std::string> fetch_report_file(std::string_view task_id, std::string_view format,
                                         std::string_view filename);

// The cached names while fresh, else fetched anew; on failure the last good names (none before
// the first success), and the next call asks again. Never fails.
ReportTypeNames load_report_type_names();
// Forgets the cache (for tests).
void reset_report_type_names();

// save_new_file on the blocking pool.
Result<std::filesystem::path> save_report_blocking(const std::filesystem::path& folder,
                                                   std::string_view name, std::string_view bytes);

// Downloads a finished report's Office files (else its first PDF) into the reports folder, marks
// them as downloaded and answers the first one saved. Failures are logged, never answered.
std::optional<std::filesystem::path> save_finished_report(const TaskSummary& task);

}  // namespace quov
