/*
 * Decodes the service's report records from JSON, reads their time stamps, and derives from them
 * the class, title, time and saved file of a task. The decoders check that a value is an object,
 * read its fields through a FieldReader and return the first problem instead of a half-filled
 * record. Time stamps come as a number of seconds or as a written date, and both end as
 * nanoseconds since the epoch, with out-of-range values giving none. The saved-report functions
 * share one convention: records are kept oldest first, so the newest is found from the back.
 */
#include "online/report_files.h"

#include "answers/markdown_text.h"
#include "base/unicode_text.h"
#include "core/ui_texts.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quov {

using nlohmann::json;

namespace {

constexpr std::string_view kAttentionKey = "{}#attention";
constexpr std::string_view kMissingField = "missing field `{}`";
constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
constexpr std::string_view kExpectedText = "a string";
constexpr std::string_view kExpectedList = "a sequence";

// --- service time stamps ---------------------------------------------------------------------

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// The seconds a nanosecond count of 64 bits can hold either side of the epoch, kept one short so
// that adding the fraction cannot overflow.
constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;

// Compares with the ASCII digits directly, so the locale plays no part and negative char values do
// no harm.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Optional sign, then digits with an optional fraction and exponent, or inf, infinity or nan.
bool looks_like_float(std::string_view text) {
    // The sign goes first, so "-inf" and "+nan" match the words below as well.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    for (std::string_view word : {"inf", "infinity", "nan"})
        if (ascii_lower(text) == word) return true;
    std::size_t pos = 0;
    // Counts digits on both sides of the point: "5." and ".5" are numbers, "." is not.
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    }
    if (digits == 0) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        std::size_t exponent_start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        // An exponent mark without digits, as in "1e" or "1e+", is no number.
        if (pos == exponent_start) return false;
    }
    // The whole text must be used up. "2024-05-01" stops at its first "-" and is therefore left to
    // the date reader.
    return pos == text.size();
}

// The number is read in the C locale: the GUI sets the user's, whose decimal mark may be ",".
double read_float(const std::string& text) {
    // Made on first use and kept until the program ends. A function static is initialised once,
    // even when several threads arrive together.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

std::optional<ServiceTime> time_from_millis(std::int64_t millis) {
    // The limit is 9,223,372,036,854 milliseconds; beyond it the multiplication below would
    // overflow, so such a time is given as none.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kNanosPerMilli;
    if (millis > limit || millis < -limit) return std::nullopt;
    return ServiceTime(std::chrono::nanoseconds(millis * kNanosPerMilli));
}

std::optional<ServiceTime> time_from_seconds_text(std::string_view text) {
    // The number counts seconds, so "1700000000.5" becomes 1,700,000,000,500 milliseconds. "nan"
    // gives the epoch itself, while "inf" is cut to the largest integer, which time_from_millis
    // then refuses.
    double millis = read_float(std::string(text)) * 1000.0;
    if (std::isnan(millis)) return time_from_millis(0);
    // Cut toward zero, saturating at the integer's limits (2^63 is the first double beyond them).
    constexpr double beyond = 9223372036854775808.0;
    if (millis >= beyond) return time_from_millis(std::numeric_limits<std::int64_t>::max());
    // The bounds are tested before the cast because converting a double outside the integer's
    // range is undefined. The lower test is strict, as -2^63 itself still fits.
    if (millis < -beyond) return time_from_millis(std::numeric_limits<std::int64_t>::min());
    return time_from_millis(static_cast<std::int64_t>(std::trunc(millis)));
}

// A fixed-width run of digits at `pos`, within [low, high].
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t width, int low,
                               int high) {
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    // The position moves only on success, so after a failure the caller still stands where it was.
    pos += width;
    return value;
}

