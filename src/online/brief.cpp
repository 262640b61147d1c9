/*
 * Reads a brief of counts and rows from the API's JSON, shapes it into short items or one
 * notification line, and runs the loop that shows the morning notification. Parsing is strict
 * about types but lenient about absent members: one StrictFields collects the first problem during
 * a read, and the reader checks it before giving out a result. The loop calls a pass at intervals,
 * and the pass decides from the settings and the local time whether to fetch the counts. The last
 * day handled is kept in the settings, which is what limits the brief to once per local day.
 */
#include "online/brief.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/settings.h"
#include "shell/alerts.h"

#include <ctime>

namespace quov {
namespace {

using nlohmann::json;

constexpr std::string_view kPartSeparator = " · ";
constexpr std::int64_t kSecondsPerDay = 86'400;

constexpr char kCounts[] = "counts";
constexpr char kPipelineChanges[] = "pipeline_changes";
constexpr char kRecentSignals[] = "recent_signals";
constexpr char kWatchedCatalysts[] = "watched_catalysts";

// Reads members by key: an absent one gives the default, one of the wrong type is the first
// problem noted, which makes the whole answer unreadable.
class StrictFields {
public:
    std::uint64_t count(const json& object, const char* key) {
        const json* value = member(object, key);
        if (!value) return 0;
        // Negative numbers, fractions and null all fail this test, so they are noted as problems
        // instead of being converted.
        if (!value->is_number_unsigned()) {
            note(key, "an unsigned integer");
            return 0;
        }
        return value->get<std::uint64_t>();
    }
    std::string text(const json& object, const char* key) {
        const json* value = member(object, key);
        if (!value) return {};
        if (!value->is_string()) {
            note(key, "a text");
            return {};
        }
        return value->get<std::string>();
    }
    // Null comes back both for an absent member and for one of the wrong type; problem() tells the
    // two apart. The pointer refers into the parsed answer and lives only as long as it does. The
    // same holds for array().
    const json* object(const json& object, const char* key) {
        const json* value = member(object, key);
        if (value && !value->is_object()) {
            note(key, "an object");
            return nullptr;
        }
        return value;
    }
    const json* array(const json& object, const char* key) {
        const json* value = member(object, key);
        if (value && !value->is_array()) {
            note(key, "an array");
            return nullptr;
        }
        return value;
    }
    void note(const char* key, const char* wanted) {
        // Later problems do not replace the first, so the error names the first bad member in
        // reading order.
        if (!problem_) problem_ = std::string("`") + key + "` is not " + wanted;
    }
    const std::optional<std::string>& problem() const { return problem_; }

private:
    static const json* member(const json& object, const char* key) {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }
    std::optional<std::string> problem_;
};

BriefCounts read_counts(StrictFields& fields, const json& counts) {
    BriefCounts out;
    out.pipeline_changes = fields.count(counts, kPipelineChanges);
    out.recent_signals = fields.count(counts, kRecentSignals);
    out.watched_catalysts = fields.count(counts, kWatchedCatalysts);
    return out;
}

// Each entry of an array must be an object.
template <typename Row, typename Read>
std::vector<Row> read_rows(StrictFields& fields, const json& answer, const char* key, Read read) {
    std::vector<Row> rows;
    const json* array = fields.array(answer, key);
    if (!array) return rows;
    for (const json& entry : *array) {
        if (!entry.is_object()) {
            // The rows read so far are returned, but the noted problem makes the caller discard
            // the whole brief.
            fields.note(key, "an array of objects");
            return rows;
        }
        rows.push_back(read(entry));
    }
    return rows;
}

bool is_blank(std::string_view text) {
    return trim_white(text).empty();
}

// Joins the parts that are not blank, so no separator is left dangling: "A", " " and "B" give "A ·
// B", and blanks alone give an empty string.
std::string join_filled(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (is_blank(part)) continue;
        if (!out.empty()) out += kPartSeparator;
        out += part;
    }
    return out;
}

// These kinds end a pass without a log line; the others are logged as warnings.
bool is_quiet_failure(const ApiError& error) {
    return error.kind == ApiErrorKind::NoRegion || error.kind == ApiErrorKind::SignedOut ||
           error.kind == ApiErrorKind::Network;
}

Result<void> remember_brief_day(const std::string& today) {
    return update_settings([&](Settings& settings) { settings.last_brief_day = today; });
}

// Request errors pass through unchanged, and an answer that does not parse becomes an ApiError
// too, so the pass has one error type to handle.
ApiResult<BriefCounts> read_day_counts() {
    const std::string path(kBriefPath);
    auto answer = api_get_json(path, day_brief_query());
    if (!answer) return answer.error();
    auto counts = brief_counts_from_json(*answer);
    if (!counts) return unreadable_answer(path, counts.error_text());
    return counts.value();
}

}  // namespace

