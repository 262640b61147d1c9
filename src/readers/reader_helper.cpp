#include "readers/reader_helper.h"

#include "base/child_process.h"
#include "core/startup.h"
#include "readers/reader_modules.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quov {
namespace {

// A request: the time limit in milliseconds, then the path's bytes; the pipe for the child's
// answer travels beside it. A reply: how the child ended and its wait status.
struct Reply {
    std::int32_t end = 0;
    std::int32_t status = 0;
};
constexpr std::size_t kLimitBytes = sizeof(std::uint32_t);
constexpr std::size_t kLongestRequest = kLimitBytes + 64 * 1024;
// The helper ends a child at the limit; past this much more it is taken for hung.
constexpr std::chrono::seconds kHelperGrace{10};

bool send_request(int socket, std::uint32_t limit_ms, const std::string& path, int fd) {
    std::string body(kLimitBytes, '\0');
    std::memcpy(body.data(), &limit_ms, kLimitBytes);
    body += path;
    iovec io{body.data(), body.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    while (true) {
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n) == body.size();
        if (errno != EINTR) return false;
    }
}

// One request, or false when the other end has closed or sent something else.
bool receive_request(int socket, std::uint32_t& limit_ms, std::string& path, int& fd) {
    std::string body(kLongestRequest, '\0');
    iovec io{body.data(), body.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    fd = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    if (n < static_cast<ssize_t>(kLimitBytes) || fd < 0 || (message.msg_flags & MSG_TRUNC)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::memcpy(&limit_ms, body.data(), kLimitBytes);
    path.assign(body.data() + kLimitBytes, static_cast<std::size_t>(n) - kLimitBytes);
    return true;
}

// The forked child: the answer pipe as standard output, then the reader's whole life.
using RunReader = int (*)(const char* path);

[[noreturn]] void become_reader(RunReader run_reader, const std::string& path, int answer_fd,
                                pid_t helper) {
    // A helper killed between the fork and this call sends no signal: the child ends itself.
    die_with_parent();
    if (::getppid() != helper) ::_exit(1);
    std::signal(SIGCHLD, SIG_DFL);
    ::dup2(answer_fd, STDOUT_FILENO);
    ::close(answer_fd);
    const int null = ::open(kNullDevice, O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::_exit(run_reader(path.c_str()));
}

Reply serve_one(RunReader run_reader, const std::string& path, std::uint32_t limit_ms,
                int answer_fd) {
    const pid_t helper = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become_reader(run_reader, path, answer_fd, helper);
    const int fork_error = errno;
    ::close(answer_fd);
    if (pid < 0) return Reply{static_cast<std::int32_t>(ChildEnd::WaitFailed), fork_error};
    const ChildWait wait =
        wait_for_child(pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms));
    return Reply{static_cast<std::int32_t>(wait.end),
                 wait.end == ChildEnd::WaitFailed ? wait.error : wait.status};
}

// A fork costs in proportion to what the forking process maps: the PDF, e-mail and Office
// modules bring some sixty libraries, about 250 of the helper's 310 mappings, and each child
// then faults in and tears down what it never uses. So the helper loads no module itself: it
// forks the children of text files, and hands every other file to a helper of its kind (forked
// from it once, with that kind's module loaded), waiting for that one's answer before it takes
// the next file, so that still only one child reads at any time.
struct KindHelper {
    pid_t pid = -1;
    int socket = -1;
};
using KindHelpers = std::array<KindHelper, kReaderModules>;

int serve_requests(RunReader run_reader, KindHelpers* kinds);

// Forks the helper of `kind`'s module, which serves on its end of a new socket until the helper
// ends; false when it could not be started. `answer_fd` is the answer pipe of the file in hand.
bool start_kind_helper(KindHelpers& kinds, FileKind kind, RunReader run_reader, int answer_fd) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const pid_t helper = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (pid == 0) {
        die_with_parent();
        if (::getppid() != helper) ::_exit(1);  // the helper ended before the signal was asked for
        // It keeps nothing of the helper's but the standard streams: a copy of the answer pipe of
        // the file in hand would keep that answer from ever ending, and only the helper may hold
        // the program's socket and the other kinds' sockets.
        ::dup2(ends[1], STDIN_FILENO);
        if (::close_range(3, ~0U, 0) != 0) {
            for (const KindHelper& other : kinds)
                if (other.socket >= 0) ::close(other.socket);
            ::close(answer_fd);
            ::close(ends[0]);
            ::close(ends[1]);
        }
        preload_reader_module(kind);
        ::_exit(serve_requests(run_reader, nullptr));
    }
    ::close(ends[1]);
    kinds[static_cast<std::size_t>(reader_module_of(kind))] = KindHelper{pid, ends[0]};
    return true;
}

bool receive_reply(int socket, std::chrono::steady_clock::time_point deadline, Reply& reply) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(socket, &reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof reply);
    }
}

// The file handed to the helper of its kind; false when that helper failed (the file's answer
// and every later one are then the program's to find another way: the helper ends).
bool serve_through_kind_helper(KindHelpers& kinds, FileKind kind, RunReader run_reader,
                               const std::string& path, std::uint32_t limit_ms, int answer_fd,
                               Reply& reply) {
    KindHelper& helper = kinds[static_cast<std::size_t>(reader_module_of(kind))];
    if (helper.pid <= 0 && !start_kind_helper(kinds, kind, run_reader, answer_fd)) {
        ::close(answer_fd);
        return false;
    }
    const bool sent = send_request(helper.socket, limit_ms, path, answer_fd);
    ::close(answer_fd);
    return sent && receive_reply(helper.socket,
                                 std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(limit_ms) + kHelperGrace,
                                 reply);
}

