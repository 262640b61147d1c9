// What the report features share: the service's records of report tasks and their files, the class
// and handled key of a task, its display title with the cached report type names, the reading of
// service time stamps, and the saved copies of report files (`saved_reports` in the settings).
// The reports folder itself is shell/tray's `reports_folder_path`.
#pragma once

#include "base/result.h"
#include "core/settings.h"
#include "shell/menu_hooks.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::size_t kSavedReportsLimit = 100;

// An instant in UTC to the nanosecond; the dates it can hold run from 1678 to 2261.
using ServiceTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// A service time stamp: a plain number is seconds since the Unix epoch; else an RFC 3339
// date-time with its zone; else a zone-less "YYYY-MM-DDTHH:MM:SS[.f]" (a blank may stand for the
// "T") read at `offset_seconds` east of UTC. None for anything else.
std::optional<ServiceTime> parse_service_time(std::string_view text, std::int64_t offset_seconds);
// Whole milliseconds since the Unix epoch, finer parts dropped.
std::int64_t unix_millis(ServiceTime time);

// The service's records. Unknown keys are skipped; a missing required key, a null where a text
// is wanted and a wrong type make the whole answer unreadable.
struct TaskSummary {
    std::string task_id{};
    std::string slug{};
    std::string status{};
    std::string created_at{};
    std::optional<std::string> title{};
    std::optional<std::string> state{};
    std::optional<std::string> finished_at{};
};

struct ServiceName {
    std::string slug{};
    std::string display_name{};
};

struct ReportFile {
    std::string filename{};
    std::string format{};
};

// The `result` of a task's status, as the card view and the full view both give it.
struct ReportBody {
    std::optional<std::string> markdown{};
    std::vector<ReportFile> files{};
};

// "/api/reports/status/{id}": as the watcher (card view) and the report screen read it.
struct ReportDetail {
    std::string status{};
    std::optional<std::string> state{};
    std::optional<std::string> error{};
    std::optional<ReportBody> result{};
};

// The card view of a task's status as the watcher reads it to save a finished report: only its
// `result` and that result's files, whatever else the card holds.
struct ReportResult {
    std::vector<ReportFile> files{};
};
struct TaskStatus {
    std::optional<ReportResult> result{};
};

// Decoding errors read like "missing field `task_id`" or "invalid type: null, expected a string".
Result<std::vector<TaskSummary>> task_list_from_json(const nlohmann::json& value);
Result<TaskSummary> task_summary_from_json(const nlohmann::json& value);
Result<std::vector<ServiceName>> service_list_from_json(const nlohmann::json& value);
Result<ReportDetail> report_detail_from_json(const nlohmann::json& value);
Result<TaskStatus> task_status_from_json(const nlohmann::json& value);

// Unknown words, the empty one included, are Stopped; ASCII case is ignored.
ReportClass report_class(std::string_view word);
// The class by the task's state when it has one, else by its status.
ReportClass task_class(const TaskSummary& task);
std::string_view report_class_word(ReportClass report_class);

// The task id for a ready task, "<id>#attention" for any other.
std::string handled_report_key(const TaskSummary& task);

// Report type names by slug.
using ReportTypeNames = std::map<std::string, std::string, std::less<>>;

std::optional<std::string> own_report_title(const TaskSummary& task);
std::string report_type_name(std::string_view slug, const ReportTypeNames& names);
std::string report_title(const TaskSummary& task, const ReportTypeNames& names);
// finished_at when it reads, else created_at (both at offset 0).
std::optional<ServiceTime> report_time(const TaskSummary& task);

// The extension of the last component, ASCII lower case; empty for none (".profile" has none).
std::string lowercase_extension(const std::filesystem::path& path);
// The files whose format is docx, pptx or xlsx (ASCII case ignored), in order.
std::vector<ReportFile> office_files(const std::vector<ReportFile>& files);

// One entry of the watcher's list of recent tasks.
struct ReportEntry {
    std::string task_id;
    std::string title;
    std::optional<std::filesystem::path> saved;
    ReportClass report_class = ReportClass::Running;

    bool operator==(const ReportEntry&) const = default;
};

// The task's saved copy that still exists as a regular file: the list entry's saved path, else
// the newest saved copy that is not a PDF, else the newest of any kind.
std::optional<std::filesystem::path> find_saved_report_file(
    const std::vector<ReportEntry>& report_list, const std::vector<SavedReport>& saved_reports,
    std::string_view task_id);

// Records a new saved copy: drops the task's copies with the same extension, appends this one
// and keeps the last 100.
void forget_saved_report_format(Settings& settings, std::string_view task_id,
                                const std::filesystem::path& path);

}  // namespace quov
