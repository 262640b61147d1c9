/*
 * Keeps the answer of the last calendar probe and turns calendar occurrences into timed events and
 * outside mail domains. State readers take the kept answer at once and at most start a probe on
 * the blocking pool, while calendar_events probes on its own thread when that answer is old. One
 * mutex guards the answer, the callbacks waiting for the first probe and the reset count. Probes,
 * callbacks and the tray and script calls run with the mutex released, because code they reach may
 * take it again.
 */
#include "online/calendar.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "platform/web.h"
#include "shell/tray.h"
#include "shell/windows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace quov {
namespace {

constexpr std::string_view kCalendarTarget = "quov_desktop::meetings::calendar";
constexpr std::string_view kMailto = "mailto:";
// Events that began less than half a minute ago still count as starting now.
constexpr std::int64_t kLookBackSeconds = 30;
// How long a probe's answer serves before the next one is started.
constexpr std::chrono::seconds kAccessKeptFor{30};
// How long a screen's first state waits for the first probe: the service answers in well under a
// second when it is there, and the screen reads nothing else until its state has come.
constexpr std::chrono::seconds kFirstProbeWaitedFor{2};
// Each part is tested before the call, so a page without quovShell or refreshState does nothing
// instead of raising a script error.
constexpr char kReadStateAgain[] =
    "window.quovShell && window.quovShell.refreshState && window.quovShell.refreshState()";

constexpr std::array<std::string_view, 18> kPublicMailDomains = {
    "gmail.com", "googlemail.com", "outlook.com", "hotmail.com", "live.com",  "msn.com",
    "yahoo.com", "icloud.com",     "me.com",      "aol.com",     "proton.me", "protonmail.com",
    "qq.com",    "163.com",        "126.com",     "sina.com",    "yeah.net",  "foxmail.com"};

// One record for the process, read and changed under `lock`. `settled` turns true once, by a probe
// or by the timeout, and only a reset turns it back; until then callbacks gather in `waiting`.
struct KeptAccess {
    std::mutex lock;
    std::optional<calendar::Access> access;
    Clock::time_point probed_at{};
    std::atomic<bool> probing{false};
    std::condition_variable probe_ended;
    bool settled = false;  // the first probe has ended, or the wait for it ran out
    std::vector<std::function<void()>> waiting;  // for the first probe to end
    std::uint64_t era = 0;                       // one more at each reset_calendar_access
};

KeptAccess& kept() {
    static KeptAccess k;
    return k;
}

// No answer at all counts as stale. An answer exactly 30 s old is stale too.
bool is_stale(KeptAccess& k) {
    return !k.access || clock().now() - k.probed_at >= kAccessKeptFor;
}

// Under the lock.
void start_probe_if_stale(KeptAccess& k) {
    // The order of the two tests matters: exchange marks a probe as running, so it may happen only
    // when one will really start. If it ran for a fresh answer, nothing would clear the flag. When
    // it returns true a probe is already under way and no second one is started.
    if (is_stale(k) && !k.probing.exchange(true)) {
        spawn_blocking([] {
            refresh_calendar_access();
            KeptAccess& ended = kept();
            std::lock_guard guard(ended.lock);
            // Cleared and announced under the lock, so reset_calendar_access cannot miss the
            // wake-up between testing the flag and going to sleep.
            ended.probing = false;
            ended.probe_ended.notify_all();
        });
    }
}

// Answers with what is kept at the call, even if that is past its 30 s; the probe started here can
// store its result only after this guard is gone, so it serves later calls.
calendar::Access kept_access_refreshing() {
    KeptAccess& k = kept();
    std::lock_guard guard(k.lock);
    start_probe_if_stale(k);
    return k.access.value_or(calendar::Access{});
}

// From now on nothing waits for the first probe; answers what waited, to be handed to the main
// thread (hand_over) once the lock is let go.
std::vector<std::function<void()>> settle(KeptAccess& k) {
    k.settled = true;
    std::vector<std::function<void()>> waiting;
    waiting.swap(k.waiting);
    return waiting;
}

void hand_over(std::vector<std::function<void()>> waiting) {
    for (auto& then : waiting) web::run_on_main(std::move(then));
}

// Changes A to Z only and ignores the locale, so the bytes of non-ASCII UTF-8 characters stay as
// they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string without_mailto(std::string address) {
    if (address.size() > kMailto.size() - 1 && address.starts_with(kMailto))
        address.erase(0, kMailto.size());
    return address;
}

