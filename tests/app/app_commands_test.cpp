/*
 * Calls the app's commands by name with JSON arguments, through the same dispatcher that checks
 * the calling window, and looks at what they answer and leave behind. The effects are read from
 * three places: the settings file, the autostart entry and the calls recorded by the web fake. The
 * fixture points the environment at a temporary folder before it registers the commands, so both
 * files land there. The fake's record is shared state behind a lock and grows with each command,
 * so a test resets it before checking a later step alone.
 */
#include "app/app_commands.h"
#include "shell/lookup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/commands.h"
#include "core/region.h"
#include "core/settings.h"
#include "online/calendar.h"
#include "platform/autostart.h"
#include "platform/fake/web_fake.h"
#include "support/settings_support.h"
#include "support/test_build.h"

namespace quov {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The first field is the window's label, which the dispatcher compares with the windows a command
// lists; both pages share one origin, so only the label tells them apart here.
const Caller kMainPage{"main", "quov://localhost"};
const Caller kPanelPage{"panel", "quov://localhost"};

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder.
class AppCommands : public ::testing::Test {
protected:
    // The paths below are initialised from this member in order of declaration, so it has to stay
    // first.
    TempFolder home;
    fs::path config = home.path() / ".config";
    // Tests read this file directly, or put a folder in its place to make a save fail.
    fs::path settings_file = config / "com.quov.desktop" / "settings.json";
    fs::path autostart_file = config / "autostart" / "com.quov.desktop.desktop";

    void SetUp() override {
        // The last argument overwrites an existing value, which also restores the variables for
        // the next test after one has unset them.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("QUOV_TEST_SERVICE_PORT", "4567", 1);
        fake_web::reset();
        // The states wait for the first calendar probe; the fake's answers at once.
        refresh_calendar_access();
        // Command bodies are held outside the fixture, so any left from earlier are detached
        // before this test's own are registered.
        detach_all_command_bodies();
        register_app_commands();
    }
    void TearDown() override {
        detach_all_command_bodies();
        reset_calendar_access();
    }

    // Works only for commands that answer before call_command returns, as the answer is caught in
    // a local. If none came, the check fails by name and the caller gets a failed answer instead
    // of an empty optional.
    CommandAnswer call(std::string_view name, std::string_view args = "{}",
                       const Caller& caller = kMainPage) {
        std::optional<CommandAnswer> answer;
        call_command(caller, name, args, [&](CommandAnswer a) { answer = std::move(a); });
        EXPECT_TRUE(answer.has_value()) << name << " answered later than its return";
        return answer.value_or(CommandAnswer{false, "no answer"});
    }
    // The answer's text exactly, so key order counts.
    void expect_value(std::string_view name, std::string_view args, const std::string& json,
                      const Caller& caller = kMainPage) {
        CommandAnswer answer = call(name, args, caller);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        // Parsing and dumping again evens out spacing, while ordered_json keeps the keys in the
        // order they were written. Text that is not JSON makes parse throw, which fails the test.
        EXPECT_EQ(ordered_json::parse(answer.json).dump(), json) << name;
    }
    void expect_error(std::string_view name, std::string_view args, const std::string& text) {
        CommandAnswer answer = call(name, args);
        EXPECT_FALSE(answer.ok) << name;
        // An error is plain text rather than a quoted JSON string, so it is compared without
        // parsing.
        EXPECT_EQ(answer.json, text) << name;
    }
    // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
    // on.
    void set_settings(const SettingsChange& change) { ASSERT_TRUE(update_settings(change).ok()); }
    // Returns a copy made under the lock, so callers can walk the list without holding it.
    std::vector<std::string> calls() {
        std::lock_guard hold(fake_web::lock());
        return fake_web::recorded().calls;
    }
    std::vector<std::pair<std::string, std::string>> scripts() {
        std::lock_guard hold(fake_web::lock());
        return fake_web::recorded().scripts;
    }
    void fail_operation(const std::string& operation, const std::string& text) {
        std::lock_guard hold(fake_web::lock());
        fake_web::recorded().failures[operation] = text;
    }
    bool navigated_to(const std::string& url) {
        // The whole entry must match, query included, but it may stand anywhere among the recorded
        // calls.
        for (const auto& c : calls())
            if (c == "navigate main " + url) return true;
        return false;
    }
};

TEST_F(AppCommands, AppStateFollowsTheStoredRegion) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
    expect_value("app_state", "{}",
                 R"({"region":null,"site":null,"lookup_shortcut":"Alt+Shift+B",)"
                 R"("meeting_prep_available":false,"meeting_prep_on":false,)"
                 R"("site_domains":["127.0.0.1","127.0.0.1"]})");
    // The region is stored without going through a command, so the second answer shows that
    // app_state reads the settings afresh.
    set_settings([](Settings& s) { s.region = Region::China; });
    expect_value("app_state", "{}",
                 R"({"region":"china","site":"127.0.0.1","lookup_shortcut":"Alt+Shift+B",)"
                 R"("meeting_prep_available":false,"meeting_prep_on":false,)"
                 R"("site_domains":["127.0.0.1","127.0.0.1"]})",
                 kPanelPage);
}

