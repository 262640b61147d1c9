// The application's own commands: its state and first-run setup, the region choice, quitting,
// the login item, and the thin commands that hand a page's call on to a window or a screen.
#pragma once

#include "shell/menu_hooks.h"

namespace quov {

void register_app_commands();

// Ends the application with status 0 once the main loop has saved what it keeps: the quit
// command, the app menu's and the status-bar menu's Quit.
void quit_app();

}  // namespace quov
