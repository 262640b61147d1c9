/*
 * Answers waits by moving a stored time forward under one mutex, without blocking for the time
 * asked.
 */
#include "support/virtual_time.h"

namespace quov::testing_support {

Clock::time_point JumpClock::now() {
    std::lock_guard guard(lock_);
    return now_;
}

void JumpClock::sleep_until(time_point when) {
    std::lock_guard guard(lock_);
    // A deadline already past leaves the time alone but still counts as a sleep.
    if (when > now_) now_ = when;
    ++sleeps_;
}

std::size_t JumpClock::sleeps() const {
    std::lock_guard guard(lock_);
    return sleeps_;
}

}  // namespace quov::testing_support
