// The app menu as data and the one handler of both menus: its ids, the actions on the focused or
// main window, the hooks of the panel and look-up, and ids no menu has.
#include "shell/menus.h"

#include "core/ui_texts.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "support/shell_support.h"
#include "support/test_build.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace quov {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Drives the app menu and its handler with no desktop behind them. A test asks app_menu_model for
// the menu as data, or passes an id to handle_menu_item, and then reads what the fakes recorded:
// window calls, page scripts, reloads, opened links and log lines. The fakes and the installed
// hooks are shared state that outlives a test, so SetUp empties the menu and opener fakes after
// the base has set up its own. The web fake is read and changed under its lock.
class Menus : public testing_support::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fake_menus::reset();
        fake_opener::reset();
    }
};

// The menu's shape in one line per entry: kind, id, label, accelerator.
std::vector<std::string> outline(const menu::Menu& menu, const std::string& indent = "") {
    std::vector<std::string> lines;
    for (const auto& item : menu) {
        switch (item.kind) {
            case menu::ItemKind::Separator:
                lines.push_back(indent + "---");
                break;
            case menu::ItemKind::Standard:
                lines.push_back(indent + "[" + menu::standard_name(item.standard) + "]");
                break;
            case menu::ItemKind::Submenu: {
                lines.push_back(indent + item.label + ":");
                // The recursion adds two blanks for each level, which is how "  [about]" is told
                // apart from a top-level entry.
                for (auto& line : outline(item.children, indent + "  ")) lines.push_back(line);
                break;
            }
            // Plain and check items end up here. A plain item prints as "today Today CmdOrCtrl+1";
            // a check item adds " [x]" or " [ ]", and a disabled one adds " (off)".
            default:
                lines.push_back(
                    indent + item.id + " " + item.label +
                    (item.accelerator.empty() ? "" : " " + item.accelerator) +
                    (item.kind == menu::ItemKind::Check ? (item.checked ? " [x]" : " [ ]") : "") +
                    (item.enabled ? "" : " (off)"));
        }
    }
    return lines;
}

// ElementsAre compares order, separators and exact text, so a moved entry or a changed shortcut
// fails here. Entries in square brackets are the desktop's standard items, printed by kind. The
// twelve others carry an id that handle_menu_item must know.
TEST_F(Menus, TheAppMenuHasFourSubmenusWithTwelveProgramItems) {
    auto menu = app_menu_model(english_ui_texts());
    EXPECT_THAT(
        outline(menu),
        ElementsAre("QUOV:", "  [about]", "  check-updates Check for Updates…", "  ---",
                    "  switch-region Switch Region…", "  ---", "  [quit]", "Edit:", "  [undo]",
                    "  [redo]", "  ---", "  [cut]", "  [copy]", "  [paste]", "  [select-all]",
                    "View:", "  today Today CmdOrCtrl+1", "  ask Ask QUOV… CmdOrCtrl+K",
                    "  deals Deal Folders… CmdOrCtrl+Shift+D", "  reports Reports",
                    "  lookup Look Up… Alt+Shift+B", "  ---", "  website QUOV Website", "  ---",
                    "  reload Reload CmdOrCtrl+R", "  back Back CmdOrCtrl+[",
                    "  forward Forward CmdOrCtrl+]", "  ---",
                    "  open-in-browser Open This Page in Browser", "  ---", "  [fullscreen]",
                    "Window:", "  [minimize]", "  [zoom]", "  ---", "  [close-window]"));
    auto chinese = app_menu_model(chinese_ui_texts());
    EXPECT_EQ(chinese[0].label, "QUOV");
    EXPECT_EQ(chinese[1].label, chinese_ui_texts().menu_edit);
    // The desktop's own items speak the program's language too.
    std::vector<std::string> edit_labels;
    // The outline prints a standard item's kind and not its label, so the translated labels are
    // collected separately. The empty one in the middle is the separator between redo and cut.
    for (const auto& entry : chinese[1].children) edit_labels.push_back(entry.label);
    EXPECT_THAT(edit_labels, ElementsAre("撤销", "重做", "", "剪切", "复制", "粘贴", "全选"));
    EXPECT_EQ(chinese[3].children.back().label, "关闭窗口");
    EXPECT_EQ(menu[0].children.back().label, "Quit");

    // ASSERT ends the test if the build fails, since the next line dereferences the menu the fake
    // should have received.
    ASSERT_TRUE(build_app_menu(english_ui_texts()));
    EXPECT_EQ(outline(*fake_menus::snapshot().app_menu), outline(menu));
    // The platform's error text must come through build_app_menu unchanged.
    fake_menus::fail("app_menu", "no menu service");
    EXPECT_EQ(build_app_menu(english_ui_texts()).error_text(), "no menu service");
}

// The stored region decides where a screen item leads. With "global" stored, "today" opens
// app.html and "switch-region" passes the present region on as ?current=global. With no region,
// "today" falls back to the picker, this time without a current value.
TEST_F(Menus, ScreenItemsOpenTheirScreensOrThePickerWithoutARegion) {
    write_settings("global", true);
    struct Case {
        const char* id;
        const char* url;
    } cases[] = {
        {"today", "quov://localhost/app.html"},
        {"deals", "quov://localhost/deals.html"},
        {"reports", "quov://localhost/reports.html"},
        {"switch-region", "quov://localhost/index.html?current=global"},
    };
    for (const auto& c : cases) {
        // Cleared in each round, so that the last call belongs to this id. Comparing just the last
        // one leaves room for calls made before the navigation.
        clear_calls();
        handle_menu_item(c.id);
        EXPECT_EQ(calls().back(), std::string("navigate main ") + c.url) << c.id;
    }
    write_settings(nullptr, false);
    clear_calls();
    handle_menu_item("today");
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/index.html");
}

