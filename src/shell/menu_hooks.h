// The hooks through which the menus reach the panel, the look-up, the report list, meeting prep
// and quitting: other modules fill them at start-up, and each does nothing, or answers nothing,
// until then.
#pragma once

#include "platform/tray.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

// The look-up hot-key as the user sees it, in this platform's form of key combinations (also the
// menu's accelerator notation).
inline constexpr std::string_view kLookupShortcut = "Alt+Shift+B";

enum class ReportClass { Running, Ready, Attention, Stopped };

// One entry of the report list as the status-bar menu shows it.
struct TrayReport {
    std::string task_id;
    std::string title;
    ReportClass report_class = ReportClass::Running;
};

struct MenuHooks {
    std::function<void(const tray::Click&)> toggle_panel{};
    std::function<void()> hide_panel{};
    std::function<void()> toggle_lookup{};
    std::function<std::vector<TrayReport>()> report_list_snapshot{};
    std::function<bool()> calendar_usage_declared{};
    std::function<void()> toggle_meeting_prep{};
    // Ends the application the one orderly way (status 0, state saved).
    std::function<void()> quit{};
};

// Replaces the hooks that are set in `hooks`; the others stay.
void set_menu_hooks(const MenuHooks& hooks);
MenuHooks menu_hooks();

}  // namespace quov
