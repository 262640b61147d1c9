#include "readers/extract.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/own_executable.h"
#include "base/unicode_text.h"
#include "core/startup.h"
#include "readers/read_text.h"
#include "readers/reader_helper.h"
#include "readers/reader_modules.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

namespace quov {

namespace {

constexpr std::string_view kLogTarget = "quov_desktop::folders::extract";
constexpr std::string_view kLogReadFailed = "could not read the file reader's answer: {}";
constexpr std::string_view kLogAnswerTooLarge =
    "the file reader's answer is larger than {} bytes; it was not read";
constexpr std::string_view kLogKillFailed = "could not stop a slow file reader: {}";
constexpr std::string_view kLogNoExit = "file reader did not exit: {}";

// How much address space a reader child may take: far above what a 200 MiB file needs, far
// below what would push the machine into swapping when a hostile file asks for more.
constexpr rlim_t kReaderAddressSpace = rlim_t{8} << 30;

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

}  // namespace

int run_file_reader(const char* path) {
    return run_file_reader_with(path, extract_file);
}

int run_file_reader_with(const char* path, Outcome (*read)(const std::string& path)) {
    // A reader whose parent went away must fail its write, not die of the signal.
    std::signal(SIGPIPE, SIG_IGN);
    // A hostile file that makes a reader ask for ever more memory ends this child, not the
    // machine; the parent sees the abnormal end.
    limit_child(kReaderAddressSpace);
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

// How a reader child ended, turned into its Outcome; `answer` is what it wrote.
Outcome outcome_of_end(const ChildWait& wait, const std::string& answer) {
    if (wait.kill_error != 0)
        log_warn(kLogTarget, fmt::runtime(kLogKillFailed), system_error(wait.kill_error));
    if (wait.reap_error != 0)
        log_warn(kLogTarget, fmt::runtime(kLogNoExit), system_error(wait.reap_error));
    if (wait.end == ChildEnd::TimedOut) return OutcomeFailed{std::string(kReasonTooSlow)};
    if (wait.status != 0) return OutcomeFailed{std::string(kReasonChildDied)};
    std::optional<Outcome> outcome = decode_outcome(answer);
    if (!outcome) return OutcomeFailed{std::string(kReasonNoAnswer)};
    return std::move(*outcome);
}

}  // namespace

Outcome extract_in_child(const std::string& path) {
    return extract_in_child(path, program_reader_child());
}

ReaderChild program_reader_child() {
    ReaderChild child;
    child.through_helper = true;
    return child;
}

Outcome extract_in_child(const std::string& path, const ReaderChild& child) {
    ReadsAhead reads(child);
    queue_read(reads, path);
    return take_read(reads);
}

namespace {

// The pipe-reader thread of one child: started on the read end of its answer pipe, it owns the
// descriptor; the answer is shared, since a thread that has to be left behind outlives the call.
struct AnswerReader {
    std::shared_ptr<std::string> answer = std::make_shared<std::string>();
    std::thread thread;
};

Result<AnswerReader> read_answer_from(int fd) {
    AnswerReader reader;
    try {
        reader.thread =
            std::thread([answer = reader.answer, fd] { *answer = read_child_output(fd); });
    } catch (const std::system_error& e) {
        ::close(fd);
        return fail(e.what());
    }
    return reader;
}

// An empty text file has no text whichever child would read it, so none is started for it.
bool is_empty_text_file(const std::string& path) {
    struct stat info {};
    return file_kind(path) == FileKind::Text && ::stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode) && info.st_size == 0;
}

Result<std::string> executable_of(const ReaderChild& child) {
    return child.executable.empty() ? own_executable() : Result<std::string>(child.executable);
}

// A child started from scratch for one file: exec, mapping and module loading of its own.
Outcome read_from_scratch(const std::string& executable, const std::string& path,
                          std::chrono::milliseconds limit) {
    // The path's bytes go to the child as they are, whether or not they are UTF-8.
    Result<SpawnedChild> spawned = spawn_child(
        {executable, std::string(file_reader_switch), path, std::to_string(::getpid())});
    if (!spawned) return failed(kReasonCannotStart, spawned.error_text());
    const pid_t pid = spawned->pid;

    Result<AnswerReader> reader = read_answer_from(spawned->output);
    // Without a reader of its pipe the child could block forever on a full pipe.
    if (!reader) {
        kill_and_reap(pid);
        return failed(kReasonCannotStart, reader.error_text());
    }
    const ChildWait wait = wait_for_child(pid, std::chrono::steady_clock::now() + limit);
    if (wait.end == ChildEnd::WaitFailed) {
        reader->thread.detach();
        return failed(kReasonWaitFailed, system_error(wait.error));
    }
    reader->thread.join();
    return outcome_of_end(wait, *reader->answer);
}

}  // namespace

