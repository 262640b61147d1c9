/*
 * Asks the service about report tasks, turns its JSON answers into records and downloads the files
 * of finished reports. Most requests pass through one decoding helper, while file downloads hand
 * on the raw bytes. Saving a finished report chains these steps: read the card view, choose the
 * files, prepare the folder, then download, write and mark each file. The type names stay in a
 * process-wide cache whose mutex is not held during a request.
 */
#include "online/report_service.h"

#include "answers/markdown_text.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/files.h"
#include "core/settings.h"
#include "shell/downloads.h"
#include "shell/tray.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace quov {

namespace {

constexpr std::string_view kTasksPath = "/api/reports/tasks";
constexpr std::string_view kTypeListPath = "/api/reports/list";
constexpr std::string_view kStatusPrefix = "/api/reports/status/";
constexpr std::string_view kDownloadPrefix = "/api/reports/download/";

struct TypeNameCache {
    std::mutex lock;
    ReportTypeNames names;
    // Empty before the first successful fetch and after a reset; the service is then asked,
    // whatever `names` holds.
    std::optional<std::chrono::steady_clock::time_point> fetched;
};

TypeNameCache& type_name_cache() {
    static TypeNameCache cache;
    return cache;
}

// Ids and formats go into the path form-encoded, so that no character of theirs can change it.
std::string path_segment(std::string_view text) {
    // The helper key "s" makes the pair "s=<encoded>", and cutting two characters leaves the
    // value: "a/b" becomes "s=a%2Fb", then "a%2Fb". A longer key would need a larger cut.
    std::string pair = form_encode({{"s", std::string(text)}});
    return pair.substr(2);
}

// The answer read as a record; one that does not decode is Unreadable.
template <typename T>
ApiResult<T> decoded(const std::string& path, ApiResult<nlohmann::json> json,
                     Result<T> (*decode)(const nlohmann::json&)) {
    // A failed request keeps its own error, because check_reports decides by its kind.
    if (!json) return json.error();
    auto record = decode(*json);
    if (!record) return unreadable_answer(path, record.error_text());
    return std::move(record.value());
}

ApiResult<std::vector<ServiceName>> fetch_type_names() {
    std::string path(kTypeListPath);
    return decoded(path, api_get_json(path, {}), service_list_from_json);
}

// Entries with an empty slug or a blank display name are left out. When a slug comes twice, the
// later name wins.
ReportTypeNames names_of(const std::vector<ServiceName>& services) {
    ReportTypeNames names;
    for (const ServiceName& service : services) {
        std::string_view display = trim_white(service.display_name);
        if (service.slug.empty() || display.empty()) continue;
        names[service.slug] = std::string(display);
    }
    return names;
}

// The files a finished report is kept as: its Office files, else its first PDF.
std::vector<ReportFile> files_to_keep(const std::vector<ReportFile>& files) {
    // A docx with a pdf keeps just the docx; two PDFs and a csv keep the first PDF; a csv alone
    // keeps nothing.
    auto office = office_files(files);
    if (!office.empty()) return office;
    for (const ReportFile& file : files) {
        if (ascii_lower(file.format) == "pdf") return {file};
    }
    return {};
}

void remember_reports_folder(const std::filesystem::path& folder) {
    if (load_settings().reports_folder) return;
    auto saved = update_settings([&](Settings& settings) {
        // Looked at again inside the update, since the setting may have been filled after the
        // first look, and a folder already set must stay.
        if (!settings.reports_folder) settings.reports_folder = folder;
    });
    if (!saved)
        log_warn(kReportsLogTarget, "could not remember the reports folder: {}",
                 saved.error_text());
}

}  // namespace

ApiResult<std::vector<TaskSummary>> fetch_report_tasks(std::size_t limit) {
    std::string path(kTasksPath);
    return decoded(
        path, api_get_json(path, {{"limit", std::to_string(limit)}}, KeptArray{{"items"}, limit}),
        task_list_from_json);
}

ApiResult<ReportDetail> fetch_report_status(std::string_view task_id) {
    std::string path = std::string(kStatusPrefix) + path_segment(task_id);
    return decoded(path, api_get_json(path, {}), report_detail_from_json);
}