// Takes one character out of the accepted set. At the end of the text or on another character it
// leaves the position alone, which lets the caller try for an optional part.
bool read_char(std::string_view text, std::size_t& pos, std::string_view accepted) {
    if (pos >= text.size() || accepted.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

struct DateTimeParts {
    std::int64_t seconds = 0;  // since the epoch, read as UTC
    std::int64_t nanos = 0;
    // Empty means no zone was written, which differs from 0 for "Z": only the empty case takes the
    // caller's default offset.
    std::optional<std::int64_t> zone_offset;  // seconds east of UTC, when written
};

// "YYYY-MM-DDTHH:MM:SS[.fraction][zone]"; a zone is "Z" or "+HH:MM"/"-HH:MM".
std::optional<DateTimeParts> read_date_time(std::string_view text) {
    std::size_t pos = 0;
    auto year = read_number(text, pos, 4, 0, 9999);
    if (!year || !read_char(text, pos, "-")) return std::nullopt;
    auto month = read_number(text, pos, 2, 1, 12);
    if (!month || !read_char(text, pos, "-")) return std::nullopt;
    auto day = read_number(text, pos, 2, 1, 31);
    if (!day || !read_char(text, pos, "Tt")) return std::nullopt;
    auto hour = read_number(text, pos, 2, 0, 23);
    if (!hour || !read_char(text, pos, ":")) return std::nullopt;
    auto minute = read_number(text, pos, 2, 0, 59);
    if (!minute || !read_char(text, pos, ":")) return std::nullopt;
    auto second = read_number(text, pos, 2, 0, 60);  // 60: a leap second
    if (!second) return std::nullopt;

    auto civil =
        std::chrono::year_month_day(std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                    std::chrono::day(unsigned(*day)));
    // The ranges above let through days such as 30 February; this refuses them before the date is
    // turned into a day count.
    if (!civil.ok()) return std::nullopt;

    DateTimeParts parts;
    if (read_char(text, pos, ".")) {
        std::size_t start = pos;
        while (pos < text.size() && is_digit(text[pos])) {
            // Digits after the ninth are read past but not counted, since nanoseconds have no
            // place for them.
            if (pos - start < 9) parts.nanos = parts.nanos * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == start) return std::nullopt;
        // Fills a short fraction up to nine digits: ".5" holds 5 and is multiplied by ten eight
        // times, giving 500,000,000.
        for (std::size_t kept = std::min<std::size_t>(pos - start, 9); kept < 9; ++kept)
            parts.nanos *= 10;
    }
    if (read_char(text, pos, "Zz")) {
        parts.zone_offset = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        auto zone_hours = read_number(text, pos, 2, 0, 23);
        if (!zone_hours || !read_char(text, pos, ":")) return std::nullopt;
        auto zone_minutes = read_number(text, pos, 2, 0, 59);
        if (!zone_minutes) return std::nullopt;
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19,800 seconds.
        parts.zone_offset = sign * (*zone_hours * 3600 + *zone_minutes * 60);
    }
    // Anything left over, such as a blank before the zone, spoils the whole stamp.
    if (pos != text.size()) return std::nullopt;

    std::int64_t days = std::chrono::sys_days(civil).time_since_epoch().count();
    // A leap second runs into the next minute: 23:59:60 gives the same count as 00:00:00 of the
    // following day.
    parts.seconds = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
    return parts;
}

std::optional<ServiceTime> time_from_parts(std::int64_t seconds, std::int64_t nanos) {
    // Tested before the multiplication, which would otherwise overflow. The bound allows years
    // from about 1677 to 2262, so a well-formed date outside them gives none.
    if (seconds > kLastSecond || seconds < -kLastSecond) return std::nullopt;
    return ServiceTime(std::chrono::nanoseconds(seconds * kNanosPerSecond + nanos));
}

// --- decoding the service's records ---------------------------------------------------------

std::string json_kind(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string:
            return fmt::format("string {}", value.dump());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Error invalid_type(const json& value, std::string_view expected) {
    return fail(fmt::format(kInvalidType, json_kind(value), expected));
}

// Reads the listed keys of one object; the first problem is kept and spoils the record.
class FieldReader {
public:
    // Holds the object by reference, so the JSON value must outlive the reader. Callers check that
    // it is an object first.
    explicit FieldReader(const json& object) : object_(object) {}

    // A problem is noted and an empty text returned, so reading goes on. The caller must look at
    // problem() before it uses the record.
    std::string required_text(const char* key) {
        const json* value = find(key);
        if (!value) {
            note(fail(fmt::format(kMissingField, key)));
            return {};
        }
        return text_of(*value);
    }
    // A missing key gives an empty text, but a null counts as a wrong type and is noted.
    std::string text_or_empty(const char* key) {
        const json* value = find(key);
        return value ? text_of(*value) : std::string();
    }
    // Here a missing key and a null both mean none; another type than text is still a problem.
    std::optional<std::string> optional_text(const char* key) {
        const json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        return text_of(*value);
    }
    // The pointer leads into the JSON value, not into the reader, and stays good after the reader
    // is gone.
    const json* find(const char* key) const {
        auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }
    void note(Error error) {
        if (!problem_) problem_ = std::move(error);
    }
    const std::optional<Error>& problem() const { return problem_; }

private:
    std::string text_of(const json& value) {
        if (value.is_string()) return value.get<std::string>();
        note(invalid_type(value, kExpectedText));
        return {};
    }

    const json& object_;
    std::optional<Error> problem_;
};

template <typename T, typename Read>
Result<std::vector<T>> list_of(const json& value, Read read) {
    if (!value.is_array()) return invalid_type(value, kExpectedList);
    std::vector<T> items;
    items.reserve(value.size());
    for (const json& item : value) {
        auto decoded = read(item);
        // One bad item fails the whole list; the items decoded before it are dropped.
        if (!decoded) return decoded.error();
        items.push_back(std::move(decoded.value()));
    }
    return items;
}

Result<ServiceName> service_name_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ServiceName");
    FieldReader fields(value);
    // Values in braces are evaluated from left to right, so a problem with the slug is the one
    // reported when both are wrong.
    ServiceName name{fields.required_text("slug"), fields.text_or_empty("display_name")};
    if (fields.problem()) return *fields.problem();
    return name;
}

Result<ReportFile> report_file_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ReportFile");
    FieldReader fields(value);
    ReportFile file{fields.required_text("filename"), fields.required_text("format")};
    if (fields.problem()) return *fields.problem();
    return file;
}

Result<std::vector<ReportFile>> report_files_from(const FieldReader& fields) {
    const json* files = fields.find("files");
    // A missing key means no files. A null is handed on and refused, since it is no list.
    if (!files) return std::vector<ReportFile>{};
    return list_of<ReportFile>(*files, report_file_from_json);
}

Result<ReportResult> report_result_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ReportResult");
    auto files = report_files_from(FieldReader(value));
    if (!files) return files.error();
    return ReportResult{std::move(files.value())};
}

