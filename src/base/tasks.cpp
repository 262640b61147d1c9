#include "base/tasks.h"

#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <list>
#include <set>
#include <thread>
#include <vector>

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
                woke =
                    pool.work.wait_for(lock, idle_retirement, [&] { return !pool.queue.empty(); });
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

// Never destroyed: see process_end.h.
Pool& worker_pool() {
    static Pool* pool =
        new Pool("worker", std::max<std::size_t>(2, std::thread::hardware_concurrency()), 512);
    return *pool;
}

// Never destroyed: see process_end.h.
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

// A number for the calling thread that, unlike its std::thread::id, no later thread takes.
std::uint64_t this_thread_number() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next++;
    return number;
}

}  // namespace

// Each sleep is listed while it lasts, so that a test can tell a thread that slept again from
// one still at what it woke for.
struct ManualClock::State {
    struct Sleep {
        std::uint64_t thread;  // this_thread_number() of the sleeper
        std::uint64_t number;  // sleeps begun on the clock before, this one included
        time_point when;
        const std::atomic<bool>* woken;  // none: it wakes only at `when`
        bool asleep(time_point now) const { return now < when && !(woken && woken->load()); }
    };

    std::mutex mutex;
    std::condition_variable changed;
    time_point now{};
    std::uint64_t sleeps = 0;
    std::list<Sleep> sleeping;
    std::set<std::uint64_t> ended;  // threads that slept here and have ended since

    // The thread tells the clock when it ends, which then counts it as settled for good. The
    // clock may be gone by then: it is held weakly.
    static void note_sleeper(const std::shared_ptr<State>& state) {
        struct SleptOn {
            std::uint64_t thread = this_thread_number();
            std::vector<std::weak_ptr<State>> clocks;
            ~SleptOn() {
                for (auto& held : clocks) {
                    auto clock = held.lock();
                    if (!clock) continue;
                    std::lock_guard lock(clock->mutex);
                    clock->ended.insert(thread);
                    clock->changed.notify_all();
                }
            }
        };
        thread_local SleptOn slept_on;
        for (auto& held : slept_on.clocks)
            if (!held.owner_before(state) && !state.owner_before(held)) return;
        slept_on.clocks.emplace_back(state);
    }

    bool settled(const std::vector<std::uint64_t>& threads, std::uint64_t after) const {
        return std::all_of(threads.begin(), threads.end(), [&](std::uint64_t thread) {
            return ended.count(thread) > 0 ||
                   std::any_of(sleeping.begin(), sleeping.end(), [&](const Sleep& s) {
                       return s.thread == thread && s.number > after && s.asleep(now);
                   });
        });
    }
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}

Clock::time_point ManualClock::now() {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

void ManualClock::sleep(time_point when, const std::atomic<bool>* woken) {
    State::note_sleeper(state_);
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    auto me = s.sleeping.insert(s.sleeping.end(), {this_thread_number(), ++s.sleeps, when, woken});
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !me->asleep(s.now); });
    s.sleeping.erase(me);
    s.changed.notify_all();
}

void ManualClock::sleep_until(time_point when) {
    sleep(when, nullptr);
}

void ManualClock::sleep_until_woken(time_point when, const std::atomic<bool>& woken) {
    sleep(when, &woken);
}

void ManualClock::wake_sleepers() {
    std::lock_guard lock(state_->mutex);
    state_->changed.notify_all();
}

void ManualClock::advance(duration by) {
    std::lock_guard lock(state_->mutex);
    state_->now += by;
    state_->changed.notify_all();
}

bool ManualClock::advance_and_settle(duration by, std::chrono::milliseconds patience) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.now += by;
    std::vector<std::uint64_t> woke;
    for (const auto& sleep : s.sleeping)
        if (!sleep.asleep(s.now)) woke.push_back(sleep.thread);
    const std::uint64_t after = s.sleeps;
    s.changed.notify_all();
    return s.changed.wait_for(lock, patience, [&] { return s.settled(woke, after); });
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds patience) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, patience, [&] {
        return static_cast<std::size_t>(std::count_if(
                   s.sleeping.begin(), s.sleeping.end(),
                   [&](const State::Sleep& sleep) { return sleep.asleep(s.now); })) >= n;
    });
}

// Never destroyed: see process_end.h.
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
