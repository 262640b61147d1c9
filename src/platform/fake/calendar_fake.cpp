/*
 * Stands in for the calendar service with answers held in memory. A test presets access,
 * occurrences or a failure through fake_calendar, the code under test calls the calendar
 * functions, and the test then looks at the recorded spans and probe count. Both sides share one
 * State behind one mutex and get copies of it.
 */
#include "platform/fake/calendar_fake.h"

#include <mutex>

namespace quov {
namespace {

struct State {
    calendar::Access access;
    std::vector<calendar::Occurrence> occurrences;
    std::optional<std::string> failure;
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    std::size_t probes = 0;
};

std::mutex lock;
State& state() {
    static State s;
    return s;
}

}  // namespace

namespace calendar {

Access probe_access() {
    std::lock_guard guard(lock);
    ++state().probes;
    return state().access;
}

Result<std::vector<Occurrence>> read_occurrences(std::int64_t from, std::int64_t until) {
    std::lock_guard guard(lock);
    // Recorded before the failure check, so a read that is made to fail still appears in reads().
    state().reads.emplace_back(from, until);
    if (state().failure) return fail(*state().failure);
    std::vector<Occurrence> within;
    // The end is exclusive: with until at 200, a start of 199 is kept and 200 is left out.
    for (const Occurrence& o : state().occurrences)
        if (o.start < until) within.push_back(o);
    return within;
}

}  // namespace calendar

namespace fake_calendar {

void set_access(calendar::Access access) {
    std::lock_guard guard(lock);
    state().access = access;
}

void set_occurrences(std::vector<calendar::Occurrence> occurrences) {
    std::lock_guard guard(lock);
    state().occurrences = std::move(occurrences);
}

void fail_reads_with(std::optional<std::string> error) {
    std::lock_guard guard(lock);
    state().failure = std::move(error);
}

std::vector<std::pair<std::int64_t, std::int64_t>> reads() {
    std::lock_guard guard(lock);
    return state().reads;
}

std::size_t probes() {
    std::lock_guard guard(lock);
    return state().probes;
}

void reset() {
    std::lock_guard guard(lock);
    state() = State{};
}

}  // namespace fake_calendar
}  // namespace quov
