// The reader helper: a long-lived process of our own executable, started once with the reader
// modules loaded, that forks one fresh reader child per file. Each file still gets a process of
// its own, one at a time, bounded in time and killed and reaped by the helper; only the exec, the
// mapping and the module loading are paid once instead of for every file. The helper and its
// child die with the thread that started the helper (PR_SET_PDEATHSIG), so a program killed
// outright leaves none behind.
#pragma once

#include "base/child_process.h"

#include <chrono>
#include <optional>
#include <string>

namespace quov {

// The helper's whole life after the switch: serves the requests arriving on standard input until
// the other end closes, then answers 0. `parent` is the id of the process it serves; each forked
// child answers `run_reader(path)` as its exit status (run_file_reader, extract.h).
int run_reader_helper(const char* parent, int (*run_reader)(const char* path));

// Reads one file in a fresh child of the helper started from `executable` (started on first use,
// again after it died), writing the child's answer to `answer_fd`, which is closed. Answers how
// the child ended, or nothing when the helper could not do it (the caller reads another way).
std::optional<ChildWait> read_through_helper(const std::string& executable, const std::string& path,
                                             std::chrono::milliseconds limit, int answer_fd);

// The helper's process id, or -1 while none runs (tests look at it).
pid_t reader_helper_pid();

}  // namespace quov
