// The desktop's calendar service as meeting prep needs it: whether the service is there at all,
// whether its calendars can be read, and the occurrences that start in a span of time, recurring
// events expanded and zones resolved by the service. Of an occurrence only its identifier, start,
// all-day flag and participants' addresses are read: never a title, note, location or name.
// Both calls block (a session-bus round trip or more) and belong on the blocking pool.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quov::calendar {

struct Access {
    bool service = false;   // the calendar service answers on the session bus
    bool readable = false;  // and at least one of its calendars could be opened
};

struct Occurrence {
    std::string uid;         // empty when the event has none
    std::int64_t start = 0;  // seconds since the Unix epoch
    bool all_day = false;
    std::vector<std::string> attendees;  // each as written, e.g. "mailto:a@b.com"
    std::optional<std::string> organizer;
    // The addresses that stand for the user in this event's calendar: the calendar's own address
    // and the user's mail identities with their aliases.
    std::vector<std::string> own_addresses;
};

Access probe_access();
// Occurrences that overlap [from, until), in no particular order; an unreadable calendar is
// passed over, and the call fails only when none could be read.
Result<std::vector<Occurrence>> read_occurrences(std::int64_t from, std::int64_t until);

}  // namespace quov::calendar
