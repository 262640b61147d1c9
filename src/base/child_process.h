// Running a helper program as a child process: started with standard input and error on the null
// device and standard output on a pipe to us, or with one socket to us for both; awaited until a
// deadline (woken by a pidfd where the kernel has one, else looking every 25 ms); killed and
// reaped once the deadline has passed. And what every child of ours sets on itself first.
#pragma once

#include "base/result.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quov {

inline constexpr const char* kNullDevice = "/dev/null";

struct SpawnedChild {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output, close-on-exec
};

// Starts argv[0] with these arguments; the bytes of each go to the child unchanged. With `input`
// given, the child's standard input is that descriptor instead of the null device. The child
// has our environment, with each "NAME=value" of `environment` set in place of ours.
Result<SpawnedChild> spawn_child(const std::vector<std::string>& argv, int input = -1,
                                 const std::vector<std::string>& environment = {});

struct SocketChild {
    pid_t pid = -1;
    int socket = -1;  // our end, close-on-exec
};

// Starts argv[0] with these arguments and one end of a new socket pair as its standard input and
// output, standard error on the null device and no other descriptor of ours.
Result<SocketChild> spawn_child_on_socket(const std::vector<std::string>& argv);

enum class ChildEnd { Exited, TimedOut, WaitFailed };

struct ChildWait {
    ChildEnd end = ChildEnd::Exited;
    int status = 0;      // the wait status, when it exited
    int error = 0;       // errno of the failed status query (WaitFailed)
    int kill_error = 0;  // errno when the kill at the deadline failed
    int reap_error = 0;  // errno when the wait after the kill failed
};

// Waits for `pid` (our own child) until `deadline`; a child still running then is killed and
// reaped. Only after a failed status query does it return without reaping.
ChildWait wait_for_child(pid_t pid, std::chrono::steady_clock::time_point deadline);

// A descriptor that becomes readable when `pid` ends; -1 where the kernel has none.
int open_pidfd(pid_t pid);

// SIGKILL, then the wait for its end, retried through interruptions; answers the wait's errno.
int kill_and_reap(pid_t pid, int* kill_error = nullptr);

// In the child: a hostile file that makes it ask for ever more memory ends this process at
// `address_space` bytes, not the machine (a sanitizer build, which reserves terabytes up front,
// goes without the cap), and a crash leaves no core file behind.
void limit_child(rlim_t address_space);

// In the child: SIGKILL when the thread that started it ends. A parent gone before this call sends
// no signal: a caller that knows its parent checks getppid() afterwards.
void die_with_parent();

}  // namespace quov
