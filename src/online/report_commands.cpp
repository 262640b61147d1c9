/*
 * Lists report tasks, shows one task and hands its files to the user. What a page sees is joined
 * from three sources: the service's answer, the in-memory report list and the saved files
 * remembered in the settings. For a file, a copy already on disk is preferred; otherwise the bytes
 * are fetched, saved, marked, remembered and then opened, in that order. Service failures go back
 * as codes, while failures of the side steps after a save are logged and do not fail the command.
 */
#include "online/report_commands.h"

#include "answers/answer.h"
#include "answers/markdown_text.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "core/commands.h"
#include "core/files.h"
#include "core/settings.h"
#include "online/report_service.h"
#include "online/reports.h"
#include "platform/opener.h"
#include "shell/alerts.h"
#include "shell/downloads.h"
#include "shell/tray.h"

#include <algorithm>
#include <array>

namespace quov {

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::size_t kFormatLengthLimit = 8;
// The position in this array is the sort rank used by file_rank.
constexpr std::array<std::string_view, 4> kFileOrder = {"docx", "pptx", "xlsx", "pdf"};
// Kinds a report file is opened as; a script, a launcher or a page the service names is only
// shown in its folder, since the default handler would run it.
constexpr std::array<std::string_view, 7> kOpenedKinds = {"docx", "pptx", "xlsx", "pdf",
                                                          "md",   "txt",  "csv"};

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The page is given the bare file name, without the folder it lies in.
std::optional<std::string> file_name_of(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return path->filename().string();
}

// A format that is not in kFileOrder finds the end and gets rank 4, behind the four known ones.
std::size_t file_rank(const std::string& format) {
    auto found = std::find(kFileOrder.begin(), kFileOrder.end(), format);
    return static_cast<std::size_t>(found - kFileOrder.begin());
}

bool is_existing_regular_file(const fs::path& path) {
    // With an error code the test answers false for a missing or unreadable path instead of
    // throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool ends_with_format(const fs::path& path, std::string_view format) {
    // Only the path is lower-cased, so the format must come in lower case already, as
    // checked_report_format returns it. "Plan.DOCX" then matches "docx".
    std::string lowered = ascii_lower(path.string());
    std::string ending = "." + std::string(format);
    return lowered.size() >= ending.size() &&
           lowered.compare(lowered.size() - ending.size(), ending.size(), ending) == 0;
}

Error api_failure(const ApiError& error) {
    return fail(api_error_code(error));
}

// Opens a saved copy in its application, or shows it in its folder when it is no document.
std::string hand_over(const fs::path& path, std::string_view format) {
    // Both ways return the file name. A failure to show the folder is only logged, since the file
    // itself is in place.
    if (opens_report_kind(format)) {
        open_alert_target(AlertTarget::saved_file(path.string()));
    } else if (auto shown = opener::reveal_file(path.string()); !shown) {
        log_warn(kReportsLogTarget, "could not show a saved report: {}", shown.error_text());
    }
    return path.filename().string();
}

// The copy this task already has of this format, when one is still there.
std::optional<fs::path> usable_copy(std::string_view task_id, const std::string& format) {
    Settings settings = load_settings();
    // This lookup picks one copy per task and prefers other formats to PDF, so it may return a
    // different format from the one asked for. In that case the saved records are searched below
    // for the right one.
    auto found = find_saved_report_file(report_list_snapshot(), settings.saved_reports, task_id);
    if (found && ends_with_format(*found, format)) return found;
    const auto& saved = settings.saved_reports;
    // Walked from the back because new records are appended, so the newest comes first.
    for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
        if (entry->task_id != task_id || lowercase_extension(entry->path) != format) continue;
        if (is_existing_regular_file(entry->path)) return entry->path;
        // The newest record of this format decides. If its file is gone, older ones are not tried
        // and the caller downloads the file again.
        break;
    }
    return std::nullopt;
}

void remember_saved_copy(std::string_view task_id, const fs::path& path) {
    // A failed save of the settings is logged and no more: the report is on disk by then and can
    // still be opened.
    auto saved = update_settings(
        [&](Settings& settings) { forget_saved_report_format(settings, task_id, path); });
    if (!saved)
        log_warn(kReportsLogTarget, "could not remember a saved report file: {}",
                 saved.error_text());
}

Result<ordered_json> app_reports(const CommandArgs&, const Caller&) {
    auto tasks = fetch_report_tasks(kListedTaskLimit);
    if (!tasks) return api_failure(tasks.error());
    // Names, report list and settings are read once, before the loop, so all rows are built from
    // the same state.
    ReportTypeNames names = load_report_type_names();
    auto report_list = report_list_snapshot();
    Settings settings = load_settings();
    ordered_json rows = ordered_json::array();
    for (const TaskSummary& task : *tasks)
        rows.push_back(report_row(task, names, report_list, settings.saved_reports));
    return rows;
}

