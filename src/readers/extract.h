// Reading one file in a child process: the child's side (read one file, answer its Outcome on
// standard output) and the parent's side (run the child, bound it in time, turn every way it can
// end into an Outcome). What an Outcome is and its JSON form: outcome.h.
#pragma once

#include "readers/outcome.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace quov {

// Reads one file (in the child): kind, size check, the kind's reader, then finish_sections.
// `path` is raw bytes, passed to the system unchanged.
Outcome extract_file(const std::string& path);

// The child's whole life after the switch: read, write the answer, answer the exit status
// (0, or 1 when writing or flushing standard output failed).
int run_file_reader(const char* path);
// The same with another reader in place of extract_file (a test stand-in child uses it).
int run_file_reader_with(const char* path, Outcome (*read)(const std::string& path));

// The most the parent takes from a reader child: far above what the text budget lets an answer
// reach, far below what would strain the program. A larger answer is no answer.
inline constexpr std::size_t kChildAnswerLimit = std::size_t{64} << 20;

// Reads everything from `fd` until end of file, then closes it (the pipe-reader thread's body).
// More than kChildAnswerLimit bytes give nothing: the rest is not read.
std::string read_child_output(int fd);

// Reads one file in a child process of our own executable, at most 90 s; never fails otherwise.
Outcome extract_in_child(const std::string& path);

// The same with the executable and the time limit given (tests use a stand-in child and a short
// limit). An empty executable means our own.
struct ReaderChild {
    std::string executable;
    std::chrono::milliseconds limit{90'000};
};
Outcome extract_in_child(const std::string& path, const ReaderChild& child);

}  // namespace quov