TEST_F(AppCommands, SetupStateReportsSetupAndTheLoginItemTruly) {
    const std::string before = R"({"setup_done":false,"lookup_allowed":true,"open_at_login":false,)"
                               R"("meeting_prep_available":false,"meeting_prep_on":false})";
    expect_value("app_setup_state", "{}", before);

    expect_value("app_set_open_at_login", R"({"on":true})", "null");
    // The entry is read next, so the test stops here if it was not written.
    ASSERT_TRUE(fs::exists(autostart_file));
    std::string entry = read_file(autostart_file);
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find(" --background\n"), std::string::npos);
    // The entry must start the running program, which in this test is the test binary itself, and
    // the path is quoted so that blanks in it don't split the command.
    EXPECT_NE(entry.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\""),
              std::string::npos);
    expect_value("app_finish_setup", "{}", "null");
    // Finishing setup flips setup_done only; open_at_login is true because of the entry written
    // above.
    expect_value("app_setup_state", "{}",
                 R"({"setup_done":true,"lookup_allowed":true,"open_at_login":true,)"
                 R"("meeting_prep_available":false,"meeting_prep_on":false})");

    expect_value("app_set_open_at_login", R"({"on":false})", "null");
    EXPECT_FALSE(fs::exists(autostart_file));
    expect_value("app_set_open_at_login", R"({"on":false})", "null");  // already off

    // An entry the desktop was told to skip is not on.
    fs::create_directories(autostart_file.parent_path());
    write_file(autostart_file, "[Desktop Entry]\nExec=quov-desktop\nHidden=true\n");
    EXPECT_FALSE(autostart::is_enabled().value());
}

// The child "x" matters: an empty folder could be removed like a file, while one with content
// resists both removal and replacement.
TEST_F(AppCommands, LoginItemThatCannotBeAskedOrChanged) {
    // A folder where the entry should be: it can be neither read nor replaced.
    fs::create_directories(autostart_file / "x");
    EXPECT_FALSE(autostart::is_enabled().ok());
    // Asking the login item directly reports an error, but the setup state still answers and shows
    // it as off, so the page has something to display.
    CommandAnswer state = call("app_setup_state");
    EXPECT_FALSE(ordered_json::parse(state.json)["open_at_login"].get<bool>());

    for (const char* on : {R"({"on":true})", R"({"on":false})"}) {
        CommandAnswer changed = call("app_set_open_at_login", on);
        EXPECT_FALSE(changed.ok);
        // Only the start is fixed, as the rest depends on the system's error.
        EXPECT_TRUE(changed.json.starts_with("could not change the login item: ")) << changed.json;
    }
}

