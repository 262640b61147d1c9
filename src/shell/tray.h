// The status-bar item "quov": its menu as data (reports, the morning brief, settings with their
// check marks, quitting), built anew from the stored state whenever that changes, and the actions
// of its "tray:" ids: screens, the reports folder, the settings toggles and the folder picker.
// Warnings go to quov_desktop::tray; nothing here shows the user an error.
#pragma once

#include "base/result.h"
#include "core/ui_texts.h"
#include "platform/menu.h"
#include "shell/menu_hooks.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kTrayId = "quov";
inline constexpr std::string_view kTrayIconAsset = "icons/tray.png";
// The icon hosts draw in the panel's own colour, by its name in an icon-theme folder of ours.
inline constexpr std::string_view kSymbolicIconName = "quov-symbolic";
inline constexpr std::string_view kSymbolicIconAsset = "icons/quov-symbolic.svg";
inline constexpr std::size_t kTrayTitleLimit = 40;

// What the menu shows, read when it is built.
struct TrayState {
    std::vector<TrayReport> reports;
    bool meeting_prep_offered = false;  // the calendar can be used at all
    bool meeting_prep = false;
    bool save_reports = true;
    bool morning_brief = true;
    bool open_at_login = false;
};

std::string tray_report_label(const UiTexts& texts, const TrayReport& report);
menu::Menu tray_menu_model(const UiTexts& texts, const TrayState& state);
menu::Menu tray_settings_menu_model(const UiTexts& texts, const TrayState& state);

// The stored settings, the login item (a failed query is logged and reads as off) and the hooks'
// report list and calendar answer.
TrayState current_tray_state();
menu::Menu build_tray_menu(const UiTexts& texts);

// At setup: the item with its icon, tooltip, menu and click handler.
Result<void> create_tray_item(const UiTexts& texts);
// From any thread: rebuilds the menu on the main thread.
void refresh_tray_menu();
void rebuild_tray_menu();

void handle_tray_item(std::string_view id);

void toggle_save_reports();
void toggle_morning_brief();
void toggle_open_at_login();
void choose_reports_folder();
void on_reports_folder_chosen(const Result<std::optional<std::string>>& answer);

// The stored reports folder, else <Documents>/<reports folder name>; none without a Documents
// folder. Never creates it.
std::optional<std::filesystem::path> reports_folder_path();

}  // namespace quov
