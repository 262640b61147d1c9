// The app menu (its four submenus as data) and the one handler of every chosen menu item.
#pragma once

#include "core/ui_texts.h"
#include "platform/menu.h"
#include "shell/menu_hooks.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kTrayIdPrefix = "tray:";

menu::Menu app_menu_model(const UiTexts& texts);
// Builds the app menu and makes it the application's menu.
Result<void> build_app_menu(const UiTexts& texts);

// Every chosen item of both menus, on the main thread.
void handle_menu_item(std::string_view id);

// Runs the update check the menu asks for (set by the updates module's owner at start-up).
void set_interactive_update_check(std::function<void()> check);

}  // namespace quov
