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

// A number for each task that, unlike a std::thread::id, no later task takes: a thread outside
// the pools, or one job of a pool.
std::uint64_t next_task_number() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

thread_local std::uint64_t current_job = 0;  // none outside a job of a pool

std::uint64_t this_task_number() {
    thread_local const std::uint64_t thread = next_task_number();
    return current_job ? current_job : thread;
}

// The lock and signal of a ManualClock, and the tasks that slept on it and have ended since: the
// clock counts those as settled for good.
struct ClockWaits {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::uint64_t> ended;
};

// The clocks the running task slept on, each told when it ends. A clock may be gone by then: they
// are held weakly.
struct SleptOn {
    std::uint64_t task = 0;
    std::vector<std::weak_ptr<ClockWaits>> clocks;

    void note(const std::shared_ptr<ClockWaits>& clock) {
        task = this_task_number();
        for (auto& held : clocks)
            if (!held.owner_before(clock) && !clock.owner_before(held)) return;
        clocks.emplace_back(clock);
    }
    void ended() {
        for (auto& held : clocks) {
            auto clock = held.lock();
            if (!clock) continue;
            std::lock_guard lock(clock->mutex);
            clock->ended.insert(task);
            clock->changed.notify_all();
        }
        clocks.clear();
    }
    ~SleptOn() { ended(); }
};

SleptOn& slept_on() {
    thread_local SleptOn slept;
    return slept;
}

// The pools' jobs not yet ended, kept once a ManualClock has been made (never in the program):
// an advance waits for those given to the pools after it.
struct JobLedger {
    std::atomic<bool> keeping{false};
    std::mutex mutex;
    std::set<std::uint64_t> unended;
    std::vector<std::weak_ptr<ClockWaits>> clocks;  // told whenever a job ends
};

// Never destroyed: see process_end.h.
JobLedger& job_ledger() {
    static JobLedger* ledger = new JobLedger;
    return *ledger;
}

// Whether the job is kept in the ledger until it ends.
bool ledger_job(std::uint64_t number) {
    JobLedger& ledger = job_ledger();
    if (!ledger.keeping.load()) return false;
    std::lock_guard lock(ledger.mutex);
    ledger.unended.insert(number);
    return true;
}

void ledger_job_ended(std::uint64_t number) {
    JobLedger& ledger = job_ledger();
    std::vector<std::weak_ptr<ClockWaits>> clocks;
    {
        std::lock_guard lock(ledger.mutex);
        ledger.unended.erase(number);
        std::erase_if(ledger.clocks, [](const auto& held) { return held.expired(); });
        clocks = ledger.clocks;
    }
    for (auto& held : clocks) {
        auto clock = held.lock();
        if (!clock) continue;
        std::lock_guard lock(clock->mutex);
        clock->changed.notify_all();
    }
}

struct Job {
    std::uint64_t number;  // its task number
    bool ledgered;
    std::function<void()> run;
};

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
    std::deque<Job> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
};

// The job is a task of its own: the clocks it slept on learn of its end when it returns, as they
// would of a thread's. A pool's thread sleeps on no clock between its jobs.
void run_job(Pool& pool, Job& job) {
    current_job = job.number;
    try {
        job.run();
    } catch (const std::exception& e) {
        log_error(log_target, "a job of the {} pool failed: {}", pool.name, e.what());
    } catch (...) {
        log_error(log_target, "a job of the {} pool failed", pool.name);
    }
    job.run = nullptr;
    slept_on().ended();
    current_job = 0;
    if (job.ledgered) ledger_job_ended(job.number);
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
        lock.lock();
    }
}

void submit(Pool& pool, std::function<void()> run) {
    const std::uint64_t number = next_task_number();
    const bool ledgered = ledger_job(number);
    std::lock_guard lock(pool.mutex);
    pool.queue.push_back({number, ledgered, std::move(run)});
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

}  // namespace

// Each sleep is listed while it lasts, so that a test can tell a task that slept again from one
// still at what it woke for.
struct ManualClock::State : ClockWaits {
    struct Sleep {
        std::uint64_t task;    // this_task_number() of the sleeper
        std::uint64_t number;  // sleeps begun on the clock before, this one included
        time_point when;
        const std::atomic<bool>* woken;  // none: it wakes only at `when`
        bool asleep(time_point now) const { return now < when && !(woken && woken->load()); }
    };

    time_point now{};
    std::uint64_t sleeps = 0;
    std::list<Sleep> sleeping;

    bool asleep_again(std::uint64_t task, std::uint64_t after) const {
        return std::any_of(sleeping.begin(), sleeping.end(), [&](const Sleep& s) {
            return s.task == task && s.number > after && s.asleep(now);
        });
    }

    // Every task the advance woke has slept again or ended, and so has every job given to the
    // pools since (numbered above `jobs_before`). Called with `mutex` held.
    bool settled(const std::vector<std::uint64_t>& woke, std::uint64_t after,
                 std::uint64_t jobs_before) const {
        const bool woken_settled = std::all_of(woke.begin(), woke.end(), [&](std::uint64_t task) {
            return ended.count(task) > 0 || asleep_again(task, after);
        });
        if (!woken_settled) return false;
        JobLedger& ledger = job_ledger();
        std::lock_guard lock(ledger.mutex);
        return std::all_of(ledger.unended.upper_bound(jobs_before), ledger.unended.end(),
                           [&](std::uint64_t job) { return asleep_again(job, after); });
    }
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {
    JobLedger& ledger = job_ledger();
    std::lock_guard lock(ledger.mutex);
    ledger.keeping = true;
    ledger.clocks.emplace_back(state_);
}

Clock::time_point ManualClock::now() {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

void ManualClock::sleep(time_point when, const std::atomic<bool>* woken) {
    slept_on().note(state_);
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    auto me = s.sleeping.insert(s.sleeping.end(), {this_task_number(), ++s.sleeps, when, woken});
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
        if (!sleep.asleep(s.now)) woke.push_back(sleep.task);
    const std::uint64_t after = s.sleeps;
    // A job given to a pool from here on has a higher number than any task before.
    const std::uint64_t jobs_before = next_task_number();
    s.changed.notify_all();
    return s.changed.wait_for(lock, patience, [&] { return s.settled(woke, after, jobs_before); });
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