// The page that follows depends on setup_done: setup.html while it is false, app.html once it is
// true.
TEST_F(AppCommands, ChooseRegionSavesThenSendsTheWindowOn) {
    expect_value("choose_region", R"({"region":"global"})", "null");
    EXPECT_EQ(load_settings().region, Region::Global);
    EXPECT_TRUE(navigated_to("quov://localhost/setup.html"));

    fake_web::reset();
    set_settings([](Settings& s) { s.setup_done = true; });
    expect_value("choose_region", R"({"region":"china"})", "null");
    EXPECT_EQ(load_settings().region, Region::China);
    EXPECT_TRUE(load_settings().setup_done);
    EXPECT_TRUE(navigated_to("quov://localhost/app.html"));
    // Pins the file byte for byte: two-space indent, no final line break, and setup_done kept when
    // the region changes.
    EXPECT_EQ(read_file(settings_file), "{\n  \"region\": \"china\",\n  \"setup_done\": true\n}");
}

TEST_F(AppCommands, ChooseRegionFailures) {
    // The word is checked by the dispatcher before the body runs.
    CommandAnswer capital = call("choose_region", R"({"region":"China"})");
    EXPECT_FALSE(capital.ok);
    // Still equal to the defaults, so the refused word left nothing stored.
    EXPECT_TRUE(load_settings() == Settings{});

    // The navigation fails: the region stays saved.
    fail_operation("navigate", "no web view");
    // The save comes before the navigation, which is why the error here doesn't undo the region.
    expect_error("choose_region", R"({"region":"global"})", "could not open QUOV: no web view");
    EXPECT_EQ(load_settings().region, Region::Global);

    // A folder in the place of the settings file: the save fails, nothing navigates.
    fake_web::reset();
    // The regular file has to go first, since create_directories can't make a folder where a file
    // stands.
    fs::remove(settings_file);
    fs::create_directories(settings_file / "x");
    CommandAnswer unsaved = call("choose_region", R"({"region":"china"})");
    EXPECT_FALSE(unsaved.ok);
    EXPECT_TRUE(unsaved.json.starts_with("could not save settings: ")) << unsaved.json;
    EXPECT_TRUE(calls().empty());

    // No home and no config variable: no configuration folder at all.
    unsetenv("XDG_CONFIG_HOME");
    // Both must be unset, because the configuration folder can be found from either one.
    unsetenv("HOME");
    expect_error("choose_region", R"({"region":"china"})",
                 "no config folder for QUOV on this computer");
    expect_error("app_finish_setup", "{}", "no config folder for QUOV on this computer");
    // Reading still works without a folder and gives the defaults. The domains are taken from
    // region_site_domain, so this check holds in any build, unlike the ones with a fixed
    // 127.0.0.1.
    expect_value("app_state", "{}",
                 R"({"region":null,"site":null,"lookup_shortcut":"Alt+Shift+B",)"
                 R"("meeting_prep_available":false,"meeting_prep_on":false,"site_domains":[")" +
                     region_site_domain(Region::China) + R"(",")" +
                     region_site_domain(Region::Global) + R"("]})");
}

TEST_F(AppCommands, FinishSetupTwiceAndItsSaveError) {
    expect_value("app_finish_setup", "{}", "null");
    expect_value("app_finish_setup", "{}", "null");
    // A region not yet chosen is written as null rather than left out, and finishing a second time
    // changes nothing.
    EXPECT_EQ(read_file(settings_file), "{\n  \"region\": null,\n  \"setup_done\": true\n}");
    EXPECT_TRUE(calls().empty());  // the page moves on by itself

    // A folder under the temporary name blocks the save before settings.json itself is replaced.
    fs::create_directories(settings_file.parent_path() / "settings.json.tmp");
    CommandAnswer failed = call("app_finish_setup");
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.json.starts_with("could not save settings: ")) << failed.json;
}