// The user's own addresses are compared without case and without any "mailto:" prefix.
std::string comparable_address(std::string_view address) {
    // Lower-casing comes before the prefix test, so "MAILTO:" is removed as well.
    std::string lower = ascii_lower(trim_white(address));
    if (lower.starts_with(kMailto)) lower.erase(0, kMailto.size());
    return lower;
}

// Integer division cuts towards zero, so half a minute is added to the magnitude and the sign put
// back after. 90,000 ms gives 120,000 / 60,000 = 2; -29,999 ms gives 0, and -30,000 ms gives -1.
std::int64_t rounded_minutes(std::int64_t milliseconds) {
    std::int64_t magnitude = (std::abs(milliseconds) + 30'000) / 60'000;
    return milliseconds < 0 ? -magnitude : magnitude;
}

// localtime_r fills a local struct, so calls from several threads do not share a buffer. strftime
// returns 0 when the text does not fit in 32 bytes, which also gives an empty string.
std::string local_format(std::int64_t seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    std::array<char, 32> out{};
    std::size_t n = std::strftime(out.data(), out.size(), format, &local);
    return std::string(out.data(), n);
}

CalendarEvent event_from(const calendar::Occurrence& occurrence, std::int64_t minutes) {
    std::vector<std::string> own;
    for (const std::string& a : occurrence.own_addresses) own.push_back(comparable_address(a));
    std::vector<std::string> participants = occurrence.attendees;
    // The organizer is checked like any attendee. One who is in both lists can appear twice in
    // `emails`; outside_domains later reduces repeats to one domain.
    if (occurrence.organizer) participants.push_back(*occurrence.organizer);

    CalendarEvent event;
    for (const std::string& participant : participants) {
        std::string address = without_mailto(participant);
        bool is_user = std::find(own.begin(), own.end(), comparable_address(address)) != own.end();
        // The user's own address supplies the domain and is left out of `emails`. With several own
        // addresses among the participants the last one decides; with none, own_domain stays
        // empty. Other entries without "@" are dropped.
        if (is_user)
            event.own_domain = email_domain(address);
        else if (address.find('@') != std::string::npos)
            event.emails.push_back(std::move(address));
    }
    event.minutes_until = minutes;
    event.starts_at = occurrence.start;
    event.time = local_clock_time(occurrence.start);
    // The start is part of the key so that occurrences of a series sharing one uid stay distinct.
    event.key = occurrence.uid + "@" + std::to_string(occurrence.start);
    return event;
}

}  // namespace

calendar::Access refresh_calendar_access() {
    // Probed before the lock is taken, so readers of the kept answer do not wait for the calendar
    // service.
    calendar::Access access = calendar::probe_access();
    bool offer_changed = false;
    std::vector<std::function<void()>> waited;
    {
        KeptAccess& k = kept();
        std::lock_guard guard(k.lock);
        // Must be compared before the new answer replaces the old one. With nothing kept yet the
        // default stands in, matching what the readers were told until now.
        offer_changed = k.access.value_or(calendar::Access{}).service != access.service;
        k.access = access;
        k.probed_at = clock().now();
        waited = settle(k);
    }
    hand_over(std::move(waited));
    // The status-bar menu and the screens offer meeting prep only while the calendar service is
    // there. The first probe ends while the first screen loads, which has read it as missing.
    if (offer_changed) {
        refresh_tray_menu();
        (void)web::run_script(std::string(kMainWindow), kReadStateAgain);
    }
    return access;
}

// The lock covers only the age test. It has to be free before the probe, since
// refresh_calendar_access takes the same mutex, which is not recursive.
void refresh_calendar_access_if_stale() {
    bool stale = false;
    {
        KeptAccess& k = kept();
        std::lock_guard guard(k.lock);
        stale = is_stale(k);
    }
    if (stale) refresh_calendar_access();
}

void refresh_calendar_access_from_task() {
    auto refreshed = wait_on_blocking_pool([]() -> Result<void> {
        refresh_calendar_access_if_stale();
        return {};
    });
    // A failure is only logged; the task goes on with whatever answer is kept.
    if (!refreshed)
        log_warn(kCalendarTarget, "could not check the calendar: {}", refreshed.error_text());
}

