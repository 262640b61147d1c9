// Threads for work that must not hold the main thread: the worker pool (async commands, periodic
// loops) and the blocking pool (SQLite, files, network), which grows while all its threads are
// held. Loops wait through `clock()`, so a test can swap in a ManualClock and run them in
// virtual time.
#pragma once

#include "base/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace quov {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_until(time_point when) = 0;
    // A sleep that another thread may cut short: it sets `woken`, then calls wake_sleepers() of
    // the clock the sleeper sleeps on. A clock that cannot be woken sleeps its whole time.
    virtual void sleep_until_woken(time_point when, const std::atomic<bool>& woken) {
        if (!woken.load()) sleep_until(when);
    }
    virtual void wake_sleepers() {}
};

// Time that stands still until a test moves it; sleepers wake when it passes their time.
class ManualClock : public Clock {
public:
    ManualClock();
    time_point now() override;
    void sleep_until(time_point when) override;
    void sleep_until_woken(time_point when, const std::atomic<bool>& woken) override;
    void wake_sleepers() override;
    void advance(duration by);
    // Moves the time, then waits (in real time, up to `patience`) until every task whose sleep
    // that ended, and every job given to the pools since, has slept on this clock again or
    // ended: what was done on waking is done, a one-shot timer's job on a pool too. A task is a
    // thread outside the pools or one job of a pool. False when one is still awake after
    // `patience` (it waits on something else, or is still at work).
    bool advance_and_settle(duration by,
                            std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Waits (in real time, up to `patience`) until `n` threads sleep on this clock, none of them
    // due or woken.
    bool wait_for_sleepers(std::size_t n,
                           std::chrono::milliseconds patience = std::chrono::seconds(10));

private:
    struct State;
    void sleep(time_point when, const std::atomic<bool>* woken);

    std::shared_ptr<State> state_;
};

Clock& real_clock();
Clock& clock();                // the clock loops and timers use
void set_clock(Clock* clock);  // nullptr restores the real one
void sleep_for(Clock::duration d);

void spawn(std::function<void()> job);
void spawn_blocking(std::function<void()> job);

// Runs `f` on the blocking pool; the future holds its result.
template <typename F>
auto spawn_blocking_for(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
}

inline constexpr char kBlockingTaskFailed[] = "a blocking task failed";

// Runs `f` (answering a Result) on the blocking pool and waits for it; a job that throws answers
// its failure's text instead.
template <typename F>
auto wait_on_blocking_pool(F f) -> std::invoke_result_t<F> {
    auto future = spawn_blocking_for(std::move(f));
    try {
        return future.get();
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail(kBlockingTaskFailed);
    }
}

}  // namespace quov