TEST_F(AppCommands, ShowScreenAskAndSwitchRegionOpenTheRightPage) {
    set_settings([](Settings& s) { s.region = Region::Global; });
    struct Case {
        const char* name;
        const char* args;
        // A refused page still answers null, so the absence of a navigation is the only sign of
        // it.
        const char* url;  // nullptr: nothing opens
    };
    // A null folder counts as none, and a negative one is passed through. The question is trimmed
    // and its inner white space folded before encoding, so the line break becomes a single "+",
    // the apostrophe %27 and the question mark %3F.
    const Case cases[] = {
        {"app_show_screen", R"({"page":"deals.html","folder":12})",
         "quov://localhost/deals.html?folder=12"},
        {"app_show_screen", R"({"page":"deals.html","folder":-3})",
         "quov://localhost/deals.html?folder=-3"},
        {"app_show_screen", R"({"page":"deals.html","folder":null})",
         "quov://localhost/deals.html"},
        {"app_show_screen", R"({"page":"reports.html"})", "quov://localhost/reports.html"},
        {"app_show_screen", R"({"page":"index.html"})", nullptr},
        {"app_ask_quov", R"({"question":"  What is   Acme's\nlead asset? "})",
         "quov://localhost/chat.html?ask=What+is+Acme%27s+lead+asset%3F"},
        {"app_switch_region", "{}", "quov://localhost/index.html?current=global"},
    };
    for (const Case& c : cases) {
        // Without a reset, a navigation from the previous case would count for this one.
        fake_web::reset();
        const Caller& caller =
            std::string_view(c.name) == "app_show_screen" ? kPanelPage : kMainPage;
        expect_value(c.name, c.args, "null", caller);
        bool navigated = false;
        // Looks for any page opened in the main window, so a refused screen can't pass by opening
        // a different one.
        for (const auto& made : calls()) navigated |= made.starts_with("navigate main");
        if (c.url)
            EXPECT_TRUE(navigated_to(c.url)) << c.name << " " << c.args;
        else
            EXPECT_FALSE(navigated) << c.args;
    }
}

// The requested page and folder are dropped, and the address has no "current" part, as there is no
// region to name.
TEST_F(AppCommands, ScreensShowTheRegionPickerWhileNoRegionIsChosen) {
    expect_value("app_show_screen", R"({"page":"deals.html","folder":1})", "null", kPanelPage);
    EXPECT_TRUE(navigated_to("quov://localhost/index.html"));
    fake_web::reset();
    expect_value("app_switch_region", "{}", "null");
    EXPECT_TRUE(navigated_to("quov://localhost/index.html"));
}

// The limit applies after folding and before encoding. Cutting the raw text at 2000 would keep
// just 500 words, whereas the folded text keeps 666 groups of three characters and the "ab" of the
// next.
TEST_F(AppCommands, AskQuovClipsTheQuestionTo2000Characters) {
    set_settings([](Settings& s) { s.region = Region::China; });
    std::string question;
    for (int i = 0; i < 1000; ++i) question += "ab  ";  // 3000 characters once folded
    expect_value("app_ask_quov", ordered_json{{"question", question}}.dump(), "null");
    std::string folded;
    for (int i = 0; i < 667; ++i) folded += "ab+";
    // 667 groups make 2001 characters, so this drops only the last "+".
    folded.resize(2000);
    EXPECT_TRUE(navigated_to("quov://localhost/chat.html?ask=" + folded));
}

TEST(ClipWords, WhiteSpaceCollapsesAndTheCutFallsBetweenWords) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string clipped;
    };
    // The limit counts characters, not bytes: 4 keeps two Chinese characters, the blank and one
    // more. A cut right after a blank keeps it, as in "one ", and the ideographic and no-break
    // spaces fold like ordinary ones.
    const Case cases[] = {
        {"", 10, ""},
        {" \t\n ", 10, ""},
        {"  one\u3000two\u00a0 three  ", 100, "one two three"},
        {"one two", 4, "one "},
        {"one two", 3, "one"},
        {"靶点 抗体药物", 4, "靶点 抗"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_words(c.text, c.limit), c.clipped) << c.text;
}

TEST_F(AppCommands, PaletteQuitAndLookupPermission) {
    expect_value("app_open_palette", "{}", "null", kPanelPage);
    auto run = scripts();
    // Guards the index on the next line.
    ASSERT_EQ(run.size(), 1u);
    // The && makes the script do nothing on a page that has no quovShell.
    EXPECT_EQ(run[0], (std::pair<std::string, std::string>{
                          "main", "window.quovShell && window.quovShell.openPalette()"}));

    // A failing script is only logged.
    fail_operation("run_script", "page gone");
    // The answer stays null although the script fails, so the caller never learns of it.
    expect_value("app_open_palette", "{}", "null", kPanelPage);

    expect_value("app_allow_lookup", "{}", "null");
    expect_value("app_quit", "{}", "null", kPanelPage);
}

