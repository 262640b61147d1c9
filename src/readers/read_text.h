// Plain-text files, the whole-file read every reader starts with, `tidy_text`, the clean-up of
// page and slide text (NFKC, blanks collapsed, CJK lines that a layout broke joined again), and
// `text_in_charset`, the one place where bytes in some character set become UTF-8.
#pragma once

#include "base/result.h"
#include "readers/outcome.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quov {

inline constexpr std::string_view kReasonCannotOpen = "could not open the file: {}";

inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The file opened for reading, not through a symbolic link and never blocking on a device or a
// pipe that wears a document's name; a regular file or "could not open the file: {}".
Result<int> open_regular_file(const std::string& path);
// The whole file, or "could not open the file: {}" with the system's error text, or "file is too
// large" once more than the size limit has been read (a file may grow while it is read).
Result<std::string> read_whole_file(const std::string& path);
// Appends what is left to read on `fd` to `bytes`, reading again after an interruption, and
// stops once `bytes` holds more than `most`. Answers 0 at the end or at that point, or the errno
// of the read that failed.
int read_rest(int fd, std::string& bytes, std::size_t most = SIZE_MAX);

std::string tidy_text(std::string_view text);
// tidy_text of text that is in NFKC already (nfkc or nfkc_utf16 gave it).
std::string tidy_normal_text(std::string_view normal);

// Bytes labelled with a character set's name (empty when none is given) as UTF-8, never losing a
// byte: valid multi-byte UTF-8 is UTF-8 whatever the label; otherwise the first set that fits
// every byte among the label's, its usual larger relative and, where the label tells nothing
// (none, one no converter knows, ASCII, UTF-8 that does not fit), a CJK set that reads as CJK
// text, then windows-1252. When none fits, each byte that does not becomes U+FFFD.
std::string text_in_charset(std::string_view bytes, std::string_view label);

Result<Section> read_plain_text(const std::string& path);
// The same on bytes already read.
Section plain_text_section(std::string_view bytes);

}  // namespace quov
