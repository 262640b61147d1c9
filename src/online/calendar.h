// The calendar as meeting prep sees it: whether the calendar service is there and readable
// (probed off the main thread and kept for a while, so the state commands never wait), the timed
// events starting in the next N minutes with the participants' addresses, and the mail domains
// of the people from outside the user's company. Titles, notes, locations and names are never
// read (platform/calendar.h). Log target quov_desktop::meetings::calendar.
#pragma once

#include "base/result.h"
#include "platform/calendar.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr char kCalendarNotAllowed[] = "calendar not allowed";
inline constexpr std::int64_t kWeekMinutes = 10'080;
inline constexpr std::int64_t kPrepMinutes = 120;

// The permission words' numbers: only kCalendarFullAccess allows reading events.
inline constexpr int kCalendarNotAsked = 0;
inline constexpr int kCalendarRestricted = 1;
inline constexpr int kCalendarDenied = 2;
inline constexpr int kCalendarFullAccess = 3;

// One timed event as meeting prep sees it.
struct CalendarEvent {
    std::string key;                        // "{uid}@{starts_at}"
    std::string time;                       // local "%H:%M", empty when it cannot be had
    std::vector<std::string> emails;        // other participants' addresses, "mailto:" removed
    std::optional<std::string> own_domain;  // the domain of the address that is the user's
    std::int64_t minutes_until = 0;         // rounded, halves away from zero
    std::int64_t starts_at = 0;             // seconds since the Unix epoch
};

// The calendar service answers on the session bus. Never blocks: answers what the last probe
// found (false before the first) and starts a new probe when that one is old.
bool calendar_usage_declared();
// kCalendarFullAccess while the calendars can be read, else kCalendarDenied; as above.
int calendar_authorization_status();
// Probes now, on the calling thread (never the main one), and keeps the answer.
calendar::Access refresh_calendar_access();
// Probes when the kept answer is old or missing, on the calling thread (the blocking pool).
void refresh_calendar_access_if_stale();
// The same from a task of the worker pool: the probe runs on the blocking pool, waited for.
void refresh_calendar_access_from_task();
// Runs `then` once the first probe has answered: at once when it has, else on the main thread
// when it ends, or after kFirstProbeWaitedFor should it take longer (a screen that changes with
// the answer is then told again when it comes). For the state a screen draws first from.
void after_first_calendar_probe(std::function<void()> then);
// Forgets what the probes found, as before the first (for tests): a probe still running is
// waited for, and a wait for the first probe that runs out later settles nothing.
void reset_calendar_access();

// The events starting from 30 s ago to `minutes` ahead, soonest first, or kCalendarNotAllowed.
// Blocking: on the blocking pool only.
Result<std::vector<CalendarEvent>> calendar_events(std::int64_t minutes);
// How calendar_events turns the service's occurrences into events at `now`.
std::vector<CalendarEvent> events_from_occurrences(
    const std::vector<calendar::Occurrence>& occurrences,
    std::chrono::system_clock::time_point now);

// The text after the last "@", trimmed, without trailing ">", ASCII lower case; none when empty.
std::optional<std::string> email_domain(std::string_view address);
// The domains of `emails` that are not public mail services nor the user's own, first seen first.
std::vector<std::string> outside_domains(const CalendarEvent& event);
bool is_public_mail_domain(std::string_view domain);

// Local time as "%H:%M" and as "%Y-%m-%d"; empty when the conversion fails.
std::string local_clock_time(std::int64_t seconds);
std::string local_date(std::int64_t seconds);

}  // namespace quov
