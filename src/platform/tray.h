// The status-bar item: an icon with a tooltip and a menu (platform/menu.h), whose clicks are
// reported to the program. The shell module draws it as a StatusNotifierItem when a host watches
// the session bus, else as an XEmbed tray icon; with neither, the item exists unseen and a
// warning says so. Callable from any thread; the module does the work on the main loop.
#pragma once

#include "base/result.h"
#include "platform/menu.h"

#include <functional>
#include <string>
#include <string_view>

namespace quov::tray {

enum class ClickKind { LeftDown, LeftUp, Other };

// A click on the icon, with where it happened (screen position, physical pixels) and the icon's
// place when the backend knows it (width 0 when not).
struct Click {
    ClickKind kind = ClickKind::Other;
    int x = 0;
    int y = 0;
    int icon_x = 0;
    int icon_y = 0;
    int icon_width = 0;
    int icon_height = 0;
};

struct ItemSpec {
    std::string id;
    std::string_view icon_png;  // the compiled-in PNG, shown where no icon by name is found
    // A symbolic icon's name in the icon-theme folder, which hosts recolour; empty: none.
    std::string icon_name;
    std::string icon_theme_path;
    std::string tooltip;
    bool template_image = true;
    bool menu_on_left_click = false;
};

using ClickHandler = std::function<void(const Click&)>;

// Decodes the icon and shows the item with its menu. Fails when the icon cannot be decoded or
// the item cannot be made.
Result<void> create_item(const ItemSpec& spec, const menu::Menu& menu, ClickHandler on_click);
bool item_exists(const std::string& id);
// Replaces the item's whole menu.
Result<void> set_menu(const std::string& id, const menu::Menu& menu);

}  // namespace quov::tray
