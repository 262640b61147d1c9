// Plain-text files, the whole-file read every reader starts with, and `tidy_text`, the clean-up
// of page and slide text (NFKC, blanks collapsed, CJK lines that a layout broke joined again).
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

Result<Section> read_plain_text(const std::string& path);
// The same on bytes already read.
Section plain_text_section(std::string_view bytes);

}  // namespace quov