// Serves the requests arriving on standard input until the other end closes (0) or an answer
// cannot be given (1). `kinds` is null in a helper of one kind, which forks every child itself.
int serve_requests(RunReader run_reader, KindHelpers* kinds) {
    std::uint32_t limit_ms = 0;
    std::string path;
    int answer_fd = -1;
    while (receive_request(STDIN_FILENO, limit_ms, path, answer_fd)) {
        Reply reply;
        const std::optional<FileKind> kind = file_kind(path);
        if (kinds != nullptr && kind && reader_module_of(*kind) >= 0) {
            if (!serve_through_kind_helper(*kinds, *kind, run_reader, path, limit_ms, answer_fd,
                                           reply))
                return 1;
        } else {
            reply = serve_one(run_reader, path, limit_ms, answer_fd);
        }
        if (::send(STDIN_FILENO, &reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) return 1;
    }
    return 0;
}

// ---- the parent's side ----

struct Helper {
    pid_t pid = -1;
    int socket = -1;
    std::string executable;
    std::size_t handed = 0;  // files handed over and not yet answered
};

std::mutex g_lock;
Helper g_helper;
// Files handed to a helper that was stopped before it answered them: they answer nothing, in
// their turn.
std::size_t g_lost = 0;
// The helper's id for onlookers, who must not wait for the lock a read holds.
std::atomic<pid_t> g_helper_pid{-1};

void stop_helper() {
    if (g_helper.socket >= 0) ::close(g_helper.socket);
    if (g_helper.pid > 0) kill_and_reap(g_helper.pid);
    g_lost += g_helper.handed;
    g_helper = Helper{};
    g_helper_pid = -1;
}

// The C library's allocator keeps a few freed blocks of each size for quick reuse. A reader makes
// and frees thousands of small objects of a few sizes on every page (the PDF library's words and
// characters); past those few, each block goes back through the allocator's bins, and that was a
// fifth of a PDF reader's time. The helper, and so every child it forks, keeps thousands. The
// setting is read once, as the helper starts; a user's own settings are passed on beside it.
std::string helper_malloc_settings() {
    constexpr std::string_view kName = "GLIBC_TUNABLES=";
    constexpr std::string_view kOurs = "glibc.malloc.tcache_count=4000";
    const char* own = std::getenv("GLIBC_TUNABLES");
    std::string settings(kName);
    if (own != nullptr && *own != '\0') settings.append(own).append(":");
    return settings.append(kOurs);
}

// Each child would otherwise look up, through every library the helper maps, each function it
// calls for the first time, and the helper never calls most of them: bound once in the helper,
// they are bound in every child.
constexpr std::string_view kBindNow = "LD_BIND_NOW=1";

bool start_helper(const std::string& executable) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    Result<SpawnedChild> spawned =
        spawn_child({executable, std::string(reader_helper_switch), std::to_string(::getpid())},
                    ends[1], {helper_malloc_settings(), std::string(kBindNow)});
    ::close(ends[1]);
    if (!spawned) {
        ::close(ends[0]);
        return false;
    }
    ::close(spawned->output);  // the helper writes nothing there
    g_helper = Helper{spawned->pid, ends[0], executable};
    g_helper_pid = spawned->pid;
    return true;
}

}  // namespace

int run_reader_helper(const char* parent, RunReader run_reader) {
    // Started by one thread of the program; when that thread or the program ends, so do we.
    die_with_parent();
    if (std::to_string(::getppid()) != parent) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    std::array<KindHelper, kReaderModules> kind_helpers;
    return serve_requests(run_reader, &kind_helpers);
}

HelperReservation reserve_reader_helper() {
    return HelperReservation(g_lock);
}

bool hand_to_helper(HelperReservation& reserved, const std::string& executable,
                    const std::string& path, std::chrono::milliseconds limit, int answer_fd) {
    (void)reserved;
    if (g_helper.pid > 0 && g_helper.executable != executable) stop_helper();
    if (g_helper.pid <= 0 && !start_helper(executable)) {
        ::close(answer_fd);
        return false;
    }
    const bool sent =
        send_request(g_helper.socket, static_cast<std::uint32_t>(limit.count()), path, answer_fd);
    ::close(answer_fd);
    if (!sent) {
        // A helper that went away is replaced on the next file; its child dies with it.
        stop_helper();
        return false;
    }
    ++g_helper.handed;
    return true;
}

std::optional<ChildWait> helper_answer(HelperReservation& reserved,
                                       std::chrono::milliseconds limit) {
    (void)reserved;
    if (g_lost > 0) {
        --g_lost;
        return std::nullopt;
    }
    if (g_helper.handed == 0) return std::nullopt;
    // The helper starts this file's child only after answering the file before, and that answer
    // has been taken already: the child's limit ends before now + limit.
    Reply reply;
    if (!receive_reply(g_helper.socket, std::chrono::steady_clock::now() + limit + kHelperGrace,
                       reply)) {
        stop_helper();
        --g_lost;  // this file, lost with the rest
        return std::nullopt;
    }
    --g_helper.handed;
    ChildWait wait;
    wait.end = static_cast<ChildEnd>(reply.end);
    if (wait.end == ChildEnd::WaitFailed)
        wait.error = reply.status;
    else
        wait.status = reply.status;
    return wait;
}

pid_t reader_helper_pid() {
    return g_helper_pid.load();
}

void stop_reader_helper() {
    std::lock_guard reserved(g_lock);
    stop_helper();
    g_lost = 0;
}

}  // namespace quov
