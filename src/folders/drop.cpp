/*
 * Copies files dropped on the window into a deal folder. The paths of a drop wait in one list
 * shared under a lock: keep_dropped_paths fills it, and take_dropped empties it and hands the
 * paths one by one to take_one. There a path is checked and opened, its data goes into a new file
 * through copy_file_data, and the new file gets its name last. A path that cannot be taken is
 * counted as skipped and the rest of the drop goes on. Only an unknown folder fails the whole
 * command.
 */
#include "folders/drop.h"

#include "base/log.h"
#include "base/url.h"
#include "core/commands.h"
#include "core/files.h"
#include "folders/viewer.h"
#include "readers/path_text.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr char kDropTarget[] = "quov_desktop::folders::drop";
constexpr char kCouldNotCopy[] = "could not copy a dropped file into a deal folder: {}";
constexpr char kCouldNotRemoveHalfCopy[] = "could not remove a half-copied file: {}";
constexpr char kUserAttributes[] = "user.";
// The buffer size of the read and write loop, 1,048,576 bytes; copy_in_kernel asks for 64 times as
// much in one call.
constexpr std::size_t kCopyChunk = 1 << 20;

// Guards the list behind kept_paths(), which hands out a bare reference: hold this lock for as
// long as that reference is used.
std::mutex kept_lock;
std::vector<std::string>& kept_paths() {
    static std::vector<std::string> paths;
    return paths;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

// Resolves symbolic links and ".." through realpath, so the path has to exist; nullopt when it
// cannot be resolved. The buffer comes from malloc, hence the free deleter.
std::optional<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A write may take fewer bytes than it was offered, so the loop moves past what was written until
// nothing is left. An interrupted write is tried again.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// Copies from the current offsets of both descriptors until read answers 0, the end of the file.
// An empty source succeeds without a write.
Result<void> read_and_write(int source_fd, int target_fd) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t got = ::read(source_fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_text(errno));
        if (got == 0) return {};
        if (!write_all(target_fd, buffer.data(), std::size_t(got))) return fail(errno_text(errno));
    }
}

// Answers false when copy_file_range cannot serve these files at all, before anything was copied;
// a file system that reports a copy of nothing for a non-empty file (as /proc does) counts too.
std::optional<Result<void>> copy_in_kernel(int source_fd, int target_fd) {
    // Falling back to read_and_write is open only while this is true; once a chunk has moved, an
    // error is final. With full chunks of 64 MiB, a 150 MiB file takes calls of 64, 64 and 22 MiB,
    // then one that answers 0 and ends the loop.
    bool first = true;
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(source_fd, nullptr, target_fd, nullptr, kCopyChunk * 64, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) {
            if (first && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == ENOSYS || errno == EBADF))
                return std::nullopt;
            return Result<void>(fail(errno_text(errno)));
        }
        // An empty source also ends here with nullopt, and read_and_write then finishes at its
        // first read.
        if (copied == 0) return first ? std::nullopt : std::optional<Result<void>>(Result<void>());
        first = false;
    }
}

// The source's mode and user attributes; the data is what matters, so failures here are let be.
void copy_metadata(int source_fd, int target_fd) {
    struct stat info {};
    // The mask drops the file type bits and keeps the permission and special bits: 0100644 becomes
    // 0644.
    if (::fstat(source_fd, &info) == 0) (void)::fchmod(target_fd, info.st_mode & 07777);
    // The first call asks for the size of the name list and the second fills it. If the list has
    // outgrown the buffer in between, the second call fails and no attributes are copied.
    const ssize_t size = ::flistxattr(source_fd, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(std::size_t(size) + 1, '\0');
    const ssize_t listed = ::flistxattr(source_fd, names.data(), names.size() - 1);
    if (listed <= 0) return;
    for (const char* name = names.data(); name < names.data() + listed;
         name += std::strlen(name) + 1) {
        // The length leaves out the closing NUL of the constant, so this compares the five
        // characters of the prefix and not the whole name.
        if (std::strncmp(name, kUserAttributes, sizeof kUserAttributes - 1) != 0) continue;
        const ssize_t value_size = ::fgetxattr(source_fd, name, nullptr, 0);
        if (value_size < 0) continue;
        // The extra byte keeps the buffer from being empty: given a size of 0, fgetxattr would
        // answer the length instead of reading the value.
        std::vector<char> value(std::size_t(value_size) + 1);
        const ssize_t got = ::fgetxattr(source_fd, name, value.data(), value.size());
        if (got >= 0) (void)::fsetxattr(target_fd, name, value.data(), std::size_t(got), 0);
    }
}

// The source opened without waiting (a FIFO must not hold the main thread) and checked on the
// descriptor, so what was checked is what gets copied. -1 for anything but a regular file.
Result<int> open_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO) return -1;  // a socket
        return fail(errno_text(errno));
    }
    // Closes the descriptor on the early returns below. Setting its fd to -1 at the end hands
    // ownership to the caller, who must then close it.
    Descriptor source(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno_text(errno));
    if (!S_ISREG(info.st_mode)) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    // Not waiting was needed for the open alone; the copy that follows gets an ordinary blocking
    // descriptor.
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    source.fd = -1;
    return fd;
}