Result<ReportBody> report_body_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ReportBodyIn");
    FieldReader fields(value);
    ReportBody body;
    body.markdown = fields.optional_text("markdown");
    // Checked before the files are read, so a wrong text is reported ahead of a wrong file list.
    if (fields.problem()) return *fields.problem();
    auto files = report_files_from(fields);
    if (!files) return files.error();
    body.files = std::move(files.value());
    return body;
}

// --- titles ---------------------------------------------------------------------------------

std::string upper_first_character(std::string_view text) {
    std::size_t pos = 0;
    // Moves the position past the first character, however many bytes it has, so the rest can be
    // appended unchanged. The text must not be empty; report_type_name sees to that.
    char32_t first = next_code_point_or_replacement(text, pos);
    icu::UnicodeString upper(static_cast<UChar32>(first));
    // The root locale keeps the result the same for all users: under Turkish rules "i" would
    // become a dotted capital. The result can be longer than one character, as "ß" becomes "SS".
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    out.append(text.substr(pos));
    return out;
}

bool is_existing_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<ServiceTime> parse_service_time(std::string_view text, std::int64_t offset_seconds) {
    std::string trimmed(trim_white(text));
    // Numbers are tried first. A text that looks like one is settled here and does not reach the
    // date reader, even when its value is out of range.
    if (looks_like_float(trimmed)) return time_from_seconds_text(trimmed);
    // Only the first blank is replaced: "2024-05-01 12:00:00" is read like the form with "T",
    // while a second blank stays and makes the reader refuse the text.
    if (auto blank = trimmed.find(' '); blank != std::string::npos) trimmed[blank] = 'T';
    auto parts = read_date_time(trimmed);
    if (!parts) return std::nullopt;
    // A written zone wins over the caller's offset. "12:00:00+02:00" has 7,200 seconds taken off
    // and lands at 10:00 UTC.
    std::int64_t offset = parts->zone_offset.value_or(offset_seconds);
    // An offset beyond any real zone cannot be subtracted safely; no time lies there.
    if (offset > kLastSecond || offset < -kLastSecond) return std::nullopt;
    return time_from_parts(parts->seconds - offset, parts->nanos);
}

