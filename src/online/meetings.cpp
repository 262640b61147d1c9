/*
 * Supplies the meetings screen and carries out what the user does there. A view joins calendar
 * events with the outcomes recorded by meeting prep, works out a status from the settings where
 * none is recorded, and adds the newest brief files from the folder. Skipping a meeting and
 * switching meeting prep change the stored settings, which the preparation passes read in turn.
 * Calendar permission is refreshed before it is relied on, and calendar reads run on the blocking
 * pool.
 */
#include "online/meetings.h"

#include "base/log.h"
#include "base/tasks.h"
#include "core/ui_texts.h"
#include "platform/opener.h"
#include "shell/alerts.h"
#include "shell/tray.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <algorithm>
#include <ctime>
#include <limits>

namespace quov {
namespace {

constexpr std::string_view kMeetingsTarget = "quov_desktop::meetings";
constexpr std::string_view kBriefExtension = ".docx";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ignores case for ASCII letters, so "Brief.DOCX" passes. Only the name's side is lowered, hence
// kBriefExtension must stay lower case. The length test comes first because the unsigned
// subtraction would otherwise wrap and substr would throw.
bool ends_with_docx(std::string_view name) {
    if (name.size() < kBriefExtension.size()) return false;
    std::string_view tail = name.substr(name.size() - kBriefExtension.size());
    return std::equal(tail.begin(), tail.end(), kBriefExtension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

bool holds(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The local midnight that begins the day after `now`, or none when that time does not exist.
std::optional<std::int64_t> next_local_midnight(std::int64_t now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm today{};
    if (!localtime_r(&t, &today)) return std::nullopt;
    std::optional<std::int64_t> earliest;
    // Midnight is tried both as standard and as summer time, since the flag in force then may
    // differ from today's. With the wrong flag mktime typically lands an hour off, say at 23:00,
    // and the check below rejects it. Where clocks go back over midnight both can hold, and the
    // earlier one is kept; where midnight is skipped neither does.
    for (int dst : {0, 1}) {
        std::tm midnight{};
        midnight.tm_year = today.tm_year;
        midnight.tm_mon = today.tm_mon;
        // One past the month's end is fine: 32 January becomes 1 February, and the comparison
        // below uses the normalised fields.
        midnight.tm_mday = today.tm_mday + 1;
        midnight.tm_isdst = dst;
        std::tm wanted = midnight;
        std::time_t at = std::mktime(&wanted);  // normalises the day into the month
        std::tm back{};
        if (at == -1 || !localtime_r(&at, &back)) continue;
        if (back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0 ||
            back.tm_mday != wanted.tm_mday || back.tm_mon != wanted.tm_mon ||
            back.tm_year != wanted.tm_year)
            continue;
        if (!earliest || at < *earliest) earliest = static_cast<std::int64_t>(at);
    }
    return earliest;
}

// A recorded outcome wins over anything the settings suggest, because it tells why the meeting is
// finished, where the seen key alone could only give "done".
MeetingRow row_for(const CalendarEvent& event, const Settings& settings,
                   std::optional<std::int64_t> cut_off) {
    MeetingRow row;
    row.key = event.key;
    // Seconds become milliseconds here, while `cut_off` and the event itself stay in seconds.
    row.starts_at = event.starts_at * 1000;
    row.domains = outside_domains(event);
    std::optional<MeetingStatus> recorded = meeting_status(event.key);
    if (!recorded) {
        row.status = worked_out_status(event, row.domains, settings, cut_off);
        return row;
    }
    switch (recorded->kind) {
        case MeetingStatus::Kind::NotFound:
            row.status = "not_in_quov";
            break;
        case MeetingStatus::Kind::NoOutside:
            row.status = "no_outside";
            break;
        case MeetingStatus::Kind::Skipped:
            row.status = "skipped";
            break;
        case MeetingStatus::Kind::BriefWritten:
            row.status = "brief";
            row.company = recorded->company;
            row.brief = recorded->file;
            break;
    }
    return row;
}

Result<void> store_meeting_prep(bool on) {
    return update_settings([on](Settings& settings) { settings.meeting_prep = on; });
}

}  // namespace

// Needs both the stored switch and full calendar access, so permission withdrawn later turns this
// false although the setting stays on.
bool meeting_prep_active() {
    return load_settings().meeting_prep && calendar_authorization_status() == kCalendarFullAccess;
}

std::string calendar_word(int status) {
    switch (status) {
        case kCalendarNotAsked:
            return "not_asked";
        case kCalendarRestricted:
            return "restricted";
        case kCalendarFullAccess:
            return "allowed";
        // Any status without a case of its own is shown as denied.
        default:
            return "denied";
    }
}

// None while the day still has briefs left, also when the stored day is unset or not today.
// Otherwise it is the coming midnight, when the count starts afresh; if that cannot be determined,
// the largest value puts every meeting under the limit.
std::optional<std::int64_t> limit_cut_off(const Settings& settings, std::int64_t now) {
    if (settings.briefs_day != local_date(now) || settings.briefs_that_day < kBriefsPerDay)
        return std::nullopt;
    return next_local_midnight(now).value_or(std::numeric_limits<std::int64_t>::max());
}

// The order of the tests decides. A meeting without outside domains says so even when seen, and a
// seen one is "done" however near it is. With the limit used up, a meeting at 23:00 today gives
// "limit", while one starting exactly at the cut-off falls through to "preparing" or "later".
std::string worked_out_status(const CalendarEvent& event, const std::vector<std::string>& domains,
                              const Settings& settings, std::optional<std::int64_t> cut_off) {
    if (domains.empty()) return "no_outside";
    if (holds(settings.meetings_seen, event.key)) return "done";
    if (event.minutes_until < kTooSoonMinutes) return "too_soon";
    if (cut_off && event.starts_at < *cut_off) return "limit";
    if (event.minutes_until <= kPrepMinutes) return "preparing";
    return "later";
}

Result<MeetingsView> read_meetings_view() {
    // Must come first, as the calls below judge by the calendar status it brings up to date.
    refresh_calendar_access_from_task();
    MeetingsView view;
    if (meeting_prep_active()) {
        auto events = wait_on_blocking_pool([] { return calendar_events(kWeekMinutes); });
        // A calendar that cannot be read fails the whole view, briefs included. With meeting prep
        // inactive the calendar is not read, and the briefs are still listed beside an empty
        // meeting list.
        if (!events) return events.error();
        Settings settings = load_settings();
        std::optional<std::int64_t> cut_off = limit_cut_off(settings, now_seconds());
        for (const CalendarEvent& event : *events)
            view.meetings.push_back(row_for(event, settings, cut_off));
    }
    view.briefs = meeting_briefs(kBriefsOnMeetingsScreen);
    view.calendar = calendar_word(calendar_authorization_status());
    view.available = calendar_usage_declared();
    view.on = meeting_prep_active();
    return view;
}

// Saves before setting the status, so a failed save does not leave the screen showing a skip that
// the settings do not hold. The key goes into the same list as finished meetings, which makes
// later passes pass over it.
Result<void> skip_meeting(const std::string& key) {
    auto saved = update_settings([&](Settings& settings) { remember_meeting_seen(settings, key); });
    if (!saved) return saved;
    set_meeting_status(key, MeetingStatus::of(MeetingStatus::Kind::Skipped));
    return {};
}

// Returns before the change is stored; the work waits on the blocking pool and so runs in a task
// of its own.
void set_meeting_prep(bool on) {
    spawn([on] { set_meeting_prep_task(on); });
}

void set_meeting_prep_task(bool on) {
    // Turning meeting prep on is the consent: there is no prompt, only whether the calendars can
    // be read now.
    bool granted = false;
    if (on) {
        auto access = wait_on_blocking_pool(
            []() -> Result<calendar::Access> { return refresh_calendar_access(); });
        granted = access && access->readable;
    }
    // Without a readable calendar the setting is stored as off, even if it was on before. The next
    // toggle therefore tries to turn it on again.
    bool stored = on && granted;
    if (auto saved = store_meeting_prep(stored); !saved)
        log_warn(kMeetingsTarget, "could not save meeting prep: {}", saved.error_text());
    refresh_tray_menu();

    const UiTexts& texts = ui_texts();
    if (on && granted)
        show_alert(std::string(texts.meeting_prep_on), std::string(texts.meeting_prep_explained),
                   std::nullopt);
    else if (on)
        show_alert(std::string(texts.calendar_unreadable),
                   std::string(texts.calendar_permission_hint), std::nullopt);

    // Creates the folder early; a failure is only logged because writing a brief creates it again.
    if (!stored) return;
    if (auto folder = meeting_briefs_folder()) {
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
        if (error)
            log_warn(kMeetingsTarget, "could not create the meeting briefs folder: {}",
                     error.message());
    }
}

void toggle_meeting_prep() {
    set_meeting_prep(!load_settings().meeting_prep);
}

// Gives the newest briefs first. A folder that is missing or cannot be opened gives an empty list,
// not an error.
std::vector<MeetingBrief> list_meeting_briefs(const std::filesystem::path& folder,
                                              std::size_t limit) {
    std::vector<MeetingBrief> briefs;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return briefs;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().string();
        // Word puts owner files named "~$..." beside open documents, with the same extension.
        if (!ends_with_docx(name) || name.starts_with('~')) continue;
        // A folder named like a brief could never be opened, so it is not listed either.
        struct stat info {};
        // stat follows links, so a link to a regular file is listed. A file that vanished since
        // the folder was read is left out.
        if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,345.
        std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1'000'000;
        briefs.push_back({std::move(name), ms});
    }
    // Sorted before the cut, so the limit drops the oldest; files with equal times keep the
    // folder's order.
    std::stable_sort(briefs.begin(), briefs.end(),
                     [](const auto& a, const auto& b) { return a.modified > b.modified; });
    if (briefs.size() > limit) briefs.resize(limit);
    return briefs;
}

std::vector<MeetingBrief> meeting_briefs(std::size_t limit) {
    auto folder = meeting_briefs_folder();
    return folder ? list_meeting_briefs(*folder, limit) : std::vector<MeetingBrief>{};
}

Result<void> open_meeting_brief(const std::string& name) {
    auto folder = meeting_briefs_folder();
    if (!folder) return fail(kNoBriefsFolder);
    // The name must be a single path component, so that joining it to the folder cannot lead
    // elsewhere: "../x.docx" is refused. The file system is asked only after this test has passed.
    bool plain = !name.empty() && name != "." && name != ".." &&
                 name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                 ends_with_docx(name);
    std::error_code error;
    std::filesystem::path path = *folder / name;
    if (!plain || !std::filesystem::is_regular_file(path, error)) return fail(kNotAMeetingBrief);
    if (auto opened = opener::open_file(path.string()); !opened)
        return fail(fmt::format("could not open the brief: {}", opened.error_text()));
    return {};
}

}  // namespace quov
