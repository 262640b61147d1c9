/*
 * Turns the settings into JSON text and back, and carries out a save as one locked read, change
 * and replace of the file. Loading and saving share read_file_state, which sorts a file into
 * missing, read, unreadable or failed; a load keeps just the settings, while a save also uses the
 * state to decide whether and how to go on. The text passes through settings_from_json, where one
 * bad value rejects the whole document, so a half-filled Settings never comes out. The file reader
 * takes no lock itself and relies on its caller to hold it.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/paths.h"
#include "base/unicode_text.h"
#include "core/files.h"

namespace quov {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "quov_desktop::settings";
constexpr std::string_view kFileName = "settings.json";
// Has no leading dot because replace_extension adds one: settings.json becomes settings.json.tmp.
constexpr std::string_view kTemporaryExtension = "json.tmp";
// The copy of a file we could not understand, kept before a save replaces it.
constexpr std::string_view kUnreadableCopyName = "settings.unreadable.json";
constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";
constexpr std::string_view kCouldNotSave = "could not save settings: {}";
constexpr std::string_view kCouldNotCreate = "could not create {}: {}";
constexpr std::string_view kCouldNotRead = "could not read desktop settings: {}";
constexpr std::string_view kUnreadable =
    "desktop settings are unreadable, starting from defaults: {}";

namespace key {
// Reader and writer share these spellings. Changing one turns the key in existing files into an
// unknown key, and its stored value is then ignored.
constexpr const char* region = "region";
constexpr const char* reports_folder = "reports_folder";
constexpr const char* save_reports = "save_reports";
constexpr const char* morning_brief = "morning_brief";
constexpr const char* last_brief_day = "last_brief_day";
constexpr const char* handled_reports = "handled_reports";
constexpr const char* reports_baseline = "reports_baseline";
constexpr const char* tray_tip_shown = "tray_tip_shown";
constexpr const char* meeting_prep = "meeting_prep";
constexpr const char* meetings_seen = "meetings_seen";
constexpr const char* briefs_day = "briefs_day";
constexpr const char* briefs_that_day = "briefs_that_day";
constexpr const char* setup_done = "setup_done";
constexpr const char* saved_reports = "saved_reports";
constexpr const char* task_id = "task_id";
constexpr const char* path = "path";
}  // namespace key

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// nlohmann's messages begin with "[json.exception.<kind>.<id>] "; the rest says what and where.
std::string reader_message(const std::exception& error) {
    std::string text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// The reader takes the last of two equal keys; a settings file holding one twice is not ours, so
// the parse watches the keys of the settings object and of each saved report.
class DuplicateKeyWatch {
public:
    // Called by the parser at each step. The stack holds one frame for each object or array still
    // open, so the top frame tells where a key belongs. It returns true throughout because false
    // would make the parser drop the element.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                // The kind is worked out before the push, while the top frame is still the parent.
                frames_.push_back({true, kind_of_new_object(), {}, {}});
                break;
            case json::parse_event_t::array_start:
                frames_.push_back({false, kind_of_new_array(), {}, {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!frames_.empty()) frames_.pop_back();
                break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                frame.last_key = parsed.get<std::string>();
                // For {"saved_reports":[{"path":"a","path":"b"}]} the frames are Settings,
                // ReportList and Report; the second insert of "path" fails and the name is
                // recorded. In {"x":{"a":1,"a":2}} the inner object is Other, so its repeated key
                // passes. A later duplicate does not overwrite the recorded name.
                if (frame.kind != Kind::Other && !frame.keys.insert(frame.last_key).second &&
                    duplicate_.empty())
                    duplicate_ = frame.last_key;
                break;
            }
            case json::parse_event_t::value:
                break;
        }
        return true;
    }
    const std::string& duplicate() const { return duplicate_; }

private:
    enum class Kind { Settings, ReportList, Report, Other };
    struct Frame {
        bool object;
        Kind kind;
        std::set<std::string> keys;
        std::string last_key;
    };
    Kind kind_of_new_object() const {
        // With no frame open, this object is the document itself.
        if (frames_.empty()) return Kind::Settings;
        return frames_.back().kind == Kind::ReportList ? Kind::Report : Kind::Other;
    }
    Kind kind_of_new_array() const {
        // The parent must be the settings object, so an array named saved_reports deeper inside an
        // unknown key is not taken for the report list.
        bool in_settings = !frames_.empty() && frames_.back().kind == Kind::Settings;
        return in_settings && frames_.back().last_key == key::saved_reports ? Kind::ReportList
                                                                            : Kind::Other;
    }
    std::vector<Frame> frames_;
    std::string duplicate_;
};

// For "setup_done": 1 the text is: invalid type for "setup_done": number, expected true or false.
Error wrong_type(std::string_view name, std::string_view expected, const json& value) {
    return fail(
        fmt::format("invalid type for \"{}\": {}, expected {}", name, value.type_name(), expected));
}

Result<bool> read_flag(std::string_view name, const json& value) {
    if (!value.is_boolean()) return wrong_type(name, "true or false", value);
    return value.get<bool>();
}

Result<std::string> read_text(std::string_view name, const json& value) {
    if (!value.is_string()) return wrong_type(name, "a text", value);
    return value.get<std::string>();
}

// One item that is not a text fails the whole list, and the error carries the name of the list,
// not the item's position.
Result<std::vector<std::string>> read_texts(std::string_view name, const json& value) {
    if (!value.is_array()) return wrong_type(name, "a list of texts", value);
    std::vector<std::string> texts;
    for (const json& item : value) {
        auto text = read_text(name, item);
        if (!text) return text.error();
        texts.push_back(std::move(text.value()));
    }
    return texts;
}

Result<std::uint32_t> read_count(std::string_view name, const json& value) {
    constexpr std::string_view expected = "a whole number from 0 to 4294967295";
    // The parser stores a whole number without a minus sign as unsigned, so 4294967295 is accepted
    // here and 4294967296 is not. The range is tested at 64 bits, before the cast could cut the
    // value down.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX)
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    // Covers values held as signed integers. A negative number such as -1 fails the test, and 3.0
    // is a floating-point value that neither branch accepts.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        value.get<std::int64_t>() <= UINT32_MAX)
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    return wrong_type(name, expected, value);
}

// Both fields are required and must be texts; other keys in the object are ignored.
Result<SavedReport> read_saved_report(const json& value) {
    if (!value.is_object()) return wrong_type(key::saved_reports, "a list of saved reports", value);
    SavedReport report;
    for (const char* name : {key::task_id, key::path}) {
        auto found = value.find(name);
        if (found == value.end())
            return fail(fmt::format("missing field \"{}\" in \"{}\"", name, key::saved_reports));
        auto text = read_text(name, *found);
        if (!text) return text.error();
        // Compares pointers, not characters. It works because the loop runs over the same
        // constants; a separate literal with equal spelling need not match.
        if (name == key::task_id)
            report.task_id = std::move(text.value());
        else
            report.path = fs::path(std::move(text.value()));
    }
    return report;
}

// Fills one field from its key; an unknown key is skipped.
Result<void> read_member(Settings& settings, const std::string& name, const json& value) {
    // Moves a good result into the field, or passes the error on and leaves the field as it was.
    auto take = [](auto result, auto& field) -> Result<void> {
        if (!result) return result.error();
        field = std::move(result.value());
        return {};
    };
    // For fields that may be none: null is read as none. The fields read through plain take have
    // no such case, so a null there is a type error that makes the whole file unreadable.
    auto take_optional = [&](auto reader, auto& field) -> Result<void> {
        if (value.is_null()) {
            field.reset();
            return {};
        }
        return take(reader(name, value), field);
    };
    if (name == key::region) {
        if (value.is_null()) {
            settings.region.reset();
            return {};
        }
        if (!value.is_string()) return wrong_type(name, "\"china\", \"global\" or null", value);
        return take(parse_region(value.get<std::string>()), settings.region);
    }
    if (name == key::reports_folder) {
        // Read as text first, because the shared reader yields a string while the field holds a
        // path.
        std::optional<std::string> text;
        auto read = take_optional(read_text, text);
        if (read && text) settings.reports_folder = fs::path(*text);
        return read;
    }
    if (name == key::save_reports) return take_optional(read_flag, settings.save_reports);
    if (name == key::morning_brief) return take_optional(read_flag, settings.morning_brief);
    if (name == key::last_brief_day) return take_optional(read_text, settings.last_brief_day);
    if (name == key::handled_reports)
        return take(read_texts(name, value), settings.handled_reports);
    if (name == key::reports_baseline)
        return take(read_flag(name, value), settings.reports_baseline);
    if (name == key::tray_tip_shown) return take(read_flag(name, value), settings.tray_tip_shown);
    if (name == key::meeting_prep) return take(read_flag(name, value), settings.meeting_prep);
    if (name == key::meetings_seen) return take(read_texts(name, value), settings.meetings_seen);
    if (name == key::briefs_day) return take_optional(read_text, settings.briefs_day);
    if (name == key::briefs_that_day)
        return take(read_count(name, value), settings.briefs_that_day);
    if (name == key::setup_done) return take(read_flag(name, value), settings.setup_done);
    if (name == key::saved_reports) {
        if (!value.is_array()) return wrong_type(name, "a list of saved reports", value);
        settings.saved_reports.clear();
        for (const json& item : value) {
            auto report = read_saved_report(item);
            if (!report) return report.error();
            settings.saved_reports.push_back(std::move(report.value()));
        }
    }
    // Also reached by an unknown key. Since settings_to_json writes just the keys it knows, an
    // unknown one is gone after the next save.
    return {};
}

// Missing and Read let a save go on, Unreadable lets it go on once the bytes are copied, and
// Failed stops it. Merging Failed with Missing would let a passing read error replace good
// settings with defaults.
enum class FileState { Missing, Read, Unreadable, Failed };

// The settings are the defaults in every state but Read.
struct FileRead {
    FileState state = FileState::Missing;
    Settings settings;
    std::string bytes;  // what an unreadable file held, to keep a copy of
    std::string error;
};

// Sets missing only when the open finds no file. A path that opens but cannot be read, such as a
// folder, is a plain failure.
Result<std::string> read_whole_file(const fs::path& path, bool& missing) {
    missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR: a file stands where a folder of the path should be, so there is no file either.
        missing = errno == ENOENT || errno == ENOTDIR;
        return fail(system_error_text(errno));
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal arriving during the read is no error, so the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Kept before the close, which may overwrite errno.
            int code = errno;
            ::close(fd);
            return fail(system_error_text(code));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// Lock held by the caller. Logs as the reader always has; the state tells a save what it may do.
FileRead read_file_state(const fs::path& path) {
    FileRead read;
    bool missing = false;
    auto bytes = read_whole_file(path, missing);
    if (!bytes) {
        if (missing) return read;
        log_warn(kLogTarget, fmt::runtime(kCouldNotRead), bytes.error_text());
        read.state = FileState::Failed;
        read.error = bytes.error_text();
        return read;
    }
    // Stored before the checks so that both unreadable cases return with the original bytes in
    // hand.
    read.bytes = std::move(bytes.value());
    if (!is_well_formed_utf8(read.bytes)) {
        read.error = "stream did not contain valid UTF-8";
        log_warn(kLogTarget, fmt::runtime(kCouldNotRead), read.error);
        read.state = FileState::Unreadable;
        return read;
    }
    // A file of zero length ends up unreadable, not missing, because empty text is a parse error.
    auto settings = settings_from_json(read.bytes);
    if (!settings) {
        log_warn(kLogTarget, fmt::runtime(kUnreadable), settings.error_text());
        read.state = FileState::Unreadable;
        read.error = settings.error_text();
        return read;
    }
    read.state = FileState::Read;
    read.settings = std::move(settings.value());
    read.bytes.clear();
    return read;
}

Error could_not_save(std::string_view why) {
    return fail(fmt::format(fmt::runtime(kCouldNotSave), why));
}

}  // namespace

std::mutex& settings_lock() {
    // Created at the first call, which the language makes thread-safe, so code running during
    // static initialisation can use it too.
    static std::mutex lock;
    return lock;
}

std::optional<fs::path> settings_path() {
    auto folder = config_folder();
    if (!folder) return std::nullopt;
    return *folder / kFileName;
}

// Drops the state, so the defaults returned here may stand for a missing, malformed or failed
// file. A save therefore starts from read_file_state instead.
Settings read_settings_file(const fs::path& path) {
    return read_file_state(path).settings;
}

Settings load_settings() {
    auto path = settings_path();
    if (!path) return Settings{};
    std::lock_guard hold(settings_lock());
    // Calls the reader that does not lock; locking the same std::mutex again on this thread would
    // be undefined behaviour.
    return read_settings_file(*path);
}

Result<Settings> settings_from_json(std::string_view text) {
    DuplicateKeyWatch watch;
    json document;
    try {
        // The parser takes its callback by value. Without std::ref it would fill a copy, and the
        // watch examined below would stay empty.
        document = json::parse(text, std::ref(watch));
    } catch (const json::exception& error) {
        return fail(reader_message(error));
    }
    // Checked after the parse, so a syntax error is reported ahead of a duplicate.
    if (!watch.duplicate().empty())
        return fail(fmt::format("duplicate field \"{}\"", watch.duplicate()));
    if (!document.is_object()) return wrong_type("settings", "an object", document);
    Settings settings;
    // Keys may stand in any order in the file, since each one touches its own field alone. The
    // first error discards everything read so far.
    for (const auto& [name, value] : document.items()) {
        auto read = read_member(settings, name, value);
        if (!read) return read.error();
    }
    return settings;
}

Result<std::string> settings_to_json(const Settings& settings) {
    ordered_json out = ordered_json::object();
    // Written even when there is no region, as null; default settings therefore give an object
    // holding just "region": null.
    out[key::region] =
        settings.region ? ordered_json(region_word(*settings.region)) : ordered_json();
    if (settings.reports_folder) {
        // Checked by hand so the error speaks of a path. Bad bytes in the other texts are caught
        // by the strict dump at the end.
        if (!is_well_formed_utf8(settings.reports_folder->native()))
            return fail(std::string(kInvalidUtf8Path));
        out[key::reports_folder] = settings.reports_folder->native();
    }
    // The optional flags are written whenever they hold a value, false included, because leaving
    // out false would read back as none.
    if (settings.save_reports) out[key::save_reports] = *settings.save_reports;
    if (settings.morning_brief) out[key::morning_brief] = *settings.morning_brief;
    if (settings.last_brief_day) out[key::last_brief_day] = *settings.last_brief_day;
    if (!settings.handled_reports.empty()) out[key::handled_reports] = settings.handled_reports;
    // Plain flags, empty lists and a zero count are left out; the reader starts from the same
    // defaults, so they come back equal.
    if (settings.reports_baseline) out[key::reports_baseline] = true;
    if (settings.tray_tip_shown) out[key::tray_tip_shown] = true;
    if (settings.meeting_prep) out[key::meeting_prep] = true;
    if (!settings.meetings_seen.empty()) out[key::meetings_seen] = settings.meetings_seen;
    if (settings.briefs_day) out[key::briefs_day] = *settings.briefs_day;
    if (settings.briefs_that_day != 0) out[key::briefs_that_day] = settings.briefs_that_day;
    if (settings.setup_done) out[key::setup_done] = true;
    if (!settings.saved_reports.empty()) {
        ordered_json reports = ordered_json::array();
        for (const SavedReport& report : settings.saved_reports) {
            if (!is_well_formed_utf8(report.path.native()))
                return fail(std::string(kInvalidUtf8Path));
            reports.push_back({{key::task_id, report.task_id}, {key::path, report.path.native()}});
        }
        out[key::saved_reports] = std::move(reports);
    }
    try {
        return out.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::exception& error) {
        return fail(reader_message(error));
    }
}

Result<void> update_settings(const SettingsChange& change) {
    auto path = settings_path();
    if (!path) return fail(std::string(kNoConfigFolder));
    return update_settings_file(*path, change);
}

Result<void> update_settings_file(const fs::path& path, const SettingsChange& change) {
    std::lock_guard hold(settings_lock());

    // Starting from the defaults over a file we merely failed to read would wipe the user's
    // region, setup and report lists; such a save waits until the file can be read again.
    FileRead current = read_file_state(path);
    if (current.state == FileState::Failed) return could_not_save(current.error);

    Settings settings = std::move(current.settings);
    // Runs with the lock held and before anything is written, so an exception thrown by the change
    // leaves the disk untouched. It sees the defaults if the file was missing or unreadable.
    change(settings);

    fs::path folder = path.parent_path();
    // A bare file name has an empty parent, which means the current folder and needs no creating.
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return fail(
                fmt::format(fmt::runtime(kCouldNotCreate), folder.string(), error.message()));
    }
    // Built before the copy and the replacement, so settings that cannot be written as JSON leave
    // the old file in place and make no copy.
    auto text = settings_to_json(settings);
    if (!text) return text.error();

    // A file we could not understand is replaced, but the user's bytes are kept beside it.
    if (current.state == FileState::Unreadable) {
        auto copy = save_new_file(folder.empty() ? fs::path(".") : folder, kUnreadableCopyName,
                                  current.bytes);
        // Without a copy the save stops, as replacing the file now would lose the only version of
        // the user's bytes.
        if (!copy) return could_not_save(copy.error_text());
        log_warn(kLogTarget, "kept the unreadable settings as {}", copy.value().string());
    }

    // The temporary file sits in the same folder as the target, so moving it into place does not
    // have to cross file systems.
    fs::path temporary = path;
    temporary.replace_extension(kTemporaryExtension);
    if (auto written = replace_file(path, temporary, text.value()); !written)
        return could_not_save(written.error_text());
    return {};
}

}  // namespace quov