void after_first_calendar_probe(std::function<void()> then) {
    {
        KeptAccess& k = kept();
        std::lock_guard guard(k.lock);
        if (!k.settled) {
            k.waiting.push_back(std::move(then));
            start_probe_if_stale(k);
            // Only the first callback starts the timer; later ones join the list and are released
            // together with it. So the 2 s count from the first caller, and one arriving 1.5 s
            // later waits at most about 0.5 s.
            if (k.waiting.size() == 1) {
                // Real time: this wait is the user's, whatever clock the loops run on.
                spawn_blocking([era = k.era] {
                    real_clock().sleep_until(real_clock().now() + kFirstProbeWaitedFor);
                    std::vector<std::function<void()>> waited;
                    {
                        KeptAccess& later = kept();
                        std::lock_guard guard(later.lock);
                        // A reset since this timer began has raised the era, so its end must not
                        // settle callbacks registered afterwards.
                        if (later.era != era) return;
                        waited = settle(later);
                    }
                    hand_over(std::move(waited));
                });
            }
            return;
        }
    }
    // Reached with the lock released and on the caller's own thread, so `then` may itself ask for
    // the calendar state.
    then();
}

void reset_calendar_access() {
    KeptAccess& k = kept();
    // A unique_lock is needed because the wait lets the mutex go, which the running probe needs in
    // order to finish.
    std::unique_lock guard(k.lock);
    // A probe still running would answer into the state after the reset.
    k.probe_ended.wait(guard, [&] { return !k.probing.load(); });
    k.access.reset();
    k.probed_at = {};
    k.settled = false;
    // Callbacks still waiting are dropped without being run.
    k.waiting.clear();
    ++k.era;
}

bool calendar_usage_declared() {
    return kept_access_refreshing().service;
}

int calendar_authorization_status() {
    return kept_access_refreshing().readable ? kCalendarFullAccess : kCalendarDenied;
}

Result<std::vector<CalendarEvent>> calendar_events(std::int64_t minutes) {
    // Comes first so that the permission test below judges a recent answer instead of one that may
    // be long out of date.
    refresh_calendar_access_if_stale();
    if (calendar_authorization_status() != kCalendarFullAccess) return fail(kCalendarNotAllowed);
    auto now = std::chrono::system_clock::now();
    std::int64_t now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // With minutes = 120 the window runs from 30 s before now to 7,200 s after it.
    auto occurrences =
        calendar::read_occurrences(now_seconds - kLookBackSeconds, now_seconds + minutes * 60);
    if (!occurrences) {
        log_warn(kCalendarTarget, "could not read the calendars: {}", occurrences.error_text());
        return occurrences.error();
    }
    return events_from_occurrences(*occurrences, now);
}

std::vector<CalendarEvent> events_from_occurrences(
    const std::vector<calendar::Occurrence>& occurrences,
    std::chrono::system_clock::time_point now) {
    std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::vector<CalendarEvent> events;
    for (const calendar::Occurrence& occurrence : occurrences) {
        if (occurrence.all_day) continue;
        std::int64_t minutes = rounded_minutes(occurrence.start * 1000 - now_ms);
        // Drops what rounds to a past minute: a start 29 s ago rounds to 0 and stays, one 40 s ago
        // rounds to -1 and goes.
        if (minutes < 0) continue;
        events.push_back(event_from(occurrence, minutes));
    }
    // Sorted by the rounded minute; events with the same value, such as starts 95 s and 100 s
    // ahead (both 2), keep the service's order.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.minutes_until < b.minutes_until;
    });
    return events;
}

std::optional<std::string> email_domain(std::string_view address) {
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    // Trimmed before the brackets are removed, so a space after ">" does not hide it: "Firm.Test>
    // " becomes "firm.test".
    std::string_view rest = trim_white(address.substr(at + 1));
    while (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return ascii_lower(rest);
}

// Matches whole names exactly, so the domain must already be in lower case, as email_domain
// returns it.
bool is_public_mail_domain(std::string_view domain) {
    return std::find(kPublicMailDomains.begin(), kPublicMailDomains.end(), domain) !=
           kPublicMailDomains.end();
}

std::vector<std::string> outside_domains(const CalendarEvent& event) {
    std::vector<std::string> domains;
    for (const std::string& address : event.emails) {
        std::optional<std::string> domain = email_domain(address);
        // When own_domain is empty the last test never matches, so colleagues' domains then count
        // as outside ones.
        if (!domain || is_public_mail_domain(*domain) || domain == event.own_domain) continue;
        if (std::find(domains.begin(), domains.end(), *domain) != domains.end()) continue;
        domains.push_back(std::move(*domain));
    }
    return domains;
}

std::string local_clock_time(std::int64_t seconds) {
    return local_format(seconds, "%H:%M");
}

std::string local_date(std::int64_t seconds) {
    return local_format(seconds, "%Y-%m-%d");
}

}  // namespace quov
