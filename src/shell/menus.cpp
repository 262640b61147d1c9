/*
 * Describes the application menu as data and carries out its items by id. An id given in
 * app_menu_model needs a branch of the same spelling in handle_menu_item, because an unknown id is
 * silently ignored; the standard entries carry no id of ours and have no branch. Page actions go
 * to the focused window or else the main one, and other modules are reached directly or through
 * the menu hooks.
 */
#include "shell/menus.h"

#include "base/log.h"
#include "core/region.h"
#include "platform/web.h"
#include "shell/links.h"
#include "shell/site_pages.h"
#include "shell/tray.h"
#include "shell/windows.h"

#include <mutex>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::menu";
constexpr std::string_view kAppSubmenuTitle = "QUOV";
// Does nothing on a page that has not set up quovShell.
constexpr std::string_view kPaletteScript = "window.quovShell && window.quovShell.openPalette()";
constexpr std::string_view kBackScript = "history.back()";
constexpr std::string_view kForwardScript = "history.forward()";

// Guards update_check, which is empty until set_interactive_update_check is called.
std::mutex check_lock;
std::function<void()> update_check;

void log_action(const Result<void>& done) {
    if (!done) log_warn(kTarget, "menu action failed: {}", done.error_text());
}

// The window whose web view has the focus, else the main window; none when neither exists.
std::optional<std::string> focused_or_main_window() {
    // The focused window wins, so reload, back and forward act on the page the user is looking at,
    // even in a pop-up.
    if (auto focused = menu::focused_window()) return focused;
    std::string main(kMainWindow);
    if (web::window_exists(main)) return main;
    return std::nullopt;
}

// The window is brought up before the script is sent. Its existence is checked afterwards because
// show_main_window's outcome is not known here.
void ask_in_main_window() {
    show_main_window();
    std::string main(kMainWindow);
    if (web::window_exists(main)) log_action(web::run_script(main, std::string(kPaletteScript)));
}

// Hands on only a page that is_service_link accepts. With another page in front, no window or no
// readable URL, the item quietly does nothing.
void open_in_browser() {
    auto window = focused_or_main_window();
    if (!window) return;
    auto url = web::current_url(*window);
    if (!url) return;
    if (is_service_link(*url)) open_outside(*url);
}

}  // namespace

void set_interactive_update_check(std::function<void()> check) {
    std::lock_guard guard(check_lock);
    update_check = std::move(check);
}

// Builds the model without touching the screen; build_app_menu installs it. Labels come from the
// given texts, except the first submenu's fixed title.
menu::Menu app_menu_model(const UiTexts& t) {
    using namespace menu;
    auto s = [](std::string_view text) { return std::string(text); };
    auto own = [&](Standard which, std::string_view label) { return standard(which, s(label)); };
    Menu application = {
        own(Standard::About, t.about_app),
        item("check-updates", s(t.check_for_updates)),
        separator(),
        item("switch-region", s(t.switch_region)),
        // The desktop has no Services menu and no application-wide hiding: those items are left
        // out, and Quit follows.
        separator(),
        own(Standard::Quit, t.quit_app),
    };
    Menu edit = {
        own(Standard::Undo, t.undo),
        own(Standard::Redo, t.redo),
        separator(),
        own(Standard::Cut, t.cut),
        own(Standard::Copy, t.copy),
        own(Standard::Paste, t.paste),
        own(Standard::SelectAll, t.select_all),
    };
    // The look-up's keys here belong to the menu entry; the system-wide grab is made by
    // register_lookup_shortcut from kLookupAccelerator. A change of keys has to be made in both
    // constants.
    Menu view = {
        item("today", s(t.today), "CmdOrCtrl+1"),
        item("ask", s(t.ask_quov), "CmdOrCtrl+K"),
        item("deals", s(t.deal_folders), "CmdOrCtrl+Shift+D"),
        item("reports", s(t.reports)),
        item("lookup", s(t.look_up), s(kLookupShortcut)),
        separator(),
        item("website", s(t.website)),
        separator(),
        item("reload", s(t.reload), "CmdOrCtrl+R"),
        item("back", s(t.back), "CmdOrCtrl+["),
        item("forward", s(t.forward), "CmdOrCtrl+]"),
        separator(),
        item("open-in-browser", s(t.open_page_in_browser)),
        separator(),
        own(Standard::ToggleFullScreen, t.toggle_full_screen),
    };
    Menu window = {
        own(Standard::Minimize, t.minimize),
        own(Standard::Zoom, t.zoom),
        separator(),
        own(Standard::CloseWindow, t.close_window),
    };
    return {
        submenu(std::string(kAppSubmenuTitle), std::move(application)),
        submenu(s(t.menu_edit), std::move(edit)),
        submenu(s(t.menu_view), std::move(view)),
        submenu(s(t.menu_window), std::move(window)),
    };
}

Result<void> build_app_menu(const UiTexts& texts) {
    return menu::set_app_menu(app_menu_model(texts));
}

void handle_menu_item(std::string_view id) {
    // Tray entries share this handler and are recognised by prefix before anything else, so an id
    // in the application menu must not begin with it.
    if (id.starts_with(kTrayIdPrefix)) return handle_tray_item(id);
    MenuHooks hooks = menu_hooks();
    if (id == "check-updates") {
        // Copied under the lock and called after its release, so a long check does not hold up the
        // setter, and a check that sets a new one does not deadlock.
        std::function<void()> check;
        {
            std::lock_guard guard(check_lock);
            check = update_check;
        }
        if (check) check();
    } else if (id == "switch-region") {
        open_region_picker();
    } else if (id == "today") {
        open_screen("app.html", {});
    } else if (id == "ask") {
        ask_in_main_window();
    } else if (id == "deals") {
        open_screen("deals.html", {});
    } else if (id == "reports") {
        open_screen("reports.html", {});
    } else if (id == "lookup") {
        // Each hook can still be unset, and calling an empty std::function would throw.
        if (hooks.toggle_lookup) hooks.toggle_lookup();
    } else if (id == "website") {
        if (auto opened = open_sign_in(); !opened)
            log_warn(kTarget, "could not open the QUOV website: {}", opened.error_text());
    } else if (id == "reload") {
        if (auto window = focused_or_main_window()) log_action(menu::reload_window(*window));
    } else if (id == "back") {
        // Back and forward use the page's own history, where a step past either end has no effect.
        if (auto window = focused_or_main_window())
            log_action(web::run_script(*window, std::string(kBackScript)));
    } else if (id == "forward") {
        if (auto window = focused_or_main_window())
            log_action(web::run_script(*window, std::string(kForwardScript)));
    } else if (id == "open-in-browser") {
        open_in_browser();
    }
}

}  // namespace quov