void warn_half_copied(std::string_view error) {
    log_warn(kDropTarget, kCouldNotRemoveHalfCopy, error);
}

enum class Taken { Copied, Skipped };

// Takes one path and adds to drop.copied only when it answers Copied; the caller counts the skips.
// A path that cannot be resolved still goes on to the open, so that the reason gets logged. A path
// without a file name, a file already inside the folder and anything but a regular file are
// skipped without a log line.
Taken take_one(const std::string& path, const std::string& destination, TakenDrop& drop) {
    const auto real = canonical(path);
    const std::string name = utf8_replacing_bytes(std::filesystem::path(path).filename().native());
    if (name.empty() || (real && lies_inside(destination, *real))) return Taken::Skipped;
    auto opened = open_regular_file(path);
    if (!opened) {
        log_warn(kDropTarget, kCouldNotCopy, opened.error_text());
        return Taken::Skipped;
    }
    if (*opened < 0) return Taken::Skipped;
    // Takes over the descriptor from open_regular_file and closes it on every return below.
    const Descriptor source(*opened);
    auto target = create_new_file(destination, warn_half_copied);
    if (!target) {
        log_warn(kDropTarget, kCouldNotCopy, target.error_text());
        return Taken::Skipped;
    }
    // Copied before it is named: the deal folder's index never sees a half-copied file.
    auto copied = copy_file_data(source.fd, target->fd);
    if (!copied) {
        drop_new_file(*target);
        log_warn(kDropTarget, kCouldNotCopy, copied.error_text());
        return Taken::Skipped;
    }
    auto named = name_new_file(*target, name);
    if (!named) {
        log_warn(kDropTarget, kCouldNotCopy, named.error_text());
        return Taken::Skipped;
    }
    // The name comes from name_new_file's answer, since a free name may differ from the dropped
    // one.
    drop.copied.push_back(utf8_replacing_bytes(named->filename().native()));
    return Taken::Copied;
}

Result<ordered_json> take_dropped_command(const CommandArgs& args, const Caller&) {
    auto drop = take_dropped(args.integer("id"));
    if (!drop) return drop.error();
    return ordered_json{{"copied", drop->copied}, {"skipped", drop->skipped}};
}

}  // namespace

std::string dropped_script(std::size_t count) {
    return fmt::format("window.quovDropped && window.quovDropped({})", count);
}

std::vector<std::string> paths_of_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < uri_list.size()) {
        std::size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos) end = uri_list.size();
        std::string_view line = uri_list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto parts = split_url(line);
        if (!parts || parts->scheme != "file") continue;
        if (parts->host && !parts->host->empty() && *parts->host != "localhost") continue;
        std::string path = percent_decode(url_rest_path(parts->rest));
        // Checked after decoding, because an encoded "%00" becomes a NUL only then, and a C path
        // would be cut short there.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

std::size_t keep_dropped_paths(std::vector<std::string> paths) {
    std::lock_guard guard(kept_lock);
    kept_paths() = std::move(paths);
    return kept_paths().size();
}

// Swaps the list out under the lock and copies after letting go of it, so a new drop can be kept
// while a long copy runs. A second call without a new drop finds nothing and answers empty counts.
Result<TakenDrop> take_dropped(FolderId id) {
    std::vector<std::string> taken;
    {
        std::lock_guard guard(kept_lock);
        taken.swap(kept_paths());
    }
    auto folder = known_folder(id);
    if (!folder) return folder.error();
    // Resolved like the dropped paths so that lies_inside compares like with like. If /deals links
    // to /data/deals, the file /deals/x.pdf resolves to /data/deals/x.pdf and is still found to be
    // inside.
    const std::string destination = canonical(folder->path).value_or(folder->path);
    TakenDrop drop;
    for (const std::string& path : taken) {
        if (take_one(path, destination, drop) == Taken::Skipped) ++drop.skipped;
    }
    return drop;
}

Result<void> copy_file_data(int source_fd, int target_fd) {
    Result<void> copied;
    // FICLONE is asked of the target, with the source as its argument. Any failure leads to the
    // copying below, so its errno is not looked at; on success the default Result stands as the
    // answer.
    if (::ioctl(target_fd, FICLONE, source_fd) != 0) {
        auto in_kernel = copy_in_kernel(source_fd, target_fd);
        copied = in_kernel ? std::move(*in_kernel) : read_and_write(source_fd, target_fd);
    }
    if (copied) copy_metadata(source_fd, target_fd);
    return copied;
}

void register_drop_commands() {
    attach_command_body("deals_take_dropped", take_dropped_command);
}

}  // namespace quov
