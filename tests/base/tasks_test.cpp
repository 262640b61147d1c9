// The pools and the clock: jobs run off the caller's thread, the blocking pool grows while its
// threads are held, and a loop can be driven in virtual time.
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace quov {
namespace {

using namespace std::chrono_literals;

TEST(Tasks, SpawnRunsOnAnotherThreadAndBlockingResultsCanBeAwaited) {
    std::promise<std::thread::id> ran;
    spawn([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());

    auto answer = spawn_blocking_for([] { return 6 * 7; });
    EXPECT_EQ(answer.get(), 42);
}

TEST(Tasks, BlockingPoolGrowsWhileAllItsThreadsAreHeld) {
    // Twelve jobs that each wait for all the others can only finish if twelve threads run them.
    constexpr int jobs = 12;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::vector<std::future<bool>> done;
    for (int i = 0; i < jobs; ++i)
        done.push_back(spawn_blocking_for([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            return changed.wait_for(lock, 10s, [&] { return started == jobs; });
        }));
    for (auto& d : done) EXPECT_TRUE(d.get());
}

TEST(Tasks, WorkerJobsThatWaitOnTheBlockingPoolDoNotStall) {
    constexpr int jobs = 16;
    std::atomic<int> finished{0};
    std::promise<void> all;
    for (int i = 0; i < jobs; ++i)
        spawn([&] {
            auto r = spawn_blocking_for([] {
                std::this_thread::sleep_for(5ms);
                return 1;
            });
            if (finished.fetch_add(r.get()) + 1 == jobs) all.set_value();
        });
    EXPECT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Tasks, LoopRunsInVirtualTime) {
    ManualClock manual;
    set_clock(&manual);
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    std::promise<void> ended;
    spawn([&] {
        while (!stop) {
            sleep_for(10min);
            ++ticks;
        }
        ended.set_value();
    });
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    ASSERT_TRUE(manual.advance_and_settle(9min));
    EXPECT_EQ(ticks, 0);
    ASSERT_TRUE(manual.advance_and_settle(1min));
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(
        manual.advance_and_settle(25min));  // one sleep ends; the next starts from the new now
    EXPECT_EQ(ticks, 2);
    ASSERT_TRUE(manual.advance_and_settle(9min));
    EXPECT_EQ(ticks, 2);
    stop = true;
    manual.advance(1min);
    ended.get_future().wait();
    EXPECT_EQ(ticks, 3);
    set_clock(nullptr);
}

// A settled advance waits for every thread whose sleep it ended: one that sleeps again (either
// kind of sleep) or one that ends, not one that sleeps past the new time; and it tells one that
// does not come back.
TEST(Tasks, AnAdvanceSettlesOnceEveryThreadItWokeSleepsAgainOrEnds) {
    ManualClock manual;
    std::atomic<bool> woken{false};
    std::atomic<int> plain_passes{0};
    std::atomic<int> woken_passes{0};
    std::atomic<bool> stop{false};
    std::thread plain([&] {
        while (!stop) {
            manual.sleep_until(manual.now() + 1min);
            std::this_thread::sleep_for(20ms);  // work that takes real time
            ++plain_passes;
        }
    });
    std::thread wakeable([&] {
        while (!stop) {
            manual.sleep_until_woken(manual.now() + 1min, woken);
            std::this_thread::sleep_for(20ms);
            ++woken_passes;
        }
    });
    std::thread once([&] {
        manual.sleep_until(manual.now() + 1min);
        std::this_thread::sleep_for(20ms);
    });
    std::thread later([&] { manual.sleep_until(manual.now() + 1h); });
    ASSERT_TRUE(manual.wait_for_sleepers(4));

    ASSERT_TRUE(manual.advance_and_settle(1min));
    EXPECT_EQ(plain_passes, 1);
    EXPECT_EQ(woken_passes, 1);
    once.join();
    ASSERT_TRUE(manual.advance_and_settle(30s));
    EXPECT_EQ(plain_passes, 1);

    // A thread that waits on something else once it woke never settles the clock.
    std::promise<void> release;
    std::thread waits_elsewhere([&, go = release.get_future()]() mutable {
        manual.sleep_until(manual.now() + 1min);
        go.wait();
    });
    ASSERT_TRUE(manual.wait_for_sleepers(4));
    stop = true;
    EXPECT_FALSE(manual.advance_and_settle(1h, 200ms));
    release.set_value();
    for (auto* t : {&plain, &wakeable, &later, &waits_elsewhere}) t->join();
}

// A one-shot timer is a job of a pool that sleeps once: the advance that wakes it settles once the
// job has ended, with the work it handed to the pools on waking, however long that takes. A job
// given to a pool on waking that waits on something else never settles the clock.
TEST(Tasks, AnAdvanceSettlesOnceTheJobsItWokeAndTheirJobsHaveEnded) {
    ManualClock manual;
    set_clock(&manual);
    std::atomic<int> done{0};
    for (auto after : {1min, 2min})
        spawn([&, after] {
            sleep_for(after);
            spawn_blocking([&] {
                std::this_thread::sleep_for(20ms);  // work that takes real time
                ++done;
            });
        });
    ASSERT_TRUE(manual.wait_for_sleepers(2));
    ASSERT_TRUE(manual.advance_and_settle(1min));
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(manual.advance_and_settle(30s));
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(manual.advance_and_settle(30s));
    EXPECT_EQ(done, 2);

    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::promise<void> ended;
    spawn([&] {
        sleep_for(1min);
        spawn_blocking([&] {
            go.wait();
            ended.set_value();
        });
    });
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    EXPECT_FALSE(manual.advance_and_settle(1min, 200ms));
    release.set_value();
    ended.get_future().wait();
    set_clock(nullptr);
}

// A loop on the real clock goes on while the program exits, as the program's background loops do:
// the exit must not take the clock from under it (the sanitizers' build sees a call into an ended
// object).
TEST(Tasks, ALoopMayWakeWhileTheProgramExits) {
    // A fresh process: a forked one would have none of the pools' threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> looping{false};
            spawn([&] {
                for (;;) {
                    looping = true;
                    sleep_for(10us);
                }
            });
            while (!looping) std::this_thread::sleep_for(1ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quov
