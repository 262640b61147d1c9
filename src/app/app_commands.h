// The application's own commands: its state and first-run setup, the region choice, quitting,
// the login item, and the thin commands that hand a page's call on to a window or a screen.
#pragma once

namespace quov {

void register_app_commands();

}  // namespace quov