ApiResult<TaskStatus> fetch_report_card(std::string_view task_id) {
    std::string path = std::string(kStatusPrefix) + path_segment(task_id);
    return decoded(path, api_get_json(path, {{"view", "card"}}), task_status_from_json);
}

ApiResult<std::string> fetch_report_file(std::string_view task_id, std::string_view format,
                                         std::string_view filename) {
    std::string path =
        std::string(kDownloadPrefix) + path_segment(task_id) + "/" + path_segment(format);
    return api_get_bytes(path, {{"filename", std::string(filename)}});
}

ReportTypeNames load_report_type_names() {
    TypeNameCache& cache = type_name_cache();
    ReportTypeNames fallback;
    {
        std::lock_guard guard(cache.lock);
        if (cache.fetched && std::chrono::steady_clock::now() - *cache.fetched < kTypeNamesFreshFor)
            return cache.names;
        // Copied under the lock, so a failed request can answer with the old names without locking
        // again.
        fallback = cache.names;
    }
    // The lock is free here, so a slow request does not hold up other callers. Two callers that
    // both find the names stale may both ask; the later one to finish sets the cache.
    auto services = fetch_type_names();
    if (!services) {
        log_info(kReportsLogTarget, "report type names unavailable: {}",
                 api_error_debug(services.error()));
        return fallback;
    }
    ReportTypeNames names = names_of(*services);
    std::lock_guard guard(cache.lock);
    // The whole map is replaced, so types the service no longer lists disappear. An empty list
    // counts as a success too and stays fresh for the full period.
    cache.names = names;
    cache.fetched = std::chrono::steady_clock::now();
    return names;
}

void reset_report_type_names() {
    TypeNameCache& cache = type_name_cache();
    std::lock_guard guard(cache.lock);
    cache.names.clear();
    cache.fetched.reset();
}

Result<std::filesystem::path> save_report_blocking(const std::filesystem::path& folder,
                                                   std::string_view name, std::string_view bytes) {
    // The lambda owns copies of the folder, name and bytes, so it does not depend on the storage
    // behind the caller's views.
    return wait_on_blocking_pool([folder, name = std::string(name), bytes = std::string(bytes)] {
        return save_new_file(folder, name, bytes);
    });
}

std::optional<std::filesystem::path> save_finished_report(const TaskSummary& task) {
    auto status = fetch_report_card(task.task_id);
    if (!status) {
        log_warn(kReportsLogTarget, "could not list the files of a finished report: {}",
                 api_error_debug(status.error()));
        return std::nullopt;
    }
    // A status without a result counts as one without files; the function then ends without a
    // warning or a folder being made.
    auto files = status->result ? files_to_keep(status->result->files) : std::vector<ReportFile>{};
    if (files.empty()) return std::nullopt;
    auto folder = reports_folder_path();
    if (!folder) return std::nullopt;
    std::error_code error;
    // With an error code this does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(*folder, error);
    if (error) {
        log_warn(kReportsLogTarget, "could not create the reports folder: {}", error.message());
        return std::nullopt;
    }
    // Comes after the folder has been made, so a path that could not be created is never stored as
    // the setting.
    remember_reports_folder(*folder);

    std::optional<std::filesystem::path> first;
    for (const ReportFile& file : files) {
        auto bytes = fetch_report_file(task.task_id, file.format, file.filename);
        if (!bytes) {
            log_warn(kReportsLogTarget, "could not download a finished report file: {}",
                     api_error_debug(bytes.error()));
            // One failed file does not stop the others: if the first of three fails and the rest
            // succeed, the second one's path is answered.
            continue;
        }
        auto saved =
            save_report_blocking(*folder, safe_file_name(file.filename, file.format), *bytes);
        if (!saved) {
            log_warn(kReportsLogTarget, "could not save a finished report: {}", saved.error_text());
            continue;
        }
        mark_quarantined(saved->string());
        if (!first) first = *saved;
    }
    return first;
}

}  // namespace quov
