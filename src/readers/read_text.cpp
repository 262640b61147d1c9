#include "readers/read_text.h"

#include "base/unicode_text.h"
#include "readers/terms.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace quov {

namespace {

Error open_error(int err) {
    return fail(fmt::format(fmt::runtime(kReasonCannotOpen), std::strerror(err)));
}

// The line with its white-space runs made single blanks and its ends trimmed.
std::string collapse_blanks(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool pending_blank = false;
    // Kept characters are copied a run at a time, as the bytes they were (an ill-formed byte
    // included): the run starts at `run` while `in_run`.
    bool in_run = false;
    std::size_t run = 0;
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t start = pos;
        const auto byte = static_cast<unsigned char>(line[pos]);
        bool blank;
        if (byte < 0x80) {
            blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
            ++pos;
        } else {
            blank = is_white_space(next_code_point_or_replacement(line, pos));
        }
        if (blank) {
            if (in_run) out.append(line.substr(run, start - run));
            in_run = false;
            pending_blank = !out.empty();
            continue;
        }
        if (in_run) continue;
        if (pending_blank) out += ' ';
        pending_blank = false;
        in_run = true;
        run = start;
    }
    if (in_run) out.append(line.substr(run));
    return out;
}

char32_t first_char(std::string_view text) {
    std::size_t pos = 0;
    return next_code_point_or_replacement(text, pos);
}

char32_t last_char(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return first_char(text.substr(start));
}

// UTF-16 bytes without their byte-order mark, as UTF-8: a lone surrogate and an odd last byte
// become U+FFFD.
std::string utf8_of_utf16(std::string_view bytes, bool big_endian) {
    const auto unit_at = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit_at(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        append_code_point(out, c >= 0xD800 && c <= 0xDFFF ? kReplacementCharacter : c);
    }
    if (i < bytes.size()) append_code_point(out, kReplacementCharacter);
    return out;
}

// UTF-32 bytes after their byte-order mark, as UTF-8: a value that is no Unicode scalar value
// and a cut last character become U+FFFD.
std::string utf8_of_utf32(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        char32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[i + (big_endian ? k : 3 - k)]);
            c = (c << 8) | byte;
        }
        const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        append_code_point(out, scalar ? c : kReplacementCharacter);
    }
    if (i < bytes.size()) append_code_point(out, kReplacementCharacter);
    return out;
}

// UTF-16 written without a byte-order mark still shows its order: text in the Latin, Greek or
// Cyrillic letters leaves the high byte of almost every character zero. True for big-endian when
// the even bytes are mostly zero and the odd ones mostly not; false for little-endian the other
// way round; none when the bytes look like neither.
std::optional<bool> utf16_order_by_zeros(std::string_view bytes) {
    constexpr std::size_t kLookedAt = 8192;
    const std::size_t units = std::min(bytes.size(), kLookedAt) / 2;
    if (units == 0) return std::nullopt;
    std::size_t even_zeros = 0;
    std::size_t odd_zeros = 0;
    for (std::size_t i = 0; i < units; ++i) {
        even_zeros += bytes[2 * i] == '\0' ? 1 : 0;
        odd_zeros += bytes[2 * i + 1] == '\0' ? 1 : 0;
    }
    const auto mostly = [units](std::size_t zeros) { return 2 * zeros > units; };
    const auto few = [units](std::size_t zeros) { return 4 * zeros < units; };
    if (mostly(even_zeros) && few(odd_zeros)) return true;
    if (mostly(odd_zeros) && few(even_zeros)) return false;
    return std::nullopt;
}

