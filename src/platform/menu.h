// Menus as data: the app menu bar and the status-bar menu are built by the program as plain
// items, handed to the shell module as JSON, and drawn there by the backend that is at hand.
// Every chosen item with an id reaches the one menu handler on the main thread.
#pragma once

#include "base/result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quov::menu {

enum class ItemKind { Item, Check, Separator, Submenu, Standard };

// The desktop's own items, which act without the program: the shell module carries them out.
enum class Standard {
    About,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,
    CloseWindow,
};

struct MenuItem {
    ItemKind kind = ItemKind::Item;
    std::string id;  // empty: chosen without an action (a placeholder, a submenu's title)
    std::string label;
    bool enabled = true;
    bool checked = false;                 // Check only
    std::string accelerator;              // "CmdOrCtrl+Shift+D"; empty: none
    Standard standard = Standard::About;  // Standard only
    std::vector<MenuItem> children;       // Submenu only
};

using Menu = std::vector<MenuItem>;

MenuItem item(std::string id, std::string label, std::string accelerator = {});
MenuItem check_item(std::string id, std::string label, bool checked);
MenuItem disabled_item(std::string label);
MenuItem separator();
MenuItem submenu(std::string label, Menu children);
// The label is the program's text for it; empty leaves the shell's own.
MenuItem standard(Standard which, std::string label = {});

// The menu as the shell module reads it: an array of objects with "kind", "id", "label",
// "enabled", "checked", "accelerator", "standard" and "children".
std::string menu_json(const Menu& menu);
const char* standard_name(Standard which);

// The handler of every chosen menu item, app menu and status-bar menu alike; called on the main
// thread with the item's id.
using ItemHandler = std::function<void(const std::string& id)>;
void set_item_handler(ItemHandler handler);
// Hands a chosen id to the handler (the platform layer calls it).
void item_chosen(const std::string& id);

// Makes the menu the application's menu bar: on the main window, its accelerators on every
// program window, now and later.
Result<void> set_app_menu(const Menu& menu);

// What the menu's page actions need of the windows: the program window whose web view has the
// keyboard focus (none when no program window has it), and reloading a window's page.
std::optional<std::string> focused_window();
Result<void> reload_window(const std::string& window);

}  // namespace quov::menu
