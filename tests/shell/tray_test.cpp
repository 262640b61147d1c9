// The status-bar menu from the stored state, its report labels, its "tray:" actions and the
// settings toggles on a temporary configuration folder.
#include "shell/tray.h"

#include "core/settings.h"
#include "platform/autostart.h"
#include "platform/fake/dialogs_fake.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "shell/alerts.h"
#include "shell/menus.h"
#include "support/shell_support.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quov {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Follows the status-bar menu from stored state to screen and back. Tests build it as data with
// tray_menu_model, or have create_tray_item pass it to the fake desktop, then press items by id
// and compare the settings file, the menu now shown and the recorded calls. The report list and
// the calendar flag reach the menu through hooks that read the fixture's members, so a test sets
// those before it creates the item. Reports and Settings are found by position, entries 4 and 7,
// counted from 0 with separators included.
class Tray : public testing_support::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fake_menus::reset();
        fake_opener::reset();
        set_menu_hooks({.report_list_snapshot = [this] { return reports; },
                        .calendar_usage_declared = [this] { return calendar; }});
    }
    void TearDown() override {
        // The hooks from SetUp hold a pointer to this fixture. They are replaced by ones that hold
        // nothing before the fixture is destroyed.
        set_menu_hooks({.report_list_snapshot = [] { return std::vector<TrayReport>{}; },
                        .calendar_usage_declared = [] { return false; }});
        ShellTest::TearDown();
    }
    std::filesystem::path config() const {
        return folder.path() / "XDG_CONFIG_HOME" / "com.quov.desktop";
    }
    // A file that does not exist reads as an empty string, so a HasSubstr check on it fails with a
    // clear message.
    std::string settings_text() const {
        std::ifstream in(config() / "settings.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reads the menu last handed to the fake desktop, not a newly built model, so it also proves
    // that a rebuild took place. Create the tray item before calling it.
    menu::Menu shown() const { return fake_menus::snapshot().trays["quov"]; }
    // Expects the whole tray menu, since Settings is entry 7 of it. The result points into m: with
    // settings_item(shown(), ...) it lasts until the end of that statement, so read a field at
    // once and do not keep the reference.
    const menu::MenuItem& settings_item(const menu::Menu& m, const std::string& id) const {
        for (const auto& item : m[7].children)
            if (item.id == id) return item;
        // Throwing ends the test with the missing id in the message.
        throw std::runtime_error("no item " + id);
    }

    // The hooks read these two members at the time they are called, so a change shows up at the
    // next build of the menu.
    std::vector<TrayReport> reports;
    bool calendar = false;
};

// Writes "id|label", plus "|off" for a disabled item. Submenus have no id and come out as
// "|Reports". Check marks are not shown; tests read those through settings_item.
std::vector<std::string> labels(const menu::Menu& m) {
    std::vector<std::string> out;
    for (const auto& item : m)
        out.push_back(item.kind == menu::ItemKind::Separator
                          ? "---"
                          : item.id + "|" + item.label + (item.enabled ? "" : "|off"));
    return out;
}

// A default state has no reports, and the submenu then holds one disabled line in their place. The
// look-up shortcut is part of the label's text here, after four blanks.
TEST_F(Tray, TenEntriesAndNoReports) {
    TrayState state;
    auto m = tray_menu_model(english_ui_texts(), state);
    EXPECT_THAT(labels(m),
                ElementsAre("tray:lookup|Look Up…    Alt+Shift+B", "tray:deals|Deal Folders…",
                            "tray:open|Open QUOV", "---", "|Reports", "tray:brief|Morning Brief",
                            "---", "|Settings", "---", "tray:quit|Quit QUOV"));
    EXPECT_THAT(labels(m[4].children),
                ElementsAre("|No recent reports|off", "---", "tray:all-reports|All Reports",
                            "tray:reports-folder|Open Reports Folder"));
    // Without the calendar, Save Finished Reports comes first with no separator above it.
    EXPECT_THAT(labels(m[7].children),
                ElementsAre("tray:save-reports|Save Finished Reports to Folder",
                            "tray:choose-folder|Change Reports Folder…", "---",
                            "tray:brief-alert|Morning Brief Alert (8:30)",
                            "tray:open-at-login|Open QUOV at Login"));
    // Offering meeting prep adds its item at the top and a separator below it; the rest keeps its
    // order.
    state.meeting_prep_offered = true;
    EXPECT_THAT(labels(tray_settings_menu_model(english_ui_texts(), state)),
                ElementsAre("tray:meeting-prep|Meeting Prep from Calendar", "---",
                            "tray:save-reports|Save Finished Reports to Folder",
                            "tray:choose-folder|Change Reports Folder…", "---",
                            "tray:brief-alert|Morning Brief Alert (8:30)",
                            "tray:open-at-login|Open QUOV at Login"));
}

// Attention and Stopped share one wording. A name may have 40 characters: forty "x" stay whole,
// and a 41st character is replaced by "…".
TEST_F(Tray, ReportLabelsByClassAndLength) {
    std::string forty(40, 'x');
    std::string forty_cjk;
    // This character takes three bytes in UTF-8, so 41 of them are 123 bytes and the expected cut
    // is at 40 * 3 = 120. A limit counted in bytes would stop after 13 characters.
    for (int i = 0; i < 41; ++i) forty_cjk += "报";
    struct Case {
        TrayReport report;
        std::string label;
    } cases[] = {
        {{"t1", "Q3 pipeline", ReportClass::Running}, "Running · Q3 pipeline"},
        {{"t2", "Done", ReportClass::Ready}, "Ready · Done"},
        {{"t3", "Look", ReportClass::Attention}, "Needs attention · Look"},
        {{"t4", "Gone", ReportClass::Stopped}, "Needs attention · Gone"},
        {{"t5", forty, ReportClass::Ready}, "Ready · " + forty},
        {{"t6", forty + "y", ReportClass::Ready}, "Ready · " + forty + "…"},
        {{"t7", forty_cjk, ReportClass::Ready}, "Ready · " + forty_cjk.substr(0, 40 * 3) + "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray_report_label(english_ui_texts(), c.report), c.label) << c.report.task_id;
    // The Chinese label is a template with a "{name}" field, so the expected text is filled from
    // that same template.
    EXPECT_EQ(tray_report_label(chinese_ui_texts(), {"t", "A", ReportClass::Ready}),
              fill_field(chinese_ui_texts().report_ready_item, "{name}", "A"));
}

// A report's task id can be the same word as a fixed item. The "tray:report:" prefix keeps them
// apart: "tray:all-reports" opens the list, "tray:report:all-reports" opens the report with that
// id.
TEST_F(Tray, ReportItemsOpenTheirScreenAndExactIdsComeFirst) {
    write_settings("global", true);
    // Set before the item is created, because the menu takes its reports from the hook while it is
    // built.
    reports = {{"abc", "One", ReportClass::Attention}, {"all-reports", "Odd", ReportClass::Ready}};
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    auto m = shown();
    EXPECT_THAT(labels(m[4].children), ElementsAre("tray:report:abc|Needs attention · One",
                                                   "tray:report:all-reports|Ready · Odd", "---",
                                                   "tray:all-reports|All Reports",
                                                   "tray:reports-folder|Open Reports Folder"));
    handle_tray_item("tray:report:abc");
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/report.html?task=abc");
    handle_tray_item("tray:all-reports");
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/reports.html");
    handle_tray_item("tray:report:all-reports");
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/report.html?task=all-reports");
    handle_tray_item("tray:brief");
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/brief.html");
}

// Toggles go through handle_menu_item, which shows that the common handler passes "tray:" ids on.
// Each step checks the file and the shown menu, as one could change without the other.
TEST_F(Tray, SettingsTogglesWriteAndTheMenuFollows) {
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    EXPECT_TRUE(settings_item(shown(), "tray:save-reports").checked);  // absent counts as on
    handle_menu_item("tray:save-reports");
    EXPECT_THAT(settings_text(), HasSubstr("\"save_reports\": false"));
    EXPECT_FALSE(settings_item(shown(), "tray:save-reports").checked);
    handle_menu_item("tray:save-reports");
    EXPECT_THAT(settings_text(), HasSubstr("\"save_reports\": true"));
    EXPECT_TRUE(settings_item(shown(), "tray:save-reports").checked);

    // The brief alert is also on while its key is absent, so the first press writes false.
    handle_menu_item("tray:brief-alert");
    EXPECT_THAT(settings_text(), HasSubstr("\"morning_brief\": false"));
    EXPECT_FALSE(settings_item(shown(), "tray:brief-alert").checked);
}

TEST_F(Tray, AFailedSaveIsLoggedAndTheMenuShowsWhatIsStored) {
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    // Counted after the item is created, so that its own setup does not enter into the comparison.
    int sets = fake_menus::snapshot().tray_menu_sets;
    // With both variables gone there is no place left for a settings file, and the save must fail.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    handle_menu_item("tray:brief-alert");
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::tray][WARN] could not save a tray setting: "
                                      "no config folder for QUOV on this computer"));
    // The menu is set again although nothing was saved. That puts the mark back to the stored
    // value, which is still on.
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, sets + 1);
    EXPECT_TRUE(settings_item(shown(), "tray:brief-alert").checked);
}