QueryPairs day_brief_query() {
    return {{"pipeline_window_hours", "24"},
            {"signals_window_days", "1"},
            {"catalyst_window_days", "7"}};
}

// The pipeline window is in hours, the other two in days: 168 hours are the same 7 days as the
// signals window.
QueryPairs week_brief_query() {
    return {{"pipeline_window_hours", "168"},
            {"signals_window_days", "7"},
            {"catalyst_window_days", "14"}};
}

Result<BriefCounts> brief_counts_from_json(const json& answer) {
    if (!answer.is_object()) return fail("the brief is not an object");
    StrictFields fields;
    const json* counts = fields.object(answer, kCounts);
    // Checked before the null test, because a `counts` of the wrong type is null as well and would
    // otherwise be reported as missing.
    if (fields.problem()) return fail(*fields.problem());
    if (!counts) return fail("missing field `counts`");
    BriefCounts out = read_counts(fields, *counts);
    if (fields.problem()) return fail(*fields.problem());
    return out;
}

// Unlike brief_counts_from_json, this accepts an answer without `counts` and leaves the default
// ones. Reading goes on after a problem, and the single check at the end turns it into an error.
Result<BriefIn> brief_in_from_json(const json& answer) {
    if (!answer.is_object()) return fail("the brief is not an object");
    StrictFields fields;
    BriefIn in;
    if (const json* counts = fields.object(answer, kCounts))
        in.counts = read_counts(fields, *counts);
    // The same key names a number inside `counts` and an array of rows at the top level.
    in.pipeline_changes = read_rows<ChangeIn>(fields, answer, kPipelineChanges, [&](const json& e) {
        return ChangeIn{fields.text(e, "opportunity_name"), fields.text(e, "project_name")};
    });
    in.watched_catalysts =
        read_rows<CatalystIn>(fields, answer, kWatchedCatalysts, [&](const json& e) {
            return CatalystIn{fields.text(e, "company"), fields.text(e, "asset"),
                              fields.text(e, "event"), fields.text(e, "date")};
        });
    in.recent_signals = read_rows<SignalIn>(fields, answer, kRecentSignals, [&](const json& e) {
        return SignalIn{fields.text(e, "title")};
    });
    if (fields.problem()) return fail(*fields.problem());
    return in;
}

// The order sets the priority: deals come first, then catalysts, then signals, and earlier kinds
// can use up the whole limit.
std::vector<BriefItem> brief_item_titles(const std::vector<ChangeIn>& changes,
                                         const std::vector<CatalystIn>& catalysts,
                                         const std::vector<SignalIn>& signals) {
    std::vector<BriefItem> items;
    auto take = [&](BriefItem item) {
        // Entries with a blank title are dropped and take no place in the limit. A catalyst
        // lacking both company and asset goes this way even if its event is filled in.
        if (is_blank(item.title)) return;
        items.push_back(std::move(item));
    };
    for (const ChangeIn& change : changes) {
        if (items.size() == kBriefItemLimit) return items;
        take({"deal", change.opportunity_name, change.project_name});
    }
    for (const CatalystIn& catalyst : catalysts) {
        if (items.size() == kBriefItemLimit) return items;
        take({"catalyst", join_filled({catalyst.company, catalyst.asset}),
              join_filled({catalyst.event, catalyst.date})});
    }
    for (const SignalIn& signal : signals) {
        if (items.size() == kBriefItemLimit) return items;
        take({"signal", signal.title, ""});
    }
    return items;
}

