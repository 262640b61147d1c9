#include "core/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/unicode_text.h"

namespace quov {

namespace {

constexpr std::string_view kLogTarget = "quov_desktop::reports";
constexpr std::string_view kFallbackTitle = "QUOV report";
constexpr std::size_t kMaxTitleCharacters = 120;
// NAME_MAX on Linux file systems, counted in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxNumberedName = 100;
// The longest suffix name_new_file may add before the extension.
constexpr std::string_view kLongestNumberSuffix = " (100)";

// Lenient UTF-8 decoding: a byte that starts no valid sequence stands for itself, so nothing of
// the title is lost on the way.
std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point_keeping_bytes(text, i));
    return out;
}

std::string encode(char32_t point) {
    std::string out;
    append_code_point(out, point);
    return out;
}

bool is_refused(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U':' ||
           c == U'<' || c == U'>' || c == U'?' || c == U'|';
}

template <typename Drop>
void trim(std::u32string& text, Drop drop) {
    std::size_t end = text.size();
    while (end > 0 && drop(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && drop(text[begin])) ++begin;
    text = text.substr(begin, end - begin);
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// A temporary name is hidden and says whose it is, should the program end before it is named.
constexpr std::string_view kTemporaryPrefix = ".quov-saving-";
constexpr int kTemporaryNameAttempts = 100;

#ifdef QUOV_TEST_BUILD
std::atomic<bool> temporary_names_forced{false};
bool unnamed_files_tried() {
    return !temporary_names_forced.load();
}
#else
constexpr bool unnamed_files_tried() {
    return true;
}
#endif

unsigned next_temporary_number() {
    static std::atomic<unsigned> counter{0};
    return counter.fetch_add(1);
}

// Answers 0 or the errno of the first failed write.
int write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// A file's bytes must be on the disk before a name makes them the file: a power loss after the
// name but before the bytes would leave an empty file under it. Answers 0 or the errno.
int sync_file(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Makes a new name in the folder last as long as the file: best effort, as the file itself is
// whole either way.
void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives the file one name without replacing a file there: answers 0 or the errno.
int link_unnamed(const NewFile& file, const std::filesystem::path& target) {
    const std::string own = fmt::format("/proc/self/fd/{}", file.fd);
    if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// A hard link where the file system has them, else a rename that refuses to replace.
int link_temporary(const NewFile& file, const std::filesystem::path& target) {
    if (::link(file.temporary.c_str(), target.c_str()) == 0) return 0;
    if (errno == EEXIST || errno == ENAMETOOLONG || errno == ENOSPC || errno == EDQUOT)
        return errno;
    if (::renameat2(AT_FDCWD, file.temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
        0)
        return 0;
    return errno;
}

// Tries the name, then "stem (2).ext" up to "stem (100).ext".
Result<std::filesystem::path> give_name(const NewFile& file, std::string_view name,
                                        int (*link)(const NewFile&, const std::filesystem::path&)) {
    std::string_view stem = name;
    std::string_view ending;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        stem = name.substr(0, dot);
        ending = name.substr(dot);
    }
    for (int number = 1; number <= kMaxNumberedName; ++number) {
        std::string candidate =
            number == 1 ? std::string(name) : fmt::format("{} ({}){}", stem, number, ending);
        std::filesystem::path path = file.folder / candidate;
        const int error = link(file, path);
        if (error == 0) return path;
        if (error != EEXIST) return fail(errno_text(error));
    }
    return fail(std::string(kTooManyFilesWithThisName));
}

}  // namespace

std::string safe_file_name(std::string_view title, std::string_view extension) {
    if (auto slash = title.find_last_of("/\\"); slash != std::string_view::npos)
        title = title.substr(slash + 1);
    std::u32string name = decode(title);
    for (char32_t& c : name)
        if (is_refused(c)) c = U'_';
    trim(name, is_white_space);
    trim(name, [](char32_t c) { return c == U'.'; });
    trim(name, is_white_space);

    std::string ending = "." + ascii_lower(extension);
    std::u32string tail = decode(ending);
    if (name.size() >= tail.size()) {
        std::string last = utf8_of(std::u32string_view(name).substr(name.size() - tail.size()));
        if (ascii_lower(last) == ending) name.resize(name.size() - tail.size());
    }

    // 120 characters, and never more bytes than leave room for " (100)" and the extension: a
    // longer name would be refused by the file system, and every later save of the title with it.
    std::size_t byte_budget =
        kMaxNameBytes - std::min(kMaxNameBytes, kLongestNumberSuffix.size() + ending.size());
    std::u32string kept;
    std::size_t bytes = 0;
    for (char32_t c : name) {
        std::size_t size = encode(c).size();
        if (kept.size() == kMaxTitleCharacters || bytes + size > byte_budget) break;
        kept.push_back(c);
        bytes += size;
    }
    trim(kept, is_white_space);

    std::string stem = kept.empty() ? std::string(kFallbackTitle) : utf8_of(kept);
    return stem + ending;
}

#ifdef QUOV_TEST_BUILD
void force_temporary_names_for_tests(bool forced) {
    temporary_names_forced.store(forced);
}
#endif

Result<NewFile> create_new_file(const std::filesystem::path& folder,
                                LeftBehindWarning left_behind) {
    int fd = -1;
    if (unnamed_files_tried()) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return NewFile{folder, {}, fd, left_behind};
        // ENOENT and the like are the folder's own failures; others say the file system has no
        // unnamed files.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS ||
            errno == ENOSPC || errno == EDQUOT)
            return fail(errno_text(errno));
    }
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::filesystem::path temporary =
            folder / fmt::format("{}{}-{}", kTemporaryPrefix, ::getpid(), next_temporary_number());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return NewFile{folder, temporary, fd, left_behind};
        if (errno != EEXIST) return fail(errno_text(errno));
    }
    return fail(errno_text(EEXIST));
}

