// A fourth entry of the shell module: the calendar service read with libecal, which is loaded
// only with the module so that the reader child never maps it. The module exports
// `quov_shell_calendar_entry`, which answers the table for the version asked for (or null).
#pragma once

#include "platform/shell_module.h"

#include <stdint.h>

extern "C" {

#define QUOV_CALENDAR_VERSION 1

struct QuovCalendarOccurrence {
    const char* uid;
    int64_t start;
    int all_day;
    const char* const* attendees;
    int attendee_count;
    const char* organizer;  // null when there is none
    const char* const* own_addresses;
    int own_count;
};

typedef void (*QuovOccurrenceFn)(void* context, const QuovCalendarOccurrence* occurrence);

struct QuovCalendarTable {
    int version;
    // Blocking, off the main thread. Sets both flags; never fails.
    void (*probe)(int* service, int* readable);
    // Blocking, off the main thread: 0 after calling `each` for every occurrence, or -1 with the
    // error text.
    int (*read)(int64_t from, int64_t until, QuovOccurrenceFn each, void* context,
                QuovShellError* error);
};

typedef const QuovCalendarTable* (*QuovCalendarEntryFn)(int version);

#define QUOV_CALENDAR_ENTRY "quov_shell_calendar_entry"

}  // extern "C"
