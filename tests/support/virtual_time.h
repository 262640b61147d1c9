// Virtual time for tests of code that waits through `clock()`: every wait passes at once, or time
// stands still until the test moves it.
#pragma once

#include "base/tasks.h"

#include <cstddef>
#include <mutex>

namespace quov::testing_support {

// Waits pass at once: each sleep moves the time to its end and is noted.
class JumpClock : public Clock {
public:
    time_point now() override;
    void sleep_until(time_point when) override;
    std::size_t sleeps() const;

private:
    mutable std::mutex lock_;
    time_point now_{};
    std::size_t sleeps_ = 0;
};

// Installs a JumpClock for one scope.
class VirtualTime {
public:
    VirtualTime() { set_clock(&clock_); }
    ~VirtualTime() { set_clock(nullptr); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
    JumpClock& clock() { return clock_; }

private:
    JumpClock clock_;
};

// Installs a ManualClock for one scope.
class ManualTime {
public:
    ManualTime() { set_clock(&clock_); }
    ~ManualTime() { set_clock(nullptr); }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;
    ManualClock& clock() { return clock_; }

private:
    ManualClock clock_;
};

}  // namespace quov::testing_support
