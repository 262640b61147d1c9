// Window-state persistence: the kept states of `main` and `web`, put back when such a window is
// built, followed in memory as it moves and changes, written a moment after the last change and
// again when the main loop ends. The write while running is what a session that ends without an
// orderly quit (a crash, a power loss, a kill) still keeps. The shell's hooks call these.
#pragma once

#include "platform/web.h"

#include <string>

namespace quov {

// Reads the kept states from the file in the configuration folder (none when it is missing).
void load_kept_windows();

// A window about to be built takes its kept size, place and state, moved onto a monitor that
// is there now.
void put_back_kept_state(web::WindowSpec& spec);

// A window moved, was resized or changed state: followed, and written once the changes pause.
void follow_window(const std::string& label, const web::WindowGeometry& geometry);

// Writes the kept states now (the end of the main loop).
void save_kept_windows();

}  // namespace quov
