// The program's way out: its status, the log's last records kept, and no static destructor run,
// so a background thread still using an object with static storage never meets it destroyed.
#include "base/process_end.h"

#include "base/log.h"
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace quov {
namespace {

using namespace std::chrono_literals;

// Ends the process with a report when destroyed: the way out must never get there.
struct Guarded {
    std::string text = "still in use";
    ~Guarded() {
        std::fputs("a static object was destroyed\n", stderr);
        std::abort();
    }
};

TEST(EndProcess, EndsWithItsStatusWhileAThreadStillUsesAStaticObject) {
    // A fresh process: a forked one would have none of the pools' threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static Guarded guarded;
            std::atomic<bool> using_it{false};
            spawn([&] {
                for (;;) {
                    volatile std::size_t size = guarded.text.size();
                    (void)size;
                    using_it = true;
                }
            });
            while (!using_it) std::this_thread::sleep_for(1ms);
            log_info("quov_desktop::test", "the last record before the end");
            end_process(3);
        },
        ::testing::ExitedWithCode(3), "the last record before the end");
}

}  // namespace
}  // namespace quov
