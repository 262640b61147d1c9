// The program's side of the shell module's calendar entry: marshals calendar.h to the C table.
#include "platform/calendar.h"
#include "platform/shell_calendar.h"

#include <mutex>

namespace quov::calendar {
namespace {

constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// Once found, the table is kept for every later call. A null, whether the symbol is missing or the
// entry returns none for this version, is not remembered, so the next call looks again. The lock
// covers the lookup and the shared pointer.
const QuovCalendarTable* calendar_table() {
    static std::mutex lock;
    static const QuovCalendarTable* table = nullptr;
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovCalendarEntryFn>(loaded_shell_symbol(QUOV_CALENDAR_ENTRY));
    table = entry ? entry(QUOV_CALENDAR_VERSION) : nullptr;
    return table;
}

// Null items are skipped, so the result can be shorter than `count`: "a", null, "b" with 3 gives
// two strings. A count of 0 never touches `list`.
std::vector<std::string> texts(const char* const* list, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        if (list[i]) out.emplace_back(list[i]);
    return out;
}

// Runs once per occurrence during `table->read`, with the list of read_occurrences as context.
// Text is copied into own strings; a null uid becomes "".
void collect(void* context, const QuovCalendarOccurrence* raw) {
    auto* list = static_cast<std::vector<Occurrence>*>(context);
    Occurrence occurrence;
    occurrence.uid = raw->uid ? raw->uid : "";
    occurrence.start = raw->start;
    occurrence.all_day = raw->all_day != 0;
    occurrence.attendees = texts(raw->attendees, raw->attendee_count);
    if (raw->organizer) occurrence.organizer = raw->organizer;
    occurrence.own_addresses = texts(raw->own_addresses, raw->own_count);
    list->push_back(std::move(occurrence));
}

}  // namespace

Access probe_access() {
    const QuovCalendarTable* table = calendar_table();
    if (!table) return {};
    int service = 0;
    int readable = 0;
    table->probe(&service, &readable);
    // Readable counts only with a service: 0 and 1 give false, false.
    return {service != 0, service != 0 && readable != 0};
}

Result<std::vector<Occurrence>> read_occurrences(std::int64_t from, std::int64_t until) {
    const QuovCalendarTable* table = calendar_table();
    if (!table) return fail(kNotLoaded);
    std::vector<Occurrence> list;
    QuovShellError error{};
    // Only a negative result fails; occurrences collected before it are then discarded.
    if (table->read(from, until, collect, &list, &error) < 0) return fail(error.text);
    return list;
}

}  // namespace quov::calendar
