// How the program's process ends: one rule for every thread. Background work runs on detached
// threads (the pools, the folder index, the loops, a stream being followed), and none of them is
// asked to stop or joined: a read of a file or a request to the service may take longer than any
// wait a quit can afford. So once the event loop has ended and its orderly save is done (the
// window state; settings are written as they change), the process ends without running the
// destructors of objects with static storage: no detached thread can then meet a destroyed
// object, and every object such a thread uses lives as long as the process.
//
// The event loop ends the same way whatever asks for it: the quit command and the menu's Quit, an
// update's restart, the end of the session (SIGTERM, SIGHUP, noted from the first lines of main:
// base/quit_signals.h) and the loss of the X display (the shell module turns it into a quit). Only
// a kill skips the orderly save, and the window state is also written a moment after each change
// for that case.
//
// A program that ends through exit all the same (a test program, a start that fails early) runs
// those destructors while the detached threads still run. So an object with static storage that
// such a thread may use is made with new and never destroyed (`static T* kept = new T;`), and
// each of them says so with a pointer here.
//
// What the sudden end leaves is the same as after a kill, and the writers are made for it: a
// store transaction not committed is rolled back by SQLite at the next open, a file is written
// under a temporary name (or none) and given its own only once its bytes are on the disk, and the
// reader helper and its children die with the program (PR_SET_PDEATHSIG).
#pragma once

namespace quov {

// Flushes the log and the standard streams and ends the process with `status`, running neither
// static destructors nor atexit handlers (in a sanitizer build, the leak check that exit would
// have run comes first).
[[noreturn]] void end_process(int status);

}  // namespace quov
