#include "readers/extract.h"

#include "base/log.h"
#include "base/unicode_text.h"
#include "readers/read_text.h"
#include "readers/reader_modules.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace quov {

namespace {

constexpr std::string_view kLogTarget = "quov_desktop::folders::extract";
constexpr std::string_view kLogReadFailed = "could not read the file reader's answer: {}";
constexpr std::string_view kLogAnswerTooLarge =
    "the file reader's answer is larger than {} bytes; it was not read";
constexpr std::string_view kLogKillFailed = "could not stop a slow file reader: {}";
constexpr std::string_view kLogNoExit = "file reader did not exit: {}";
constexpr const char* kReaderSwitch = "--quov-extract";
constexpr const char* kNullDevice = "/dev/null";

// How much address space a reader child may take: far above what a 200 MiB file needs, far
// below what would push the machine into swapping when a hostile file asks for more.
constexpr rlim_t kReaderAddressSpace = rlim_t{8} << 30;

// Without a pidfd we fall back to checking on the child this often.
constexpr std::chrono::milliseconds kFallbackPoll{25};

std::string system_error(int err) {
    return std::strerror(err);
}

template <typename... Args>
OutcomeFailed failed(std::string_view reason, Args&&... args) {
    return OutcomeFailed{fmt::format(fmt::runtime(reason), std::forward<Args>(args)...)};
}

}  // namespace

namespace {

Result<std::vector<Section>> read_by_kind(FileKind kind, const std::string& path) {
    if (kind != FileKind::Text) return read_in_module(kind, path);
    Result<Section> section = read_plain_text(path);
    if (!section) return section.error();
    return std::vector<Section>{std::move(*section)};
}

}  // namespace

Outcome extract_file(const std::string& path) {
    const std::optional<FileKind> kind = file_kind(path);
    if (!kind) return OutcomeFailed{std::string(kReasonUnsupported)};
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failed(kReasonCannotOpen, system_error(errno));
    if (static_cast<std::uint64_t>(info.st_size) > kFileSizeLimit)
        return OutcomeFailed{std::string(kReasonTooLarge)};
    Result<std::vector<Section>> sections = read_by_kind(*kind, path);
    if (!sections) return OutcomeFailed{sections.error_text()};
    return finish_sections(std::move(*sections));
}

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The libraries a reader uses may print on standard output; only our answer may go there. The
// real standard output is kept aside and fd 1 points at the null device while the file is read.
int set_answer_aside() {
    const int answer = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answer < 0) return STDOUT_FILENO;
    const int null = ::open(kNullDevice, O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return answer;
}

bool sanitizer_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A hostile file that makes a reader ask for ever more memory ends this child, not the machine;
// the parent sees the abnormal end. A crashing reader leaves no core file behind.
void limit_reader_resources() {
    if (!sanitizer_build()) {
        const rlimit space{kReaderAddressSpace, kReaderAddressSpace};
        ::setrlimit(RLIMIT_AS, &space);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace

int run_file_reader(const char* path) {
    return run_file_reader_with(path, extract_file);
}

int run_file_reader_with(const char* path, Outcome (*read)(const std::string& path)) {
    // A reader whose parent went away must fail its write, not die of the signal.
    std::signal(SIGPIPE, SIG_IGN);
    limit_reader_resources();
    const int answer_fd = set_answer_aside();
    const std::string answer = outcome_json(read(path));
    if (!write_all(answer_fd, answer)) return 1;
    // A pipe or terminal has nothing to flush; a file on a full disk reports it here.
    if (::fsync(answer_fd) != 0 && errno != EINVAL && errno != EROFS) return 1;
    if (answer_fd != STDOUT_FILENO && ::close(answer_fd) != 0 && errno != EINTR) return 1;
    return 0;
}

std::string read_child_output(int fd) {
    std::string bytes;
    if (const int err = read_rest(fd, bytes, kChildAnswerLimit); err != 0)
        log_warn(kLogTarget, fmt::runtime(kLogReadFailed), system_error(err));
    // Closing early ends a child that goes on writing: its next write fails.
    ::close(fd);
    if (bytes.size() > kChildAnswerLimit) {
        log_warn(kLogTarget, fmt::runtime(kLogAnswerTooLarge), kChildAnswerLimit);
        return {};
    }
    return bytes;
}

namespace {

Result<std::string> own_executable() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return fail(system_error(errno));
    if (static_cast<std::size_t>(n) >= path.size()) return fail(system_error(ENAMETOOLONG));
    path.resize(static_cast<std::size_t>(n));
    return path;
}

struct Spawned {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output
};

Result<Spawned> spawn_reader(const std::string& executable, const std::string& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
    // The path's bytes go to the child as they are, whether or not they are UTF-8.
    char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(kReaderSwitch),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        return fail(system_error(err));
    }
    return Spawned{pid, fds[0]};
}

// A descriptor that becomes readable when the child ends, so the wait wakes at once; -1 where
// the kernel has none, and we look every 25 ms instead.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void wait_for_end_or(int pidfd, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (pidfd < 0) {
        std::this_thread::sleep_for(std::min(left, kFallbackPoll));
        return;
    }
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
}

struct Finish {
    bool timed_out = false;
    int status = 0;
};

}  // namespace

Outcome extract_in_child(const std::string& path) {
    return extract_in_child(path, ReaderChild{});
}

Outcome extract_in_child(const std::string& path, const ReaderChild& child) {
    Result<std::string> executable =
        child.executable.empty() ? own_executable() : Result<std::string>(child.executable);
    if (!executable) return failed(kReasonCannotStart, executable.error_text());
    Result<Spawned> spawned = spawn_reader(*executable, path);
    if (!spawned) return failed(kReasonCannotStart, spawned.error_text());
    const pid_t pid = spawned->pid;

    // Shared, since a reader thread that has to be left behind outlives this call.
    auto answer = std::make_shared<std::string>();
    std::thread reader;
    try {
        reader = std::thread([answer, fd = spawned->output] { *answer = read_child_output(fd); });
    } catch (const std::system_error& e) {
        // Without a reader of its pipe the child could block forever on a full pipe.
        ::close(spawned->output);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return failed(kReasonCannotStart, e.what());
    }

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + child.limit;
    const int pidfd = open_pidfd(pid);
    Finish finish;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int err = errno;
            if (pidfd >= 0) ::close(pidfd);
            reader.detach();
            return failed(kReasonWaitFailed, system_error(err));
        }
        if (r == pid) {
            finish.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (::kill(pid, SIGKILL) != 0)
                log_warn(kLogTarget, fmt::runtime(kLogKillFailed), system_error(errno));
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno == EINTR) continue;
                log_warn(kLogTarget, fmt::runtime(kLogNoExit), system_error(errno));
                break;
            }
            finish.timed_out = true;
            break;
        }
        wait_for_end_or(pidfd, deadline);
    }
    if (pidfd >= 0) ::close(pidfd);
    reader.join();

    if (finish.timed_out) return OutcomeFailed{std::string(kReasonTooSlow)};
    if (finish.status != 0) return OutcomeFailed{std::string(kReasonChildDied)};
    std::optional<Outcome> outcome = decode_outcome(*answer);
    if (!outcome) return OutcomeFailed{std::string(kReasonNoAnswer)};
    return std::move(*outcome);
}

}  // namespace quov
