// Test controls of the fake menus, status-bar item, notifications and questions: what was set
// or shown, switches that make each fail, and ways to click, act and answer as a user would.
#pragma once

#include "platform/dialogs.h"
#include "platform/menu.h"
#include "platform/notify.h"
#include "platform/tray.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quov::fake_menus {

struct Notification {
    std::int32_t id = 0;
    std::string title;
    std::string body;
};

struct Recorded {
    std::optional<menu::Menu> app_menu;
    std::map<std::string, menu::Menu> trays;  // id -> its current menu
    std::map<std::string, tray::ItemSpec> tray_specs;
    std::vector<Notification> notifications;
    std::vector<dialogs::Question> questions;
    int tray_menu_sets = 0;
    std::optional<std::string> focused;  // the focused program window
    std::vector<std::string> reloads;
    // Failures by operation: "app_menu", "create_tray", "set_tray_menu", "notify".
    std::map<std::string, std::string> failures;
};

Recorded snapshot();
void fail(const std::string& operation, std::optional<std::string> error);
void reset();

// How questions are answered: at once with this answer, or held until answer_question.
void answer_questions_with(std::optional<bool> confirmed);
// Answers the oldest held question; false when none is held.
bool answer_question(bool confirmed);
std::size_t held_questions();

void set_focused_window(std::optional<std::string> window);
void click_tray(const std::string& id, const tray::Click& click);
void act_on_notification(const notify::Action& action);

}  // namespace quov::fake_menus
