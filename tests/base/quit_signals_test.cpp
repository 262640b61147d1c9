// Quit signals: one that comes before the program can quit is kept for it, and a child keeps the
// signal's default.
#include "base/quit_signals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>

namespace quov {
namespace {

using namespace std::chrono_literals;

TEST(QuitSignals, ASignalBeforeTheQuitIsReadyQuitsOnceItIsAndChildrenKeepTheDefault) {
    // A fresh process: the handler is set for the rest of its life.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            note_quit_signals({SIGUSR1});
            ::raise(SIGUSR1);  // noted, not the end of the process
            std::promise<void> quit;
            quit_on_noted_signals([&quit] { quit.set_value(); });
            if (quit.get_future().wait_for(10s) != std::future_status::ready) std::_Exit(2);
            const int status = std::system("kill -USR1 $$; exit 0");
            std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace quov