TEST_F(Tray, AnUnwritableConfigFolderKeepsTheOldFile) {
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    std::filesystem::create_directories(config());
    // The folder can be read and entered but not written, so the save fails at the file itself and
    // not for want of a folder.
    std::filesystem::permissions(
        config(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    handle_menu_item("tray:save-reports");
    // Restored before the checks, so that a failing one cannot leave behind a folder that is hard
    // to delete.
    std::filesystem::permissions(config(), std::filesystem::perms::owner_all);
    // Root is not held back by permission bits; its save would succeed, so there is nothing to
    // check.
    if (geteuid() != 0) {
        EXPECT_THAT(log_text(),
                    HasSubstr("could not save a tray setting: could not save settings"));
        EXPECT_TRUE(settings_item(shown(), "tray:save-reports").checked);
    }
}

// The autostart entry is read back directly after each press, so the mark is compared with what
// the system would do at login. Both directions are tried.
TEST_F(Tray, OpenAtLoginTogglesTheAutostartEntry) {
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    EXPECT_FALSE(settings_item(shown(), "tray:open-at-login").checked);
    handle_menu_item("tray:open-at-login");
    EXPECT_TRUE(*autostart::is_enabled());
    EXPECT_TRUE(settings_item(shown(), "tray:open-at-login").checked);
    handle_menu_item("tray:open-at-login");
    EXPECT_FALSE(*autostart::is_enabled());
    EXPECT_FALSE(settings_item(shown(), "tray:open-at-login").checked);
}

TEST_F(Tray, ChoosingTheReportsFolder) {
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    int sets = fake_menus::snapshot().tray_menu_sets;
    // Cancelled: nothing written, no rebuild.
    dialogs_fake::set_folder_answer(std::optional<std::string>{});
    // Cancelling is a success that holds no folder, unlike the failures below, so nothing is
    // logged for it here.
    handle_menu_item("tray:choose-folder");
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, sets);
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.json"));
    EXPECT_EQ(dialogs_fake::picker_titles().back(), "Choose where QUOV saves finished reports");

    // Two ways to get no usable folder: the picker itself fails, or it returns a path with the
    // byte 0xff, which cannot occur in UTF-8 text.
    for (auto [answer, logged] :
         {std::pair<Result<std::optional<std::string>>, const char*>{
              fail("the chosen folder is not on this computer"),
              "could not use the chosen folder: the chosen folder is not on this computer"},
          {std::optional<std::string>("/tmp/bad\xff"),
           "could not use the chosen folder: path contains invalid UTF-8 characters"}}) {
        dialogs_fake::set_folder_answer(answer);
        handle_menu_item("tray:choose-folder");
        EXPECT_THAT(log_text(), HasSubstr(logged));
    }
    EXPECT_FALSE(std::filesystem::exists(config() / "settings.json"));

    dialogs_fake::set_folder_answer(std::optional<std::string>("/tmp/报告"));
    handle_menu_item("tray:choose-folder");
    EXPECT_THAT(settings_text(), HasSubstr("\"reports_folder\": \"/tmp/报告\""));
    EXPECT_EQ(reports_folder_path(), std::filesystem::path("/tmp/报告"));
    // One rebuild in total: the cancelled choice and the two bad ones before it must not have
    // caused any.
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, sets + 1);
}

