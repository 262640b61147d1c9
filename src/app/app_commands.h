// The application's own commands: its state and first-run setup, the region choice, quitting,
// the login item, and the thin commands that hand a page's call on to a window or a screen.
#pragma once

#include "shell/menu_hooks.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quov {

void register_app_commands();

// Ends the application with status 0 once the main loop has saved what it keeps: the quit
// command, the app menu's and the status-bar menu's Quit.
void quit_app();

// The text's words (split at Unicode white space) joined by single blanks, cut to its first
// `limit` characters.
std::string clip_words(std::string_view text, std::size_t limit);

}  // namespace quov