void drop_new_file(NewFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    if (file.temporary.empty()) return;
    if (::unlink(file.temporary.c_str()) != 0) {
        const std::string error = errno_text(errno);
        if (file.left_behind)
            file.left_behind(error);
        else
            log_warn(kLogTarget, "could not remove a half-written file: {}", error);
    }
    file.temporary.clear();
}

Result<std::filesystem::path> name_new_file(NewFile& file, std::string_view name) {
    if (const int unsynced = sync_file(file.fd); unsynced != 0) {
        drop_new_file(file);
        return fail(errno_text(unsynced));
    }
    // A full disk or a network folder may only report the failure at the close, so an unnamed
    // file is named first and removed again when its close fails.
    if (file.temporary.empty()) {
        auto named = give_name(file, name, link_unnamed);
        const int closed = ::close(file.fd);
        const int close_error = errno;
        file.fd = -1;
        if (named && closed != 0) {
            ::unlink(named->c_str());
            return fail(errno_text(close_error));
        }
        return named;
    }
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0) {
        const int close_error = errno;
        drop_new_file(file);
        return fail(errno_text(close_error));
    }
    auto named = give_name(file, name, link_temporary);
    // The temporary name goes (a rename has taken it already); a named file keeps its new name.
    if (::unlink(file.temporary.c_str()) != 0 && errno != ENOENT)
        log_warn(kLogTarget, "could not remove a temporary file: {}", errno_text(errno));
    file.temporary.clear();
    return named;
}

Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes) {
    auto created = create_new_file(folder);
    if (!created) return created.error();
    NewFile& file = created.value();
    const int write_error = write_all(file.fd, bytes);
    if (write_error == 0) return name_new_file(file, name);
    drop_new_file(file);
    return fail(errno_text(write_error));
}

Result<void> replace_file(const std::filesystem::path& path,
                          const std::filesystem::path& temporary, std::string_view bytes) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_text(errno));
    int error = write_all(fd, bytes);
    if (error == 0) error = sync_file(fd);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail(errno_text(error));
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace quov