TEST_F(AppCommands, SignInAndSitePagesOpenInTheWebWindow) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
    {
        // With "web" already among the fake's windows, opening a site page shows up as a
        // navigation of that window. The braces release the lock before calls() takes it again.
        std::lock_guard hold(fake_web::lock());
        fake_web::recorded().windows.insert("web");
    }
    // Before a region is chosen nothing opens, even for a path that would be refused.
    expect_error("app_sign_in", "{}", "choose a region first");
    expect_error("app_open_website", R"({"path":"no-slash"})", "choose a region first");
    expect_error("app_open_site", R"({"path":"/brief"})", "choose a region first");
    EXPECT_TRUE(calls().empty());

    set_settings([](Settings& s) { s.region = Region::Global; });
    struct Case {
        const char* name;
        const char* args;
        const char* url;  // nullptr: refused with `error`
        const char* error;
    };
    // A single leading slash is required. Two slashes would name another host in a URL, so that
    // path is refused although it starts with one. Query and fragment pass through unchanged.
    const Case cases[] = {
        {"app_sign_in", "{}", "http://127.0.0.1:4567/chat", nullptr},
        {"app_open_website", R"({"path":"/"})", "http://127.0.0.1:4567/", nullptr},
        {"app_open_site", R"({"path":"/brief?d=1#top"})", "http://127.0.0.1:4567/brief?d=1#top",
         nullptr},
        {"app_open_website", R"({"path":"//evil.example"})", nullptr,
         "not a QUOV page: //evil.example"},
        {"app_open_site", R"({"path":""})", nullptr, "not a QUOV page: "},
    };
    for (const Case& c : cases) {
        fake_web::reset();
        {
            std::lock_guard hold(fake_web::lock());
            // Put in after the reset, so that each case begins with the window present and no
            // calls recorded.
            fake_web::recorded().windows.insert("web");
        }
        if (c.url) {
            expect_value(c.name, c.args, "null");
            EXPECT_FALSE(calls().empty());
            // The navigation has to be the first call; others may follow it.
            EXPECT_EQ(calls().front(), std::string("navigate web ") + c.url) << c.args;
        } else {
            expect_error(c.name, c.args, c.error);
            EXPECT_TRUE(calls().empty()) << c.args;
        }
    }
}

// A record path is the record screen's, trimmed and with its query; the site keeps the rest.
TEST_F(AppCommands, ARecordPathGivenToOpenSiteOpensTheRecordScreen) {
    set_settings([](Settings& s) { s.region = Region::Global; });
    expect_value("app_open_site", R"({"path":" /companies/Acme%2520Bio?tab=deals "})", "null");
    const auto made = calls();
    // The whole path travels as one query value, so its slashes, "?" and "=" are encoded, and so
    // is its percent sign: %2520 becomes %252520, which one decoding turns back into the path as
    // given.
    const std::string screen =
        "navigate main quov://localhost/entity.html?link="
        "%2Fcompanies%2FAcme%252520Bio%3Ftab%3Ddeals";
    EXPECT_NE(std::find(made.begin(), made.end(), screen), made.end());
    // The record must not open in the web window as well.
    for (const std::string& call : made) EXPECT_EQ(call.find("navigate web"), std::string::npos);
}

TEST_F(AppCommands, WindowsNotListedAreRefused) {
    for (const char* name : {"choose_region", "app_finish_setup", "app_set_open_at_login"}) {
        // The empty arguments would not do for choose_region, yet the answer is the refusal, so
        // the window is checked before the arguments.
        CommandAnswer refused = call(name, "{}", kPanelPage);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.json, fmt::format("Command {} not allowed by ACL", name));
    }
    // Had app_finish_setup run in spite of its refusal, this file would exist.
    EXPECT_FALSE(fs::exists(settings_file));
}

}  // namespace
}  // namespace quov
