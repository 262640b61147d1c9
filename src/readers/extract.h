// Reading one file in a child process: the child's side (read one file, answer its Outcome on
// standard output) and the parent's side (run the child, bound it in time, turn every way it can
// end into an Outcome). What an Outcome is and its JSON form: outcome.h.
#pragma once

#include "readers/outcome.h"
#include "readers/reader_helper.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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
// limit). An empty executable means our own. Through the helper, the child is forked by the
// reader helper (reader_helper.h) instead of started from scratch; should the helper fail, the
// file is read by a child started from scratch.
struct ReaderChild {
    std::string executable;
    std::chrono::milliseconds limit{90'000};
    bool through_helper = false;
};
Outcome extract_in_child(const std::string& path, const ReaderChild& child);

// The program's own reader child: our executable, forked by the helper, the full time limit.
ReaderChild program_reader_child();

// Files read ahead, as the folder scan reads: the next files are queued before the outcome of the
// one before is taken, so that the helper forks each child the moment the child before has
// ended while the caller stores what that one read. Each file still has a fresh child of its
// own, one at a time, bounded and ended as extract_in_child's; outcomes are taken in the order
// the files were queued.
struct QueuedRead;
struct ReadsAhead {
    explicit ReadsAhead(ReaderChild child);
    ReadsAhead(const ReadsAhead&) = delete;
    ReadsAhead& operator=(const ReadsAhead&) = delete;
    ~ReadsAhead();  // drops what is still queued

    ReaderChild child;
    std::vector<std::unique_ptr<QueuedRead>> queued;  // oldest first
    HelperReservation reserved;                       // held while files are handed to the helper
};

void queue_read(ReadsAhead& reads, const std::string& path);
// The outcome of the oldest file queued and not yet taken.
Outcome take_read(ReadsAhead& reads);
// Waits for what is queued and drops it.
void drop_reads(ReadsAhead& reads);

// True for a failure that says nothing about the file's content and may well pass: the file could
// not be opened (gone, no permission), the reader could not be started or awaited, or it ran out
// of time (as it may on a busy machine). Such a file deserves another try.
bool is_passing_failure(std::string_view reason);

}  // namespace quov
