#include "base/tasks.h"

#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <thread>

namespace quov {

namespace {

constexpr std::string_view log_target = "quov_desktop::tasks";
constexpr auto idle_retirement = std::chrono::seconds(10);

// A pool that starts a thread whenever a job finds none idle, up to `most`, and lets threads
// above `least` go after a while without work. Waiting jobs (a calendar request, a download)
// never starve the others this way.
struct Pool {
    Pool(const char* n, std::size_t l, std::size_t m) : name(n), least(l), most(m) {}
    const char* name;
    std::size_t least;
    std::size_t most;
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
};

void run_job(Pool& pool, std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        log_error(log_target, "a job of the {} pool failed: {}", pool.name, e.what());
    } catch (...) {
        log_error(log_target, "a job of the {} pool failed", pool.name);
    }
}

void work_loop(Pool& pool) {
    std::unique_lock lock(pool.mutex);
    for (;;) {
        while (pool.queue.empty()) {
            ++pool.idle;
            // A thread the pool keeps anyway sleeps until there is work: an idle program wakes
            // no thread of its pools.
            bool woke = true;
            if (pool.threads > pool.least)
                woke = pool.work.wait_for(lock, idle_retirement,
                                          [&] { return !pool.queue.empty(); });
            else
                pool.work.wait(lock, [&] { return !pool.queue.empty(); });
            --pool.idle;
            if (!woke && pool.threads > pool.least) {
                --pool.threads;
                return;
            }
        }
        auto job = std::move(pool.queue.front());
        pool.queue.pop_front();
        lock.unlock();
        run_job(pool, job);
        job = nullptr;
        lock.lock();
    }
}

void submit(Pool& pool, std::function<void()> job) {
    std::lock_guard lock(pool.mutex);
    pool.queue.push_back(std::move(job));
    if (pool.queue.size() > pool.idle && pool.threads < pool.most) {
        ++pool.threads;
        std::thread([&pool] { work_loop(pool); }).detach();
    }
    pool.work.notify_one();
}

// Never destroyed: detached threads may still hold them at exit.
Pool& worker_pool() {
    static Pool* pool =
        new Pool("worker", std::max<std::size_t>(2, std::thread::hardware_concurrency()), 512);
    return *pool;
}

Pool& blocking_pool() {
    static Pool* pool = new Pool("blocking", 0, 512);
    return *pool;
}

class RealClock : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point when) override { std::this_thread::sleep_until(when); }
    void sleep_until_woken(time_point when, const std::atomic<bool>& woken) override {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, when, [&] { return woken.load(); });
    }
    void wake_sleepers() override {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

std::atomic<Clock*> current_clock{nullptr};

}  // namespace

Clock::time_point ManualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleep_until(time_point when) {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= when; });
    --sleepers_;
    changed_.notify_all();
}

void ManualClock::sleep_until_woken(time_point when, const std::atomic<bool>& woken) {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= when || woken.load(); });
    --sleepers_;
    changed_.notify_all();
}

void ManualClock::wake_sleepers() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void ManualClock::advance(duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return sleepers_ >= n; });
}

// Never destroyed, as the pools: a detached thread may wake from its sleep while the program
// exits and read the time again.
Clock& real_clock() {
    static Clock* clock = new RealClock;
    return *clock;
}

Clock& clock() {
    Clock* c = current_clock.load();
    return c ? *c : real_clock();
}

void set_clock(Clock* c) {
    current_clock.store(c);
}

void sleep_for(Clock::duration d) {
    Clock& c = clock();
    c.sleep_until(c.now() + d);
}

void spawn(std::function<void()> job) {
    submit(worker_pool(), std::move(job));
}

void spawn_blocking(std::function<void()> job) {
    submit(blocking_pool(), std::move(job));
}

}  // namespace quov
