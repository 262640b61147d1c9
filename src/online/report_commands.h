// The report commands the pages call: the recent report tasks (`app_reports`), one task with its
// text and files (`app_report`), one of its files opened from the reports folder or downloaded
// into it first (`app_report_file`), a task's screen (`app_open_report`) and the reports folder
// itself (`app_open_reports_folder`).
#pragma once

#include "base/result.h"
#include "online/report_files.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kInvalidFormat = "invalid format";
inline constexpr std::string_view kNoReportsFolder = "no reports folder";
inline constexpr std::size_t kListedTaskLimit = 40;

void register_report_commands();

// A task as the pages list it: task_id, title, kind, phase, at, saved.
nlohmann::ordered_json report_row(const TaskSummary& task, const ReportTypeNames& names,
                                  const std::vector<ReportEntry>& report_list,
                                  const std::vector<SavedReport>& saved_reports);
// A task's files as the report screen shows them: blank names dropped, formats in lower case,
// Word first, then PowerPoint, Excel, PDF and the rest, each kind in the service's order.
std::vector<ReportFile> ordered_report_files(const std::vector<ReportFile>& files);
// The format lower-cased when it is 1 to 8 ASCII letters and digits; an error otherwise.
Result<std::string> checked_report_format(std::string_view format);
// Whether a saved file of this kind is opened; any other kind is shown in its folder instead.
bool opens_report_kind(std::string_view format);

}  // namespace quov