// With no folder chosen, the default is "Documents/QUOV Reports" under HOME. Opening it creates it
// first, since the opener needs something to open.
TEST_F(Tray, OpenReportsFolderCreatesTheDefaultFolder) {
    auto expected = folder.path() / "HOME" / "Documents" / "QUOV Reports";
    EXPECT_EQ(reports_folder_path(), expected);
    handle_menu_item("tray:reports-folder");
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_THAT(fake_opener::snapshot().calls, ElementsAre("file " + expected.string()));

    // No home at all: no folder, nothing opened.
    fake_opener::reset();
    unsetenv("HOME");
    // Without HOME there is no default to build, and the item then does nothing instead of opening
    // a wrong place.
    EXPECT_EQ(reports_folder_path(), std::nullopt);
    handle_menu_item("tray:reports-folder");
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());
}

TEST_F(Tray, CreatingTheItemAndRebuilding) {
    fake_menus::fail("create_tray", "no bus");
    EXPECT_EQ(create_tray_item(english_ui_texts()).error_text(), "no bus");
    // Passing nullopt removes the failure set above, so the next creation can succeed.
    fake_menus::fail("create_tray", std::nullopt);
    rebuild_tray_menu();  // no item yet: silently nothing
    // The failed creation left no item behind, so the rebuild must not reach the desktop.
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, 0);
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    auto spec = fake_menus::snapshot().tray_specs["quov"];
    EXPECT_EQ(spec.tooltip, "QUOV");
    // These are the first four bytes of the PNG signature. The hex escape ends at "P", which is
    // not a hex digit.
    EXPECT_TRUE(spec.icon_png.starts_with("\x89PNG"));
    // The symbolic icon by name, written where hosts look it up; the picture stays the fallback.
    EXPECT_EQ(spec.icon_name, "quov-symbolic");
    const std::filesystem::path theme = spec.icon_theme_path;
    // The same icon is expected in two places, straight in the theme folder and in the hicolor
    // layout.
    for (const auto& file : {theme / "quov-symbolic.svg",
                             theme / "hicolor" / "scalable" / "apps" / "quov-symbolic.svg"}) {
        // A missing file reads as empty text, so it fails the check below along with a wrong one.
        std::ifstream in(file);
        std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(svg.starts_with("<svg")) << file;
    }
    // A left click belongs to the panel, so the desktop must not open the menu for it.
    EXPECT_FALSE(spec.menu_on_left_click);
    // rebuild_tray_menu returns nothing to its caller, so the log is where a refused update shows.
    fake_menus::fail("set_tray_menu", "gone");
    rebuild_tray_menu();
    EXPECT_THAT(log_text(),
                HasSubstr("[quov_desktop::tray][WARN] could not update the tray menu: gone"));
}

TEST_F(Tray, ClicksGoToThePanelAndQuitEndsOrderly) {
    std::vector<tray::ClickKind> clicks;
    int quits = 0;
    set_menu_hooks({.toggle_panel = [&](const tray::Click& c) { clicks.push_back(c.kind); },
                    .quit = [&] { ++quits; }});
    ASSERT_TRUE(create_tray_item(english_ui_texts()));
    // The click passes through the fake tray to the hook, which must receive it with its kind
    // unchanged.
    fake_menus::click_tray("quov", {tray::ClickKind::LeftUp, 10, 20});
    handle_menu_item("tray:quit");
    EXPECT_THAT(clicks, ElementsAre(tray::ClickKind::LeftUp));
    EXPECT_EQ(quits, 1);
    // The hooks hold references to clicks and quits, which end with this test. TearDown names just
    // the other two hooks, so these are replaced here.
    set_menu_hooks({.toggle_panel = [](const tray::Click&) {}, .quit = [] {}});
}

}  // namespace
}  // namespace quov