std::int64_t unix_millis(ServiceTime time) {
    // Rounds down rather than toward zero, so half a millisecond before the epoch gives -1 and not
    // 0.
    return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

Result<TaskSummary> task_summary_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct TaskSummary");
    FieldReader fields(value);
    TaskSummary task;
    // The id is the one field a task must have; the others may be missing and are then empty or
    // none.
    task.task_id = fields.required_text("task_id");
    task.slug = fields.text_or_empty("slug");
    task.status = fields.text_or_empty("status");
    task.created_at = fields.text_or_empty("created_at");
    task.title = fields.optional_text("title");
    task.state = fields.optional_text("state");
    task.finished_at = fields.optional_text("finished_at");
    if (fields.problem()) return *fields.problem();
    return task;
}

Result<std::vector<TaskSummary>> task_list_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct TaskList");
    FieldReader fields(value);
    const json* items = fields.find("items");
    // A task list without "items" is an error, whereas service_list_from_json takes a missing
    // "services" as an empty list.
    if (!items) return fail(fmt::format(kMissingField, "items"));
    return list_of<TaskSummary>(*items, task_summary_from_json);
}

Result<std::vector<ServiceName>> service_list_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ServiceList");
    FieldReader fields(value);
    const json* services = fields.find("services");
    if (!services) return std::vector<ServiceName>{};
    return list_of<ServiceName>(*services, service_name_from_json);
}

Result<ReportDetail> report_detail_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ReportDetailIn");
    FieldReader fields(value);
    ReportDetail detail;
    detail.status = fields.text_or_empty("status");
    detail.state = fields.optional_text("state");
    detail.error = fields.optional_text("error");
    if (fields.problem()) return *fields.problem();
    // A result that is missing or null leaves detail.result empty, which is no error.
    if (const json* result = fields.find("result"); result && !result->is_null()) {
        auto body = report_body_from_json(*result);
        if (!body) return body.error();
        detail.result = std::move(body.value());
    }
    return detail;
}

Result<TaskStatus> task_status_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct TaskStatus");
    TaskStatus status;
    const json* result = FieldReader(value).find("result");
    if (!result || result->is_null()) return status;
    auto read = report_result_from_json(*result);
    if (!read) return read.error();
    status.result = std::move(read.value());
    return status;
}

// The word is matched in any case. An empty or unknown word counts as Stopped, so a new word from
// the service needs an entry here to be shown as anything else.
ReportClass report_class(std::string_view word) {
    static const std::map<std::string, ReportClass, std::less<>> classes = {
        {"queued", ReportClass::Running},           {"pending", ReportClass::Running},
        {"running", ReportClass::Running},          {"cancelling", ReportClass::Running},
        {"waiting_resource", ReportClass::Running}, {"done", ReportClass::Ready},
        {"completed", ReportClass::Ready},          {"succeeded", ReportClass::Ready},
        {"degraded", ReportClass::Ready},           {"failed", ReportClass::Attention},
        {"needs_input", ReportClass::Attention},    {"interrupted", ReportClass::Attention},
        {"blocked_safety", ReportClass::Attention}, {"recovery_required", ReportClass::Attention},
    };
    auto found = classes.find(ascii_lower(word));
    return found == classes.end() ? ReportClass::Stopped : found->second;
}

ReportClass task_class(const TaskSummary& task) {
    // A state that is present wins even when it is empty; the status is used only when there is
    // none.
    return report_class(task.state ? *task.state : task.status);
}

std::string_view report_class_word(ReportClass report_class) {
    switch (report_class) {
        case ReportClass::Running:
            return "running";
        case ReportClass::Ready:
            return "ready";
        case ReportClass::Attention:
            return "attention";
        case ReportClass::Stopped:
            break;
    }
    // Reached by Stopped through the break, and by a value outside the enumeration.
    return "stopped";
}

std::string handled_report_key(const TaskSummary& task) {
    // A ready task is keyed by its id and one in any other class by the id with a suffix. Task
    // "t1" thus has "t1#attention" after a failure and "t1" once ready, so the first key does not
    // cover the second.
    if (task_class(task) == ReportClass::Ready) return task.task_id;
    return fmt::format(fmt::runtime(kAttentionKey), task.task_id);
}

