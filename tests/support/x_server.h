// An Xvfb of the test program's own, for the whole run, on a display number it chooses itself;
// DISPLAY names it once it takes connections. Register it with AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace quov::testing_support {

class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        using namespace std::chrono_literals;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
            std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                   "-screen", "0", "800x600x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char number[16] = {};
        pollfd waiting{ready[0], POLLIN, 0};
        ASSERT_GT(poll(&waiting, 1, 10000), 0) << "Xvfb did not start";
        ASSERT_GT(read(ready[0], number, sizeof number - 1), 0);
        close(ready[0]);
        setenv("DISPLAY", (":" + std::string(number, strcspn(number, "\n"))).c_str(), 1);
        // The number can come a moment before the server takes connections.
        Display* probe = nullptr;
        for (int i = 0; i < 100 && !(probe = XOpenDisplay(nullptr)); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(probe, nullptr) << "Xvfb takes no connections";
        XCloseDisplay(probe);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

}  // namespace quov::testing_support