// Text in UTF-32 or UTF-16, told by its byte-order mark or, for UTF-16, by its zero bytes, as
// UTF-8; none for every other file, which is read as UTF-8. The UTF-32 marks begin with the
// UTF-16 ones, so they are looked for first. No more is decoded than can be kept: four bytes
// hold any character in either form.
std::optional<std::string> utf8_of_wide_text(std::string_view bytes) {
    constexpr std::string_view kUtf32Little("\xFF\xFE\0\0", 4);
    constexpr std::string_view kUtf32Big("\0\0\xFE\xFF", 4);
    constexpr std::string_view kUtf16Little = "\xFF\xFE";
    constexpr std::string_view kUtf16Big = "\xFE\xFF";
    if (bytes.starts_with(kUtf32Little) || bytes.starts_with(kUtf32Big))
        return utf8_of_utf32(bytes.substr(4, kTextBytesEnough), bytes.starts_with(kUtf32Big));
    if (bytes.starts_with(kUtf16Little) || bytes.starts_with(kUtf16Big))
        return utf8_of_utf16(bytes.substr(2, kTextBytesEnough), bytes.starts_with(kUtf16Big));
    if (const std::optional<bool> big_endian = utf16_order_by_zeros(bytes))
        return utf8_of_utf16(bytes.substr(0, kTextBytesEnough), *big_endian);
    return std::nullopt;
}

Section utf8_text_section(std::string_view bytes) {
    // Only the first budget's worth of characters after the leading marks and blanks can be
    // kept, and they lie in the first kTextBytesEnough bytes from there: decoding more would
    // cost up to three times the file for nothing.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (bytes.substr(start).starts_with(kByteOrderMark)) start += kByteOrderMark.size();
    for (std::size_t pos = start;
         pos < bytes.size() && is_white_space(next_code_point_or_replacement(bytes, pos));)
        start = pos;
    std::string text = utf8_replacing_subparts(bytes.substr(start, kTextBytesEnough));
    return Section{Unit::Section, 1, std::nullopt, std::string(trim_white(text))};
}

}  // namespace

Result<int> open_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return open_error(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return open_error(err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(fmt::format(fmt::runtime(kReasonCannotOpen), kNotRegularFile));
    }
    return fd;
}

Result<std::string> read_whole_file(const std::string& path) {
    Result<int> fd = open_regular_file(path);
    if (!fd) return fd.error();
    std::string bytes;
    struct stat info {};
    if (::fstat(*fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(
            std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kFileSizeLimit + 1));
    const int err = read_rest(*fd, bytes, kFileSizeLimit);
    ::close(*fd);
    if (err != 0) return open_error(err);
    if (bytes.size() > kFileSizeLimit) return fail(std::string(kReasonTooLarge));
    return bytes;
}

int read_rest(int fd, std::string& bytes, std::size_t most) {
    char buffer[65536];
    while (bytes.size() <= most) {
        const std::size_t want = std::min(sizeof buffer, most - bytes.size() + 1);
        const ssize_t n = ::read(fd, buffer, want);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

std::string tidy_text(std::string_view text) {
    return tidy_normal_text(nfkc(text));
}

std::string tidy_normal_text(std::string_view normal) {
    std::string out;
    bool last_output_empty = true;  // nothing output yet counts as "after an empty line"
    bool have_output = false;
    bool previous_input_empty = false;
    std::size_t start = 0;
    while (start <= normal.size()) {
        std::size_t end = normal.find('\n', start);
        if (end == std::string::npos) end = normal.size();
        const std::string line =
            collapse_blanks(std::string_view(normal).substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            if (have_output && !previous_input_empty) {
                out += '\n';
                last_output_empty = true;
            }
            previous_input_empty = true;
            continue;
        }
        previous_input_empty = false;
        if (have_output && !last_output_empty && is_cjk_code_point(last_char(out)) &&
            is_cjk_code_point(first_char(line))) {
            out += line;
            continue;
        }
        if (have_output) out += '\n';
        out += line;
        have_output = true;
        last_output_empty = false;
    }
    return std::string(trim_white(out));
}

Section plain_text_section(std::string_view bytes) {
    if (const std::optional<std::string> wide = utf8_of_wide_text(bytes))
        return utf8_text_section(*wide);
    return utf8_text_section(bytes);
}

Result<Section> read_plain_text(const std::string& path) {
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes) return bytes.error();
    return plain_text_section(*bytes);
}

}  // namespace quov