std::optional<std::string> own_report_title(const TaskSummary& task) {
    if (!task.title) return std::nullopt;
    std::string_view trimmed = trim_white(*task.title);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string report_type_name(std::string_view slug, const ReportTypeNames& names) {
    // A known name is used as it is. Otherwise the slug is turned into words, "deal-scan_eu" into
    // "Deal scan eu", and a slug with nothing but separators falls back to the general report
    // title.
    if (auto found = names.find(slug); found != names.end()) return found->second;
    std::string words(slug);
    std::replace_if(
        words.begin(), words.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
    std::string_view trimmed = trim_white(words);
    if (trimmed.empty()) return std::string(ui_texts().report_title);
    return upper_first_character(trimmed);
}

std::string report_title(const TaskSummary& task, const ReportTypeNames& names) {
    if (auto own = own_report_title(task)) return *own;
    return report_type_name(task.slug, names);
}

std::optional<ServiceTime> report_time(const TaskSummary& task) {
    // An end time that cannot be read is passed over in favour of the creation time. Stamps
    // without a zone are taken as UTC, hence the 0.
    if (task.finished_at)
        if (auto finished = parse_service_time(*task.finished_at, 0)) return finished;
    return parse_service_time(task.created_at, 0);
}

std::string lowercase_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name == "." || name == "..") return {};
    std::size_t dot = name.rfind('.');
    // A name that starts with its only dot, such as ".docx", has no extension. "a.tar.GZ" gives
    // "gz", and "a." gives an empty text.
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(utf8_replacing_subparts(std::string_view(name).substr(dot + 1)));
}

std::vector<ReportFile> office_files(const std::vector<ReportFile>& files) {
    std::vector<ReportFile> office;
    for (const ReportFile& file : files) {
        std::string format = ascii_lower(file.format);
        // The format is compared in lower case, but the file is kept with the spelling the service
        // gave.
        if (format == "docx" || format == "pptx" || format == "xlsx") office.push_back(file);
    }
    return office;
}

std::optional<std::filesystem::path> find_saved_report_file(
    const std::vector<ReportEntry>& report_list, const std::vector<SavedReport>& saved_reports,
    std::string_view task_id) {
    std::optional<std::filesystem::path> candidate;
    auto entry = std::find_if(report_list.begin(), report_list.end(),
                              [&](const ReportEntry& e) { return e.task_id == task_id; });
    // A path in the report list settles the matter: if its file is gone, the answer is none and
    // the saved records are not searched.
    if (entry != report_list.end() && entry->saved) {
        candidate = entry->saved;
    } else {
        std::optional<std::filesystem::path> newest;
        for (auto saved = saved_reports.rbegin(); saved != saved_reports.rend(); ++saved) {
            if (saved->task_id != task_id) continue;
            // Remembers the newest record of any format, to be used when the task has nothing but
            // PDFs.
            if (!newest) newest = saved->path;
            // The newest copy that is not a PDF is preferred, even to a newer PDF: a docx saved
            // before a pdf is still the one returned.
            if (lowercase_extension(saved->path) != "pdf") {
                candidate = saved->path;
                break;
            }
        }
        if (!candidate) candidate = newest;
    }
    // Only the chosen path is tested on disk; if it is gone, no other record takes its place.
    if (!candidate || !is_existing_regular_file(*candidate)) return std::nullopt;
    return candidate;
}

// Replaces as well as forgets: the task's records with this path's extension go, and the new path
// is added. With a docx and a pdf on record, a new docx leaves the pdf and the new docx. Files on
// disk are not touched.
void forget_saved_report_format(Settings& settings, std::string_view task_id,
                                const std::filesystem::path& path) {
    std::string extension = lowercase_extension(path);
    auto& saved = settings.saved_reports;
    std::erase_if(saved, [&](const SavedReport& s) {
        return s.task_id == task_id && lowercase_extension(s.path) == extension;
    });
    // Added at the end, which the searches that start from the back rely on to find the newest
    // first.
    saved.push_back(SavedReport{std::string(task_id), path});
    // Drops the oldest records from the front. The size test is needed because with fewer records
    // the end of the erased range would lie before the beginning.
    if (saved.size() > kSavedReportsLimit)
        saved.erase(saved.begin(), saved.end() - static_cast<std::ptrdiff_t>(kSavedReportsLimit));
}

}  // namespace quov