Result<ordered_json> app_report(const CommandArgs& args, const Caller&) {
    const std::string& task_id = args.text("taskId");
    auto detail = fetch_report_status(task_id);
    if (!detail) return api_failure(detail.error());
    Settings settings = load_settings();
    auto saved = find_saved_report_file(report_list_snapshot(), settings.saved_reports, task_id);

    // Without a result these stay empty, and the page gets the rendering of an empty text and an
    // empty file list.
    std::optional<std::string> markdown;
    std::vector<ReportFile> files;
    if (detail->result) {
        markdown = detail->result->markdown;
        files = ordered_report_files(detail->result->files);
    }
    ordered_json file_list = ordered_json::array();
    for (const ReportFile& file : files)
        file_list.push_back(ordered_json{{"format", file.format}, {"filename", file.filename}});
    std::optional<std::string> message = detail->error;
    // A blank error text is sent as null, so the page does not show an empty message.
    if (message && trim_white(*message).empty()) message.reset();

    // The phase is taken from the state when there is one and from the status otherwise, the same
    // choice task_class makes for the list.
    return ordered_json{
        {"phase", report_class_word(report_class(detail->state ? *detail->state : detail->status))},
        {"html", render_answer(markdown.value_or(""), 0)},
        {"files", std::move(file_list)},
        {"saved", text_or_null(file_name_of(saved))},
        {"message", text_or_null(message)},
    };
}

Result<ordered_json> app_report_file(const CommandArgs& args, const Caller&) {
    // The format is checked first because both the search for a copy and the download rely on its
    // lower-case form.
    auto format = checked_report_format(args.text("format"));
    if (!format) return format.error();
    const std::string& task_id = args.text("taskId");
    if (auto copy = usable_copy(task_id, *format)) return ordered_json(hand_over(*copy, *format));

    auto bytes = fetch_report_file(task_id, *format, args.text("filename"));
    if (!bytes) return api_failure(bytes.error());
    auto folder = reports_folder_path();
    if (!folder) return fail(std::string(kNoReportsFolder));
    std::error_code error;
    // A folder that exists already is no error here, so this can run before each save.
    fs::create_directories(*folder, error);
    if (error) return fail(error.message());
    auto saved =
        save_report_blocking(*folder, safe_file_name(args.text("filename"), *format), *bytes);
    if (!saved) return saved.error();
    // Marked before hand_over, so that the mark is on the file when it is opened. From here on the
    // path the save returned is used, not the name that was asked for.
    mark_quarantined(saved->string());
    remember_saved_copy(task_id, *saved);
    return ordered_json(hand_over(*saved, *format));
}

Result<ordered_json> app_open_report(const CommandArgs& args, const Caller&) {
    open_report(args.text("taskId"));
    return ordered_json(nullptr);
}

Result<ordered_json> app_open_reports_folder(const CommandArgs&, const Caller&) {
    auto folder = reports_folder_path();
    if (!folder) return fail(std::string(kNoReportsFolder));
    std::error_code error;
    // The folder is made first, so the command also works before a report has been saved.
    fs::create_directories(*folder, error);
    if (error) return fail(error.message());
    if (auto opened = opener::open_file(folder->string()); !opened)
        return fail("could not open the folder: " + opened.error_text());
    return ordered_json(nullptr);
}

}  // namespace

ordered_json report_row(const TaskSummary& task, const ReportTypeNames& names,
                        const std::vector<ReportEntry>& report_list,
                        const std::vector<SavedReport>& saved_reports) {
    // The kind is given only beside a title of the task's own. Without one, report_title already
    // shows the type name and the kind would repeat it: slug "deal-scan" with title "Q3" gives
    // "Q3" and "Deal scan", and without a title "Deal scan" and null, if names has no entry for
    // the slug.
    std::optional<std::string> kind;
    if (own_report_title(task) && !trim_white(task.slug).empty())
        kind = report_type_name(task.slug, names);
    auto time = report_time(task);
    auto saved = find_saved_report_file(report_list, saved_reports, task.task_id);
    return ordered_json{
        {"task_id", task.task_id},
        {"title", report_title(task, names)},
        {"kind", text_or_null(kind)},
        {"phase", report_class_word(task_class(task))},
        {"at", time ? ordered_json(unix_millis(*time)) : ordered_json(nullptr)},
        {"saved", text_or_null(file_name_of(saved))},
    };
}

std::vector<ReportFile> ordered_report_files(const std::vector<ReportFile>& files) {
    std::vector<ReportFile> kept;
    for (const ReportFile& file : files) {
        if (trim_white(file.filename).empty()) continue;
        kept.push_back({file.filename, ascii_lower(file.format)});
    }
    // The sort must be stable to keep the service's order within a format: xlsx, docx A, docx B
    // becomes docx A, docx B, xlsx.
    std::stable_sort(kept.begin(), kept.end(), [](const ReportFile& a, const ReportFile& b) {
        return file_rank(a.format) < file_rank(b.format);
    });
    return kept;
}

Result<std::string> checked_report_format(std::string_view format) {
    // "DOCX" passes as "docx"; an empty text, "tar.gz" and anything with a slash or a blank are
    // refused. The length is counted in bytes, which are characters here because other text fails
    // the test below.
    std::string lowered = ascii_lower(format);
    bool fits = !lowered.empty() && lowered.size() <= kFormatLengthLimit &&
                std::all_of(lowered.begin(), lowered.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                });
    if (!fits) return fail(std::string(kInvalidFormat));
    return lowered;
}

bool opens_report_kind(std::string_view format) {
    // Lower-cases the format itself, so callers may pass any case.
    return std::find(kOpenedKinds.begin(), kOpenedKinds.end(), ascii_lower(format)) !=
           kOpenedKinds.end();
}

void register_report_commands() {
    attach_command_body("app_reports", app_reports);
    attach_command_body("app_report", app_report);
    attach_command_body("app_report_file", app_report_file);
    attach_command_body("app_open_report", app_open_report);
    attach_command_body("app_open_reports_folder", app_open_reports_folder);
}

}  // namespace quov
