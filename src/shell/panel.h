// The menu-bar panel: the window `panel` dropped under the status-bar icon by a left click, hidden
// by a second click or when it loses the focus, and placed on the icon's monitor by `place_panel`.
#pragma once

#include "platform/web.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quov {

inline constexpr std::string_view kPanelWindow = "panel";

// The icon's rectangle as the status-bar item reports it. GtkStatusIcon (XEmbed) gives its
// geometry in logical points; a StatusNotifierItem host gives only the pointer (a 0x0 rectangle).
struct IconRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool logical = true;  // false: physical pixels
};

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };

struct IconEvent {
    IconEventKind kind = IconEventKind::Click;
    MouseButton button = MouseButton::Left;
    bool released = true;  // a click's button went up
    IconRect icon;
    std::uint32_t time = 0;  // the event's X time; 0 when the event has none
};

// The status-bar item's event handler: a released left click shows or hides the panel.
void toggle_panel(const IconEvent& event);
// Builds the hidden panel and loads its page ahead of the first click, so that it drops down at
// once; false when it could not be built (logged), and the next click tries again.
bool prepare_panel();
// Hides the panel when it is visible and notes when.
void hide_panel();

// The panel's top-left corner in physical pixels: centred under (or above) the icon on the
// monitor that holds it, kept 8 points inside; none when there is no monitor at all.
std::optional<std::pair<int, int>> place_panel(const IconRect& icon,
                                               const std::vector<web::Monitor>& monitors);

}  // namespace quov
