// The reader helper: a long-lived process of our own executable, started once, that forks one
// fresh reader child per file (the children of PDF, e-mail and Office files through a helper of
// their kind, forked from it once with that kind's reader module loaded). Each file still gets a
// process of its own, one at a time, bounded in time and killed and reaped by the helper; only the
// exec, the mapping and the module loading are paid once instead of for every file. The next file
// may be handed over while a child reads: the helper forks its child the moment the one before has
// ended. The helper and its child die with the thread that started the helper
// (PR_SET_PDEATHSIG), so a program killed outright leaves none behind.
#pragma once

#include "base/child_process.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace quov {

// The helper's whole life after the switch: serves the requests arriving on standard input until
// the other end closes, then answers 0. `parent` is the id of the process it serves; each forked
// child answers `run_reader(path)` as its exit status (run_file_reader, extract.h).
int run_reader_helper(const char* parent, int (*run_reader)(const char* path));

// The helper serves one reader at a time: whoever hands files over holds the reservation until
// each of them is answered.
using HelperReservation = std::unique_lock<std::mutex>;
HelperReservation reserve_reader_helper();

// Hands one file to the helper started from `executable` (started on first use, again after it
// died) without waiting for it: the helper forks the file's child once the child of every file
// handed over before has ended, and the child writes its answer to `answer_fd`, which is closed
// here. False when the helper could not take the file (the caller reads it another way).
bool hand_to_helper(HelperReservation& reserved, const std::string& executable,
                    const std::string& path, std::chrono::milliseconds limit, int answer_fd);

// How the child of the oldest file handed over and not yet answered ended, waited for at most
// `limit` and a grace. Nothing when the helper died or hung: it is stopped, and every file still
// handed to it answers nothing as well, in its turn.
std::optional<ChildWait> helper_answer(HelperReservation& reserved,
                                       std::chrono::milliseconds limit);

// The helper's process id, or -1 while none runs (tests look at it).
pid_t reader_helper_pid();
// Stops the helper, as before the first file (for tests): the next file starts another.
void stop_reader_helper();

}  // namespace quov
