// Signals that end the program the way its Quit does: the end of a session (a logout or a
// shutdown sends SIGTERM, a closed terminal SIGHUP). Their handlers are set from the first lines
// of main, so a signal at any moment of the start is noted instead of ending the process by its
// default; the quit itself is carried out once the program can, and then takes the orderly way
// (base/process_end.h).
//
// Nothing is blocked: a blocked signal stays blocked across exec, while a caught one goes back
// to its default there, so the reader child and every other child keep the default behaviour.
#pragma once

#include <functional>
#include <initializer_list>

namespace quov {

// Notes each of `signals` from now on. On the main thread, before it starts other threads or
// children; more signals may be added later.
void note_quit_signals(std::initializer_list<int> signals);

// Calls `quit` on a thread of its own for each noted signal, those that came before this call
// included. Only the first call counts.
void quit_on_noted_signals(std::function<void()> quit);

}  // namespace quov