struct QueuedRead {
    std::string path;
    std::optional<Outcome> known;        // decided without a child
    std::optional<AnswerReader> handed;  // handed to the helper; its child's answer arrives here
};

ReadsAhead::ReadsAhead(ReaderChild child) : child(std::move(child)) {}

ReadsAhead::~ReadsAhead() {
    drop_reads(*this);
}

namespace {

// Hands the file to the helper with a fresh answer pipe, or nothing when the helper could not
// take it.
std::optional<AnswerReader> hand_over(ReadsAhead& reads, const std::string& executable,
                                      const std::string& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Result<AnswerReader> reader = read_answer_from(fds[0]);
    if (!reader) {
        ::close(fds[1]);
        return std::nullopt;
    }
    if (!reads.reserved.owns_lock()) reads.reserved = reserve_reader_helper();
    if (!hand_to_helper(reads.reserved, executable, path, reads.child.limit, fds[1])) {
        // No child got the write end, so the pipe reader is at its end already.
        reader->thread.join();
        return std::nullopt;
    }
    return std::move(*reader);
}

}  // namespace

void queue_read(ReadsAhead& reads, const std::string& path) {
    auto read = std::make_unique<QueuedRead>();
    read->path = path;
    if (is_empty_text_file(path)) {
        read->known = OutcomeNoText{};
    } else if (Result<std::string> executable = executable_of(reads.child); !executable) {
        read->known = failed(kReasonCannotStart, executable.error_text());
    } else if (reads.child.through_helper) {
        read->handed = hand_over(reads, *executable, path);
    }
    reads.queued.push_back(std::move(read));
}

namespace {

std::unique_ptr<QueuedRead> pop_oldest(ReadsAhead& reads) {
    std::unique_ptr<QueuedRead> read = std::move(reads.queued.front());
    reads.queued.erase(reads.queued.begin());
    return read;
}

// How the child of a file handed to the helper ended, turned into its Outcome; nothing when the
// helper failed it.
std::optional<Outcome> handed_outcome(ReadsAhead& reads, QueuedRead& read) {
    const std::optional<ChildWait> wait = helper_answer(reads.reserved, reads.child.limit);
    // Every writer of the pipe has ended by now (or been killed with the helper), so the pipe
    // reader reaches the end of the answer.
    read.handed->thread.join();
    const bool more_handed =
        std::any_of(reads.queued.begin(), reads.queued.end(),
                    [](const auto& queued) { return queued->handed.has_value(); });
    if (!more_handed) reads.reserved = HelperReservation{};
    if (!wait) return std::nullopt;
    if (wait->end == ChildEnd::WaitFailed)
        return failed(kReasonWaitFailed, system_error(wait->error));
    return outcome_of_end(*wait, *read.handed->answer);
}

}  // namespace

Outcome take_read(ReadsAhead& reads) {
    if (reads.queued.empty()) return failed(kReasonCannotStart, "no file was queued");
    const std::unique_ptr<QueuedRead> read = pop_oldest(reads);
    if (read->known) return std::move(*read->known);
    if (read->handed) {
        if (std::optional<Outcome> outcome = handed_outcome(reads, *read))
            return std::move(*outcome);
    }
    // Not handed over, or the helper failed it: a child started from scratch reads the file.
    Result<std::string> executable = executable_of(reads.child);
    if (!executable) return failed(kReasonCannotStart, executable.error_text());
    return read_from_scratch(*executable, read->path, reads.child.limit);
}

void drop_reads(ReadsAhead& reads) {
    // A file handed over is awaited, so that the helper has answered it before the next file is
    // handed over; the others are not read at all.
    while (!reads.queued.empty()) {
        const std::unique_ptr<QueuedRead> read = pop_oldest(reads);
        if (read->handed) (void)handed_outcome(reads, *read);
    }
}

namespace {

bool has_reason_form(std::string_view reason, std::string_view form) {
    return reason.starts_with(form.substr(0, form.find("{}")));
}

}  // namespace

bool is_passing_failure(std::string_view reason) {
    return reason == kReasonTooSlow || has_reason_form(reason, kReasonCannotOpen) ||
           has_reason_form(reason, kReasonCannotStart) ||
           has_reason_form(reason, kReasonWaitFailed);
}

}  // namespace quov
