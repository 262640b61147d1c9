#include "base/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

namespace quov {
namespace {

// A pipe: the handler writes a byte, the quitting thread reads it. A byte written before that
// thread exists waits in the pipe. Plain ints, so nothing here is destroyed at exit.
int noted[2] = {-1, -1};
pid_t noting_process = 0;

void on_quit_signal(int signal_number) {
    // A child forked but not yet executed still has this handler: it ends by the signal, as it
    // would have, and never writes into its parent's pipe.
    if (::getpid() != noting_process) {
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(noted[1], &byte, 1);  // full: one byte is enough
    errno = saved;
}

}  // namespace

void note_quit_signals(std::initializer_list<int> signals) {
    if (noted[0] < 0) {
        if (::pipe2(noted, O_CLOEXEC) != 0) return;
        ::fcntl(noted[1], F_SETFL, O_NONBLOCK);
        noting_process = ::getpid();
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : signals) ::sigaction(signal_number, &action, nullptr);
}

void quit_on_noted_signals(std::function<void()> quit) {
    static bool quitting = false;
    if (noted[0] < 0 || std::exchange(quitting, true)) return;
    std::thread([quit = std::move(quit)] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(noted[0], &byte, 1);
            if (n == 1)
                quit();
            else if (n == 0 || errno != EINTR)
                return;
        }
    }).detach();
}

}  // namespace quov
