/*
 * Turns upcoming calendar events into Word briefs, one pass at a time. A pass loads the settings,
 * merges in what an earlier save could not store, and takes each event from mail domains to
 * candidate names, to a company found by search, to a question whose answer becomes a .docx with
 * an alert. A finished event leaves a seen key and the day's count in the settings and, unless its
 * brief failed, a status in memory. Failures that may pass leave the event unrecorded, so a later
 * pass meets it again. Two mutex-guarded stores hold the shared state, and neither lock is held
 * while settings are written.
 */
#include "online/meeting_prep.h"

#include "base/fnv_hash.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/files.h"
#include "core/ui_texts.h"
#include "folders/ask_service.h"
#include "office/docx.h"
#include "shell/alerts.h"
#include "shell/tray.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

namespace quov {
namespace {

constexpr std::string_view kMeetingsTarget = "quov_desktop::meetings";
constexpr std::string_view kKeyPrefix = "desktop-meeting-";
constexpr std::string_view kNoReportsFolder = "no reports folder";
constexpr std::string_view kDocxExtension = "docx";
constexpr std::size_t kSearchLimit = 3;
constexpr char kSearchCategories[] = "companies";
constexpr char kCompaniesResult[] = "companies";
// Second-level labels that do not name an organisation; name_of_domain steps over them to the
// label before.
constexpr std::array<std::string_view, 7> kGenericLabels = {"com", "co",  "net", "org",
                                                            "ac",  "gov", "edu"};
// A hit counts as the company only when matched in one of these ways; a hit with another
// `match_kind`, or none, is passed over.
constexpr std::array<std::string_view, 5> kAcceptedMatchKinds = {
    "exact_primary", "exact_alias", "normalized", "prefix_primary", "prefix_alias"};
// Counted in characters. It also drops what a bare "co.uk" yields, since its two labels give the
// name "co".
constexpr std::size_t kShortestName = 3;

template <typename List>
bool holds(const List& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One entry per key, ordered by last change with the oldest in front; `list` is touched only under
// `lock`.
struct Outcomes {
    std::mutex lock;
    std::deque<std::pair<std::string, MeetingStatus>> list;
};

Outcomes& outcomes() {
    static Outcomes o;
    return o;
}

// Meetings looked at and the day's count of briefs whose save failed: they hold all the same and
// are saved with the next ones, so a settings file that cannot be written neither writes and
// announces a brief again at each pass nor lets the day's briefs pass their limit.
struct Unsaved {
    std::mutex lock;
    std::vector<std::string> keys;
    // None when no count waits to be saved. `count` has meaning only beside a set day and is that
    // day's total, not an increase.
    std::optional<std::string> day;
    std::uint32_t count = 0;
};

// Never destroyed: see process_end.h.
Unsaved& unsaved() {
    static Unsaved* u = new Unsaved;
    return *u;
}

// A lock whose holder failed is used all the same: std::mutex has no such state to clear.
std::unique_lock<std::mutex> hold(std::mutex& m) {
    return std::unique_lock<std::mutex>(m);
}

// Always gives at least one label: an empty domain yields a single empty one. For the last label
// the length is npos less `start`, which substr clamps to the end of the domain.
std::vector<std::string> split_labels(std::string_view domain) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = domain.find('.', start);
        labels.emplace_back(domain.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

// Picks the label that most likely names the organisation. "mail.example.com" gives "example", the
// second last label; in "shop.example.co.uk" the second last is the generic "co", so the one
// before it, "example", is taken. With two labels the first is used, and a single label names
// nothing.
std::optional<std::string> name_of_domain(std::string_view domain) {
    std::vector<std::string> labels = split_labels(domain);
    std::size_t n = labels.size();
    if (n >= 3) {
        const std::string& second_last = labels[n - 2];
        return holds(kGenericLabels, second_last) ? labels[n - 3] : second_last;
    }
    if (n == 2) return labels[0];
    return std::nullopt;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The company of one candidate name, none when the service knows none by it.
ApiResult<std::optional<std::string>> look_up_company(const std::string& name) {
    std::string path(kCompanySearchPath);
    auto answer = api_get_json(
        path,
        {{"q", name}, {"limit", std::to_string(kSearchLimit)}, {"categories", kSearchCategories}},
        KeptArray{{"results", "*"}, kSearchLimit});
    if (!answer) return answer.error();
    auto company = company_from_search(*answer);
    if (!company) return unreadable_answer(path, company.error_text());
    return *company;
}

// The first company any of the names finds; none when none does.
ApiResult<std::optional<std::string>> find_company(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        auto company = look_up_company(name);
        // An error ends the search as a hit does. Going on could end in "none found" although one
        // name was never checked, and the meeting would then be recorded as finished.
        if (!company || *company) return company;
    }
    return std::optional<std::string>{};
}

// `accepted` is true once the service has taken the question, from which point the attempt counts
// against the day. `text` is a service error code when the question failed, and otherwise the
// message of a later local step.
struct BriefFailure {
    std::string text;
    bool accepted = false;
};

struct WrittenBrief {
    std::filesystem::path path;
};

// Asks the question, waits for the answer, builds the document and saves it under a new name.
// Every failure after the answer arrived is reported as accepted, so a full disk or a missing
// folder uses up one of the day's briefs instead of having the question asked again at each pass.
Result<WrittenBrief, BriefFailure> write_meeting_brief(const std::string& company,
                                                       const CalendarEvent& event) {
    const UiTexts& texts = ui_texts();
    // The time goes in first, so a company name that happens to contain "{time}" stays as it is.
    std::string question =
        fill_field(fill_field(texts.meeting_prompt, "{time}", event.time), "{name}", company);
    // The request key depends only on the meeting and the question, so a retry with the same
    // company and time sends the same key.
    ServiceQuestion ask{std::nullopt, question, meeting_request_key(event.key, question),
                        std::nullopt};
    auto answer = ask_service_and_wait(ask);
    if (!answer) return BriefFailure{answer.error().code, answer.error().accepted};
    std::string markdown = answer->progress.answer.value_or("");

    std::string date = local_date(now_seconds());
    std::string title = fill_field(texts.meeting_brief_title, "{name}", company);
    std::string subtitle = fmt::format("QUOV · {} {}", date, event.time);
    auto document = write_docx(title, subtitle, markdown, {}, texts.sources_from_files);
    if (!document) return BriefFailure{document.error_text(), true};

    auto folder = meeting_briefs_folder();
    if (!folder) return BriefFailure{std::string(kNoReportsFolder), true};
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return BriefFailure{error.message(), true};
    auto saved =
        save_new_file(*folder, meeting_brief_file_name(title, date, event.time), *document);
    if (!saved) return BriefFailure{saved.error_text(), true};
    return WrittenBrief{*saved};
}

// Takes in what could not be saved yet.
void add_unsaved(Settings& settings, const Unsaved& u) {
    for (const std::string& key : u.keys) remember_meeting_seen(settings, key);
    if (u.day) {
        settings.briefs_day = u.day;
        settings.briefs_that_day = u.count;
    }
}

// The stored settings with what could not be saved yet.
Settings settings_with_unsaved() {
    Settings settings = load_settings();
    Unsaved& u = unsaved();
    auto guard = hold(u.lock);
    add_unsaved(settings, u);
    return settings;
}

// Works in three steps: copy under the lock, write the settings without it, then remove under the
// lock only what was written. When the write fails nothing is removed, and the next call tries
// again.
void save_unsaved() {
    Unsaved& u = unsaved();
    Unsaved taken;
    {
        auto guard = hold(u.lock);
        if (u.keys.empty() && !u.day) return;
        taken.keys = u.keys;
        taken.day = u.day;
        taken.count = u.count;
    }
    auto saved = update_settings([&](Settings& settings) { add_unsaved(settings, taken); });
    if (!saved) {
        log_warn(kMeetingsTarget, "could not remember a meeting: {}", saved.error_text());
        return;
    }
    auto guard = hold(u.lock);
    // Keys added by another thread during the write are not in `taken` and stay for the next save.
    std::erase_if(u.keys, [&](const std::string& key) { return holds(taken.keys, key); });
    // The day is cleared only if it still matches what was written; a count raised in the meantime
    // stays pending.
    if (u.day == taken.day && u.count == taken.count) u.day.reset();
}

// Records a meeting as finished along with the day's running total. Going through the pending
// store first means that the key survives in memory when the settings cannot be written.
void remember_meeting(const std::string& key, const std::string& day, std::uint32_t count) {
    {
        Unsaved& u = unsaved();
        auto guard = hold(u.lock);
        if (!holds(u.keys, key)) u.keys.push_back(key);
        // At most one key is added per call, so dropping one oldest key is enough to keep the
        // limit.
        if (u.keys.size() > kMeetingsKept) u.keys.erase(u.keys.begin());
        u.day = day;
        u.count = count;
    }
    save_unsaved();
}

}  // namespace

std::string outcome_debug_text(const MeetingBriefOutcome& outcome) {
    if (outcome.retry) return "Retry";
    return outcome.charged ? "Done { charged: true }" : "Done { charged: false }";
}

// Acceptance is tested first because it outweighs the text: "busy" before acceptance means retry,
// while the same text after it means finished and charged. A failure before acceptance that is not
// in the list, which waiting is not expected to cure, finishes the meeting without charging it.
MeetingBriefOutcome classify_brief_failure(std::string_view text, bool accepted) {
    if (accepted) return {false, true};
    constexpr std::array<std::string_view, 4> kPassing = {"signed_out", "no_region", "network",
                                                          "busy"};
    if (holds(kPassing, text)) return {true, false};
    return {false, false};
}

void set_meeting_status(const std::string& key, MeetingStatus status) {
    Outcomes& o = outcomes();
    auto guard = hold(o.lock);
    // Removing the old entry before appending keeps keys unique and moves a changed meeting to the
    // newest end, so it is dropped last.
    std::erase_if(o.list, [&](const auto& pair) { return pair.first == key; });
    o.list.emplace_back(key, std::move(status));
    while (o.list.size() > kMeetingsKept) o.list.pop_front();
}

std::optional<MeetingStatus> meeting_status(const std::string& key) {
    Outcomes& o = outcomes();
    auto guard = hold(o.lock);
    for (const auto& [k, status] : o.list)
        if (k == key) return status;
    return std::nullopt;
}

std::vector<std::pair<std::string, MeetingStatus>> meeting_outcomes() {
    Outcomes& o = outcomes();
    auto guard = hold(o.lock);
    // The copy is complete before `guard` releases the lock, so callers can walk it freely.
    return {o.list.begin(), o.list.end()};
}

// The two locks are taken one after the other, not together, so no lock order has to be kept.
void forget_meeting_outcomes() {
    {
        Outcomes& o = outcomes();
        auto guard = hold(o.lock);
        o.list.clear();
    }
    Unsaved& u = unsaved();
    auto guard = hold(u.lock);
    u.keys.clear();
    u.day.reset();
}

// A key already present keeps its old place. The trim handles any excess at once: a stored list of
// 350 keys loses its first 50.
void remember_meeting_seen(Settings& settings, const std::string& key) {
    auto& seen = settings.meetings_seen;
    if (!holds(seen, key)) seen.push_back(key);
    if (seen.size() > kMeetingsKept) seen.erase(seen.begin(), seen.end() - kMeetingsKept);
}

std::vector<std::string> meeting_company_names(const CalendarEvent& event) {
    std::vector<std::string> names;
    for (const std::string& domain : outside_domains(event)) {
        std::optional<std::string> name = name_of_domain(domain);
        // Different domains can give one name, as "example.com" and "mail.example.com" do, and a
        // repeat would cost a second look-up and one of the four places.
        if (!name || count_chars(*name) < kShortestName || holds(names, *name)) continue;
        names.push_back(std::move(*name));
        if (names.size() == kCompanyNamesLimit) break;
    }
    return names;
}

// Checks the shape of all hits in every category before choosing, so one malformed hit anywhere
// makes the answer unreadable, not merely empty. `display` must be present but may be null;
// `match_kind` may be null or absent.
Result<std::optional<std::string>> company_from_search(const nlohmann::json& answer) {
    if (!answer.is_object()) return fail("the answer is not an object");
    auto results = answer.find("results");
    if (results == answer.end() || !results->is_object())
        return fail("`results` is missing or not an object");
    for (const auto& [kind, hits] : results->items()) {
        if (!hits.is_array()) return fail(fmt::format("`results.{}` is not an array", kind));
        for (const nlohmann::json& hit : hits) {
            if (!hit.is_object()) return fail("a hit is not an object");
            auto display = hit.find("display");
            if (display == hit.end() || !(display->is_object() || display->is_null()))
                return fail("a hit's `display` is missing or not an object");
            auto match = hit.find("match_kind");
            if (match != hit.end() && !(match->is_string() || match->is_null()))
                return fail("a hit's `match_kind` is not a text");
        }
    }
    auto companies = results->find(kCompaniesResult);
    if (companies == results->end()) return std::optional<std::string>{};
    for (const nlohmann::json& hit : *companies) {
        // `value` returns a temporary, which the const reference keeps alive to the end of the
        // loop body.
        const nlohmann::json& match = hit.value("match_kind", nlohmann::json());
        if (!match.is_string() || !holds(kAcceptedMatchKinds, match.get<std::string>())) continue;
        // The first accepted hit decides: its display names the company or this name fails.
        const nlohmann::json& display = hit.at("display");
        // Values that are not strings are stepped over: {"id": 7, "name": "Acme"} gives "Acme".
        if (display.is_object())
            for (const auto& [key, value] : display.items())  // keys in byte order
                if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{};
}

std::string meeting_request_key(std::string_view meeting_key, std::string_view question) {
    std::uint64_t hash = fnv1a_64(meeting_key);
    // The 0 byte keeps the two parts apart, so "ab" with "c" does not hash the same bytes as "a"
    // with "bc". Its length is given because a plain literal would end at the 0 and add nothing.
    hash = fnv1a_64(std::string_view("\0", 1), hash);
    hash = fnv1a_64(question, hash);
    return fmt::format("{}{:016x}", kKeyPrefix, hash);
}

// Only builds the path; whoever writes there must create the folder.
std::optional<std::filesystem::path> meeting_briefs_folder() {
    auto reports = reports_folder_path();
    if (!reports) return std::nullopt;
    return *reports / std::string(ui_texts().meeting_briefs_folder_name);
}

std::string meeting_brief_file_name(std::string_view title, std::string_view date,
                                    std::string_view time) {
    std::string clock(time);
    // "14:30" becomes "1430".
    std::erase(clock, ':');
    return safe_file_name(fmt::format("{} – {} {}.docx", title, date, clock), kDocxExtension);
}

// Works from one snapshot of the settings plus a local `count`, which must be raised before
// remember_meeting is called, as that stores it as the day's total.
void run_meeting_prep() {
    Settings settings = settings_with_unsaved();
    if (!settings.meeting_prep) return;
    save_unsaved();
    // Comes before the status check so that the check sees the current permission.
    refresh_calendar_access_from_task();
    if (calendar_authorization_status() != kCalendarFullAccess) return;
    // Taken once, so the whole pass counts against the day on which it began. A stored count from
    // another day is ignored and counting starts at 0.
    std::string today = local_date(now_seconds());
    std::uint32_t count = settings.briefs_day == today ? settings.briefs_that_day : 0;

    auto events = wait_on_blocking_pool([] { return calendar_events(kPrepMinutes); });
    if (!events) {
        log_warn(kMeetingsTarget, "could not read the calendar: {}", events.error_text());
        return;
    }
    for (const CalendarEvent& event : *events) {
        // Four minutes ahead is skipped and five is still taken. Nothing is recorded for a skipped
        // meeting.
        if (event.minutes_until < kTooSoonMinutes) continue;
        if (holds(settings.meetings_seen, event.key)) continue;
        // Ends the whole pass, look-ups included. The remaining meetings are not marked as seen,
        // so a pass on the next day can still take them.
        if (count >= kBriefsPerDay) return;

        std::vector<std::string> names = meeting_company_names(event);
        auto company = find_company(names);
        // Not remembered, so the look-up is repeated at the next pass.
        if (!company) {
            log_info(kMeetingsTarget, "meeting company not looked up yet: {}",
                     api_error_code(company.error()));
            continue;
        }
        if (!*company) {
            // No candidate names at all is told apart from names the service does not know. Both
            // finish the meeting without raising the count.
            set_meeting_status(event.key,
                               MeetingStatus::of(names.empty() ? MeetingStatus::Kind::NoOutside
                                                               : MeetingStatus::Kind::NotFound));
            remember_meeting(event.key, today, count);
            continue;
        }
        auto written = write_meeting_brief(**company, event);
        if (written) {
            std::string file = written->path.filename().string();
            set_meeting_status(event.key, {MeetingStatus::Kind::BriefWritten, **company, file});
            show_alert(fill_field(ui_texts().meeting_brief_ready, "{name}", **company), event.time,
                       AlertTarget::saved_file(written->path.string()));
            ++count;
            remember_meeting(event.key, today, count);
            continue;
        }
        MeetingBriefOutcome outcome =
            classify_brief_failure(written.error().text, written.error().accepted);
        log_info(kMeetingsTarget, "meeting brief not written ({}, started: {}): {}",
                 written.error().text, written.error().accepted, outcome_debug_text(outcome));
        // Leaves neither a key nor a status. A failure that is final is remembered below, still
        // without a status, and the meetings screen then works out "done" from the seen key.
        if (outcome.retry) continue;
        if (outcome.charged) ++count;
        remember_meeting(event.key, today, count);
    }
}

// The wait starts after a pass returns, so passes of this loop cannot overlap however long the
// service takes to answer.
void meeting_prep_loop() {
    sleep_for(kMeetingPrepFirstWait);
    for (;;) {
        run_meeting_prep();
        sleep_for(kMeetingPrepWait);
    }
}

}  // namespace quov
