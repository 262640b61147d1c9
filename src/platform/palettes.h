// What the look-up and the menu-bar panel need of the shell beyond web.h: a palette's window
// style, focus and activation with the event's time, the pointer's monitor, moving in physical
// pixels, the focus-loss event, and the other program that was active (_NET_ACTIVE_WINDOW), so
// that closing the look-up can give it the focus back. Any thread; the real one (linux/) goes to
// the shell module, tests link fake/.
#pragma once

#include "base/result.h"
#include "platform/web.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quov::web {

// A window of the desktop that is not ours, as X names it; 0 is none.
using ForeignWindow = std::uint64_t;

// Styles a built window as a palette: no frame, not resizable, above the others, on every
// workspace, kept out of the taskbar and pager, its WM role its label.
Result<void> make_palette(const std::string& window);
// Whether the window has the keyboard focus of its toplevel.
Result<bool> is_active(const std::string& window);
// The label of the window of ours that has the focus, if any.
std::optional<std::string> focused_window();
// Shows, raises and focuses the window with the event's X time (0: the X server's time now).
Result<void> present(const std::string& window, std::uint32_t event_time);
// The monitor under the pointer, logical points and scale; none without one.
std::optional<Monitor> pointer_monitor();
// Moves the window's frame to the physical point.
Result<void> move_to(const std::string& window, int x, int y);
// Called on the main thread when a palette window (made by make_palette) loses the focus.
void on_focus_lost(std::function<void(const std::string& window)> handler);

// The desktop's active window (_NET_ACTIVE_WINDOW) when it is not one of ours; 0 otherwise.
ForeignWindow active_foreign_window();
// Activates that window again when it still exists; fails when it is gone.
Result<void> activate_foreign_window(ForeignWindow window, std::uint32_t event_time);

}  // namespace quov::web
