#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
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
// The longest suffix create_unique_file may add before the extension.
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

Result<NewFile> create_unique_file(const std::filesystem::path& folder, std::string_view name) {
    std::string_view stem = name;
    std::string_view ending;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        stem = name.substr(0, dot);
        ending = name.substr(dot);
    }
    for (int number = 1; number <= kMaxNumberedName; ++number) {
        std::string candidate =
            number == 1 ? std::string(name) : fmt::format("{} ({}){}", stem, number, ending);
        std::filesystem::path path = folder / candidate;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return NewFile{path, fd};
        if (errno != EEXIST) return fail(errno_text(errno));
    }
    return fail(std::string(kTooManyFilesWithThisName));
}

Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes) {
    auto created = create_unique_file(folder, name);
    if (!created) return created.error();
    const NewFile& file = created.value();

    int write_error = 0;
    for (std::size_t done = 0; done < bytes.size() && write_error == 0;) {
        ssize_t wrote = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0)
            write_error = errno;
        else
            done += static_cast<std::size_t>(wrote);
    }
    // A full disk or a network folder may only report the failure at the close.
    if (::close(file.fd) != 0 && write_error == 0) write_error = errno;
    if (write_error == 0) return file.path;

    std::error_code removal;
    std::filesystem::remove(file.path, removal);
    if (removal)
        log_warn(kLogTarget, "could not remove a half-written file: {}", removal.message());
    return fail(errno_text(write_error));
}

}  // namespace quov
