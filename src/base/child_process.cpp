/*
 * Starts helper programs with posix_spawn and waits for them against a deadline. Both spawn
 * functions describe the child's descriptors as file actions, then pass these and both ends of the
 * pipe or socket to one shared helper, which closes the ends that are done with. On success the
 * caller owns the pid and our end: it closes that end itself and has the child reaped through
 * wait_for_child or kill_and_reap.
 */
#include "base/child_process.h"

#include "base/sanitizer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace quov {
namespace {

// Without a pidfd we fall back to checking on the child this often.
constexpr std::chrono::milliseconds kFallbackPoll{25};

// Sleeps until the child may have ended or the deadline is near. It reports nothing, so the caller
// has to query the child again after each return.
void wait_for_end_or(int pidfd, std::chrono::steady_clock::time_point deadline) {
    // Rounded up: with 0.4 ms left this gives 1 ms, where rounding down would give 0 and make the
    // caller spin until the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (pidfd < 0) {
        // With 10 ms left it sleeps 10, not 25, so the fallback does not overshoot the deadline by
        // a whole step.
        std::this_thread::sleep_for(std::min(left, kFallbackPoll));
        return;
    }
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
}

// "NAME=" of an entry, or nothing when it has no '='.
std::string_view name_of(std::string_view entry) {
    // The '=' is kept, so "=x" gives "=" and differs from an entry that has none.
    const std::size_t equals = entry.find('=');
    return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals + 1);
}

// Spawns argv[0] with `actions` and our environment less what `environment` sets; errno's value.
// The actions go, and so does the child's end of its pipe or socket, `theirs`, and ours as well
// when the child could not be started.
int spawn_with(pid_t& pid, const std::vector<std::string>& argv,
               posix_spawn_file_actions_t& actions, const std::vector<std::string>& environment,
               int ours, int theirs) {
    // These pointers borrow the strings of `argv`, which must stay unchanged until the spawn
    // returns. The list ends in a null, as posix_spawn requires.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = name_of(*entry);
        // With HOME=/a in ours and HOME=/b in `environment`, ours is skipped here and the other is
        // added below. An entry without '=' is passed on.
        const bool replaced = !name.empty() && std::any_of(environment.begin(), environment.end(),
                                                           [&](const std::string& set) {
                                                               return name_of(set) == name;
                                                           });
        if (!replaced) env.push_back(*entry);
    }
    for (const std::string& set : environment) env.push_back(const_cast<char*>(set.c_str()));
    env.push_back(nullptr);
    // posix_spawn returns the error number itself, so errno is not read here.
    const int err =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    // Our copy of the child's end has to be closed: while we hold a pipe's write end, reading the
    // other end never reaches end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (err != 0) ::close(ours);
    return err;
}

}  // namespace

Result<SpawnedChild> spawn_child(const std::vector<std::string>& argv, int input,
                                 const std::vector<std::string>& environment) {
    if (argv.empty()) return fail(std::strerror(EINVAL));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    // The duplicate does not inherit close-on-exec, so it survives into the program while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
    pid_t pid = -1;
    if (const int err = spawn_with(pid, argv, actions, environment, fds[0], fds[1]); err != 0)
        return fail(std::strerror(err));
    return SpawnedChild{pid, fds[0]};
}

Result<SocketChild> spawn_child_on_socket(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(std::strerror(EINVAL));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
    // Actions run in the order added, so this must follow the duplicates: it closes descriptors 3
    // and up, `ends[1]` usually among them.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    if (const int err = spawn_with(pid, argv, actions, {}, ends[0], ends[1]); err != 0)
        return fail(std::strerror(err));
    return SocketChild{pid, ends[0]};
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int kill_and_reap(pid_t pid, int* kill_error) {
    // A failed kill is only noted; the wait below still runs and blocks until the child ends.
    if (::kill(pid, SIGKILL) != 0 && kill_error) *kill_error = errno;
    while (::waitpid(pid, nullptr, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

ChildWait wait_for_child(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int pidfd = open_pidfd(pid);
    ChildWait wait;
    while (true) {
        int status = 0;
        // Asked before the deadline is looked at, so a child that has already ended counts as
        // exited even when the deadline is past.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            wait.end = ChildEnd::WaitFailed;
            wait.error = errno;
            break;
        }
        if (r == pid) {
            // `end` keeps its default, Exited, also for a child that a signal ended; the status
            // tells the two apart.
            wait.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            wait.end = ChildEnd::TimedOut;
            // A child that ends by itself just before the kill is still reported as TimedOut.
            wait.reap_error = kill_and_reap(pid, &wait.kill_error);
            break;
        }
        wait_for_end_or(pidfd, deadline);
    }
    if (pidfd >= 0) ::close(pidfd);
    return wait;
}

void limit_child(rlim_t address_space) {
    if (!kAddressSanitizer) {
        // Soft and hard limit are equal, so an unprivileged child cannot raise the cap again.
        const rlimit space{address_space, address_space};
        ::setrlimit(RLIMIT_AS, &space);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

void die_with_parent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace quov
