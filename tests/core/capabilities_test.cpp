// The five allow-lists together allow exactly the windows column of the command table.
#include "core/capabilities.h"
#include "core/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace quov {
namespace {

using Windows = std::vector<std::string>;
const Windows main_only{"main"};
const Windows main_panel{"main", "panel"};
const Windows panel_only{"panel"};
const Windows lookup_only{"lookup"};
// Lists are compared element by element with what windows_allowed returns, so the order matters.
// Each list here is in alphabetical order, which puts lookup before main.
const Windows main_lookup{"lookup", "main"};

// Written out by hand and not derived from the command table, so that a new command or a wider
// allowance fails the test until it is entered here as well.
const std::map<std::string, Windows> expected_windows = {
    {"app_account", main_panel},
    {"app_allow_lookup", main_only},
    {"app_ask_quov", main_only},
    {"app_brief", main_only},
    {"app_brief_full", main_only},
    {"app_entity", main_only},
    {"app_entity_list", main_only},
    {"app_finish_setup", main_only},
    {"app_meeting_briefs", main_only},
    {"app_meetings", main_panel},
    {"app_open_lookup", main_panel},
    {"app_open_meeting_brief", main_panel},
    {"app_open_palette", panel_only},
    {"app_open_report", main_panel},
    {"app_open_reports_folder", main_only},
    {"app_open_site", main_only},
    {"app_open_website", main_only},
    {"app_quit", panel_only},
    {"app_report", main_only},
    {"app_report_file", main_only},
    {"app_reports", main_panel},
    {"app_search_local", main_only},
    {"app_set_meeting_prep", main_only},
    {"app_set_open_at_login", main_only},
    {"app_setup_state", main_only},
    {"app_show_screen", panel_only},
    {"app_sign_in", main_panel},
    {"app_skip_meeting", main_only},
    {"app_state", main_panel},
    {"app_switch_region", main_only},
    {"app_wait_for_change", main_only},
    {"chat_ask", main_only},
    {"chat_follow", main_only},
    {"chat_list", main_only},
    {"chat_open", main_only},
    {"chat_render", main_only},
    {"chat_stop", main_only},
    {"choose_region", main_only},
    {"deals_add_folder", main_only},
    {"deals_ask", main_only},
    {"deals_context", main_only},
    {"deals_files", main_only},
    {"deals_find", main_only},
    {"deals_history", main_only},
    {"deals_link_company", main_only},
    {"deals_open_file", main_only},
    {"deals_open_link", main_only},
    {"deals_open_source", main_only},
    {"deals_overview", main_panel},
    {"deals_remove_folder", main_only},
    {"deals_review", main_only},
    {"deals_save_answer", main_only},
    {"deals_sent", main_only},
    {"deals_set_auto_review", main_only},
    {"deals_show_folder", main_only},
    {"deals_take_dropped", main_only},
    {"deals_unlink_company", main_only},
    {"lookup_allow_selection", lookup_only},
    {"lookup_ask", lookup_only},
    {"lookup_close", lookup_only},
    {"lookup_open", lookup_only},
    {"lookup_search", main_lookup},
    {"lookup_show_main", lookup_only},
    {"lookup_state", lookup_only},
};

// Searching backwards from position 0 can match only at the very start, so this is a prefix test:
// test_echo passes, a name with test_ further in doesn't.
bool is_test_command(const std::string& name) {
    return name.rfind("test_", 0) == 0;
}

TEST(Capabilities, AllowExactlyTheTablesWindows) {
    // A map drops a repeated key without a word; the fixed count notices that, as well as an entry
    // lost by accident.
    ASSERT_EQ(expected_windows.size(), 64u);
    std::set<std::string> declared;
    // Test commands are kept out because the list above doesn't name them.
    for (const auto& spec : command_table())
        if (!is_test_command(spec.name)) declared.insert(spec.name);
    std::set<std::string> expected_names;
    for (const auto& [name, windows] : expected_windows) expected_names.insert(name);
    // Comparing whole sets fails both for a declared command missing above and for a listed one
    // that is no longer declared.
    EXPECT_EQ(declared, expected_names);

    for (const auto& [name, windows] : expected_windows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(windows_allowed(name), windows);
        // Beside the three windows in the lists come names that none of them contains, among them
        // Main, which shows that letter case counts.
        for (std::string window : {"main", "panel", "lookup", "web", "popup-1", "Main"}) {
            bool listed = std::find(windows.begin(), windows.end(), window) != windows.end();
            EXPECT_EQ(command_allowed(Caller{window, "quov://localhost"}, name), listed) << window;
            // A listed window loses its right as soon as its page comes from another origin, so
            // window and origin must both fit.
            EXPECT_FALSE(command_allowed(Caller{window, "https://quov.example"}, name)) << window;
        }
    }
}

TEST(Capabilities, ShellWindowCommandsForTheMainWindowOnly) {
    const Caller main_page{"main", "quov://localhost"};
    for (std::string name : {"shell:start_dragging", "shell:toggle_maximize"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shell_command_allowed(main_page, name));
        EXPECT_FALSE(shell_command_allowed(Caller{"main", "https://quov.example"}, name));
        EXPECT_FALSE(shell_command_allowed(Caller{"panel", "quov://localhost"}, name));
        EXPECT_FALSE(shell_command_allowed(Caller{"web", "quov://localhost"}, name));
        // The two checks don't overlap: a shell name is refused by the command check even for the
        // main page.
        EXPECT_FALSE(command_allowed(main_page, name));
    }
    // Near misses: shell actions outside the two allowed ones, a command the main page may call
    // but by the other way, and the bare prefix.
    for (std::string name : {"shell:close", "shell:open", "app_state", "shell:"})
        EXPECT_FALSE(shell_command_allowed(main_page, name)) << name;
}

}  // namespace
}  // namespace quov