// Zero counts are left out: 2, 0 and 1 give two phrases with one separator. When all three are
// zero there is no body, and so nothing to show.
std::optional<std::string> brief_notification_body(const BriefCounts& counts,
                                                   const UiTexts& texts) {
    std::string body;
    auto add = [&](std::uint64_t count, std::string_view text) {
        if (count == 0) return;
        if (!body.empty()) body += kPartSeparator;
        body += fill_count(text, count);
    };
    add(counts.pipeline_changes, texts.deal_updates);
    add(counts.recent_signals, texts.new_signals);
    add(counts.watched_catalysts, texts.catalysts_this_week);
    if (body.empty()) return std::nullopt;
    return body;
}

LocalMoment local_moment(std::chrono::system_clock::time_point when) {
    // The zone is read again each time, so a change of zone counts from the next pass.
    ::tzset();
    // Floor rounds towards the past even for times before 1970, where a plain cast would round
    // towards zero.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char day[16] = {};
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    // Adds the zone's offset to the UTC second of the day and wraps. 23:00 UTC at +2 h is 82,800 +
    // 7,200 = 90,000, which wraps to 3,600, or 01:00. 01:00 UTC at -5 h gives -14,400, which the
    // next line lifts to 72,000, or 20:00.
    std::int64_t of_day = (seconds % kSecondsPerDay + local.tm_gmtoff) % kSecondsPerDay;
    if (of_day < 0) of_day += kSecondsPerDay;
    return {day, of_day};
}

// The local checks come before the request, so a pass that has nothing to do costs no network
// call. Passes may run as often as wanted: the stored day stops repeats.
void morning_brief_pass(std::chrono::system_clock::time_point now) {
    const Settings settings = load_settings();
    if (settings.morning_brief == false) return;
    const LocalMoment moment = local_moment(now);
    if (settings.last_brief_day == moment.day) return;
    // Too early in the day: nothing is stored, so a later pass still shows the brief.
    if (moment.second_of_day < kBriefFromSecond) return;

    auto counts = read_day_counts();
    // A failure leaves the day unstored, so the next pass tries again.
    if (!counts) {
        if (!is_quiet_failure(counts.error()))
            log_warn(kBriefTarget, "morning brief unavailable: {}",
                     api_error_debug(counts.error()));
        return;
    }
    const UiTexts& texts = ui_texts();
    // With all counts zero no alert appears, yet the day is stored below, so later passes that day
    // do not ask again.
    if (auto body = brief_notification_body(*counts, texts))
        show_alert(std::string(texts.morning_brief_title), *body,
                   AlertTarget::screen(std::string(kBriefScreen), {}));
    // Not stored, the day's brief is read and shown again at the next pass.
    if (auto stored = remember_brief_day(moment.day); !stored)
        log_warn(kBriefTarget, "could not remember today's brief: {}", stored.error_text());
}

// Does not return. The clock is passed in, so a caller can supply its own time; it is read once
// per pass.
void run_morning_brief_loop(const WallClock& wall_now) {
    sleep_for(kBriefFirstWait);
    for (;;) {
        // The request and the settings file are blocking work, kept off the worker pool.
        spawn_blocking_for([now = wall_now()] { morning_brief_pass(now); }).wait();
        sleep_for(kBriefPassWait);
    }
}

void morning_brief_loop() {
    run_morning_brief_loop([] { return std::chrono::system_clock::now(); });
}

}  // namespace quov