// Reload is a call to the platform, while back and forward run as scripts in the page, hence two
// lists to check. The first two actions go to the focused "lookup", the last two to "main".
TEST_F(Menus, PageActionsGoToTheFocusedWindowElseMain) {
    {
        // The inner block gives the lock back before handle_menu_item runs, because its scripts
        // are recorded in this same fake.
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows = {"main", "lookup"};
    }
    fake_menus::set_focused_window("lookup");
    handle_menu_item("reload");
    handle_menu_item("back");
    fake_menus::set_focused_window(std::nullopt);
    handle_menu_item("reload");
    handle_menu_item("forward");
    EXPECT_THAT(fake_menus::snapshot().reloads, ElementsAre("lookup", "main"));
    std::lock_guard guard(fake_web::lock());
    EXPECT_THAT(fake_web::recorded().scripts,
                ElementsAre(std::pair<std::string, std::string>("lookup", "history.back()"),
                            std::pair<std::string, std::string>("main", "history.forward()")));
}

// With the window list empty there is not even a main window to fall back to. The four ids must
// then return without a reload or a window call.
TEST_F(Menus, WithNoWindowPageActionsDoNothing) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.clear();
    }
    for (const char* id : {"reload", "back", "forward", "open-in-browser"}) handle_menu_item(id);
    EXPECT_TRUE(fake_menus::snapshot().reloads.empty());
    EXPECT_THAT(calls(), ElementsAre());
}

TEST_F(Menus, OpenInBrowserTakesOnlyServiceLinks) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
    {
        std::lock_guard guard(fake_web::lock());
        auto& r = fake_web::recorded();
        r.windows = {"main", "web"};
        r.state["main"].url = "quov://localhost/app.html";
        r.state["web"].url = "https://127.0.0.1/chat?x=1";  // the test build's site
    }
    handle_menu_item("open-in-browser");  // our own page: nothing
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());
    fake_menus::set_focused_window("web");
    handle_menu_item("open-in-browser");
    EXPECT_THAT(fake_opener::snapshot().calls, ElementsAre("uri https://127.0.0.1/chat?x=1"));
}

// The window calls must come in this order. The script tests for window.quovShell first, so a page
// without that object does nothing instead of throwing.
TEST_F(Menus, AskBringsUpMainAndOpensThePalette) {
    handle_menu_item("ask");
    EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main"));
    std::lock_guard guard(fake_web::lock());
    EXPECT_THAT(fake_web::recorded().scripts,
                ElementsAre(std::pair<std::string, std::string>(
                    "main", "window.quovShell && window.quovShell.openPalette()")));
}

// No region is stored here, so there is no site to choose. The handler reports that in the log and
// has no return value to check.
TEST_F(Menus, WebsiteWithoutARegionOnlyWarns) {
    handle_menu_item("website");
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::menu][WARN] could not open the QUOV "
                                      "website: choose a region first"));
}

// The app menu's "lookup" and the tray's "tray:lookup" share one hook, hence two look-ups against
// one update check. Ids match exactly: another case, a trailing blank, a bare "tray:" or a longer
// id does nothing.
TEST_F(Menus, HooksAreCalledAndUnknownIdsAreIgnored) {
    int lookups = 0, checks = 0;
    MenuHooks hooks;
    hooks.toggle_lookup = [&] { ++lookups; };
    set_menu_hooks(hooks);
    set_interactive_update_check([&] { ++checks; });
    handle_menu_item("lookup");
    handle_menu_item("tray:lookup");
    handle_menu_item("check-updates");
    for (const char* id : {"", "Today", "today ", "tray:", "tray:nothing", "check-updates2"})
        handle_menu_item(id);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(checks, 1);
    EXPECT_THAT(calls(), ElementsAre());
    // The hooks above hold references to this test's counters. They are replaced before the
    // counters go out of scope, or a later test could call into dead variables.
    set_menu_hooks({.toggle_lookup = [] {}});
    set_interactive_update_check(nullptr);
}

TEST_F(Menus, MenusCrossAsJson) {
    // One of each shape that needs its own fields: a checked item, a separator, and a submenu with
    // a disabled child. The underscore in "a_b" must cross as it is.
    menu::Menu m = {menu::check_item("tray:x", "a_b", true), menu::separator(),
                    menu::submenu("S", {menu::disabled_item("none")})};
    auto json = nlohmann::json::parse(menu::menu_json(m));
    EXPECT_EQ(json[0]["kind"], "check");
    EXPECT_EQ(json[0]["label"], "a_b");
    EXPECT_EQ(json[0]["checked"], true);
    EXPECT_EQ(json[1]["kind"], "separator");
    EXPECT_EQ(json[2]["children"][0]["enabled"], false);
    // A stray byte in a label (a report title) never keeps a menu from being drawn.
    EXPECT_NO_FATAL_FAILURE(menu::menu_json({menu::item("x", "bad \xff byte")}));
}

}  // namespace
}  // namespace quov
