// The main window and its screens through the fake shell: the first page, --background, screen
// URLs and refusals, the region picker, showing again, the minimum size and the delayed hide.
#include "shell/windows.h"
#include "base/tasks.h"
#include "platform/local_pages.h"
#include "support/shell_support.h"
#include "support/test_build.h"
#include "support/virtual_time.h"

#include <gmock/gmock.h>

#include <chrono>

namespace quov {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::ShellTest;

// The fake has a main window from the start, so tests about building it must call no_main_window
// first, and again after each fake_web::reset.
class Windows : public ShellTest {
protected:
    void no_main_window() {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().windows.erase("main");
    }
    // Makes the named shell operation fail with this text. The fake still records the failing
    // call, so it appears in calls() like one that worked.
    void fail_operation(const std::string& op, const std::string& error) {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures[op] = error;
    }
};

// The region is looked at before the setup flag: without a region the page is index.html even when
// setup is done. With a region, setup.html comes until setup is done, and app.html after that. The
// row without a settings file stands first, before the loop has written one.
TEST_F(Windows, FirstPageFollowsTheSettings) {
    struct Case {
        const char* region;
        bool setup_done;
        bool settings_file;
        const char* url;
    } cases[] = {
        {nullptr, false, false, "quov://localhost/index.html"},
        {nullptr, true, true, "quov://localhost/index.html"},
        {"china", false, true, "quov://localhost/setup.html"},
        {"global", true, true, "quov://localhost/app.html"},
    };
    for (const auto& c : cases) {
        fake_web::reset();
        no_main_window();
        if (c.settings_file) write_settings(c.region, c.setup_done);
        ASSERT_TRUE(create_main_window());
        auto w = window("main");
        EXPECT_EQ(w.url, c.url);
        EXPECT_EQ(w.spec.title, "QUOV");
        EXPECT_EQ(w.spec.width, 1360);
        EXPECT_EQ(w.spec.height, 860);
        EXPECT_EQ(w.spec.min_width, 960);
        EXPECT_EQ(w.spec.min_height, 640);
        EXPECT_TRUE(w.spec.zoom_keys);
        EXPECT_TRUE(w.spec.transparent_title_bar);
    }
}

// The argument may stand at any position but must match whole and in case, so --background=1 and
// --Background leave the window visible.
TEST_F(Windows, OnlyTheExactBackgroundArgumentHidesTheMainWindow) {
    struct Case {
        std::vector<std::string> arguments;
        bool visible;
    } cases[] = {
        {{"quov-desktop"}, true},
        {{"quov-desktop", "--background"}, false},
        {{"quov-desktop", "x", "--background", "y"}, false},
        {{"--background"}, false},  // the program path counts too
        {{"quov-desktop", "--background=1"}, true},
        {{"quov-desktop", "--Background"}, true},
        {{"quov-desktop", "--backgroundx"}, true},
    };
    for (const auto& c : cases) {
        fake_web::reset();
        no_main_window();
        // Must come before the build, since the window's visibility is settled when it is created.
        set_process_arguments(c.arguments);
        ASSERT_TRUE(create_main_window());
        EXPECT_EQ(window("main").visible, c.visible) << testing::PrintToString(c.arguments);
    }
}

TEST_F(Windows, AFailedBuildAnswersTheShellsError) {
    no_main_window();
    fail_operation("create", "no display");
    auto built = create_main_window();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error_text(), "no display");
}

// The query is form encoded: a space becomes +, & becomes %26, and ü becomes its two UTF-8 bytes,
// %C3%BC. Pairs keep the order given, so task stays before b, and an empty list adds no question
// mark.
TEST_F(Windows, ScreensOpenWithFormEncodedPairs) {
    write_settings("global", true);
    struct Case {
        const char* page;
        QueryPairs pairs;
        const char* url;
    } cases[] = {
        {"chat.html", {{"ask", "a b&c"}}, "quov://localhost/chat.html?ask=a+b%26c"},
        {"deals.html", {{"folder", "7"}}, "quov://localhost/deals.html?folder=7"},
        {"deals.html", {{"view", "sent"}}, "quov://localhost/deals.html?view=sent"},
        {"entity.html",
         {{"link", "/company/1?x=ü"}},
         "quov://localhost/entity.html?link=%2Fcompany%2F1%3Fx%3D%C3%BC"},
        {"report.html", {{"task", "t1"}, {"b", "2"}}, "quov://localhost/report.html?task=t1&b=2"},
        {"app.html", {}, "quov://localhost/app.html"},
    };
    for (const auto& c : cases) {
        clear_calls();
        open_screen(c.page, c.pairs);
        // The window is brought up before it is navigated, and the exact list also rules out extra
        // calls.
        EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main",
                                         std::string("navigate main ") + c.url));
    }
}

// Names are matched exactly, so a different case or a trailing space is enough for refusal. A
// refused page makes no shell call at all: the window is neither brought forward nor navigated.
TEST_F(Windows, APageOutsideTheNineScreensIsRefused) {
    write_settings("global", true);
    for (const char* page : {"index.html", "panel.html", "APP.html", "app.html ", "", "shell.js"}) {
        clear_calls();
        open_screen(page, {{"a", "1"}});
        EXPECT_THAT(calls(), ElementsAre()) << page;
        // The log gathers lines from all rows. The newline straight after the name ties the match
        // to this row, which matters for the empty name and for the one ending in a space.
        EXPECT_THAT(log_text(), HasSubstr(std::string("[WARN] not an app screen: ") + page + "\n"));
    }
}

TEST_F(Windows, WithoutARegionEveryScreenShowsTheRegionPicker) {
    // No settings are written here, so there is no region. The requested page and its pairs are
    // dropped, not kept for after the choice.
    open_screen("deals.html", {{"folder", "7"}});
    EXPECT_EQ(window("main").url, "quov://localhost/index.html");
    EXPECT_THAT(calls(), Not(testing::Contains(HasSubstr("deals.html"))));
}

// The current region travels in the query, so the page can tell a change of region from a first
// choice; without a region the query is left out.
TEST_F(Windows, RegionPickerNamesTheCurrentRegion) {
    struct Case {
        const char* region;
        const char* url;
    } cases[] = {
        {"china", "quov://localhost/index.html?current=china"},
        {"global", "quov://localhost/index.html?current=global"},
        {nullptr, "quov://localhost/index.html"},
    };
    for (const auto& c : cases) {
        write_settings(c.region, false);
        clear_calls();
        open_region_picker();
        EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main",
                                         std::string("navigate main ") + c.url));
    }
}

// Logged as an error, whereas a failed step in showing the main window is only a warning.
TEST_F(Windows, RegionPickerThatCannotNavigateLogsAnError) {
    fail_operation("navigate", "gone");
    open_region_picker();
    EXPECT_THAT(log_text(), HasSubstr("[ERROR] could not open the region picker: gone\n"));
}

// Unminimize, show and focus are tried one after the other whatever the earlier ones answer, so
// the window still gets its focus call after a failed show.
TEST_F(Windows, ShowingGoesOnPastAFailedStep) {
    fail_operation("show", "not mapped");
    show_main_window();
    EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main"));
    EXPECT_THAT(
        log_text(),
        HasSubstr("[quov_desktop::windows][WARN] could not show the main window: not mapped\n"));
}

TEST_F(Windows, AMissingMainWindowIsBuiltAgainAndShownAsBuilt) {
    no_main_window();
    show_main_window();
    // Built visible, then only its size check: no further show or focus.
    EXPECT_THAT(calls(), ElementsAre("create main quov://localhost/index.html", "inner_size main",
                                     "scale_factor main"));

    // Starts the second half with a fresh fake: now the rebuild itself fails, and the log line is
    // what tells of it.
    fake_web::reset();
    no_main_window();
    fail_operation("create", "no display");
    show_main_window();
    EXPECT_THAT(log_text(), HasSubstr("[ERROR] could not reopen the QUOV window: no display\n"));
}

// The kept size is in pixels and the minimum in points, so the size is divided by the scale first:
// 1600x1000 at scale 2 is 800x500 points and grows to 960x640. Each side is raised by itself, so
// 1000x600 becomes 1000x640, and a window exactly at the minimum is left alone.
TEST_F(Windows, AKeptSizeBelowTheMinimumIsRaised) {
    struct Case {
        int width, height;
        double scale;
        const char* set;  // nullptr: left alone
    } cases[] = {
        {800, 500, 1, "set_size main 960x640"},
        {1000, 600, 1, "set_size main 1000x640"},
        {1200, 900, 1, nullptr},
        {960, 640, 1, nullptr},
        {1600, 1000, 2, "set_size main 960x640"},  // 800 x 500 points
        {2400, 1800, 2, nullptr},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard guard(fake_web::lock());
            auto& w = fake_web::recorded().state["main"];
            w.inner = {c.width, c.height};
            w.scale = c.scale;
        }
        clear_calls();
        enforce_main_min_size();
        auto made = calls();
        if (c.set) {
            EXPECT_THAT(made, testing::Contains(std::string(c.set))) << c.width << "x" << c.height;
        } else {
            // Looks for set_size alone, because reading the size and the scale leaves calls of its
            // own.
            EXPECT_THAT(made, Not(testing::Contains(HasSubstr("set_size"))))
                << c.width << "x" << c.height;
        }
    }
}

TEST_F(Windows, AFailedEnlargeIsAWarningAndAFailedReadIsSilent) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().state["main"].inner = {800, 500};
    }
    fail_operation("set_size", "refused");
    enforce_main_min_size();
    EXPECT_THAT(log_text(),
                HasSubstr("[WARN] could not enlarge the window to its minimum size: refused\n"));

    fake_web::reset();
    fail_operation("inner_size", "unknown");
    // Without a size there is nothing to compare with the minimum, so no resize may follow.
    enforce_main_min_size();
    EXPECT_THAT(calls(), Not(testing::Contains(HasSubstr("set_size"))));
}

TEST_F(Windows, HidesTheMainWindowNineHundredMillisecondsLater) {
    // Must exist before the hide is requested, so that the 900 ms are slept on virtual time.
    testing_support::ManualTime time;
    hide_main_window_later();
    // The delay has to be asleep before time moves. Time advanced earlier would not count towards
    // it, and the hide would come later than the 899 + 1 ms below.
    ASSERT_TRUE(time.clock().wait_for_sleepers(1));
    ASSERT_TRUE(time.clock().advance_and_settle(std::chrono::milliseconds(899)));
    EXPECT_THAT(calls(), Not(testing::Contains("hide main")));
    ASSERT_TRUE(time.clock().advance_and_settle(std::chrono::milliseconds(1)));
    EXPECT_THAT(calls(), testing::Contains("hide main"));
}

TEST(LocalPages, AppUrlsAreOurSchemeOnly) {
    struct Case {
        const char* url;
        bool app;
    } cases[] = {
        {"quov://localhost/index.html", true},
        {"QUOV://localhost/app.html", true},
        {"quov://other/x", true},
        {"http://localhost/index.html", false},
        {"https://quov.example/", false},
        {"about:blank", false},
        {"quovx://localhost/", false},
        {"index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.app) << c.url;
    EXPECT_EQ(page_url("chat.html"), "quov://localhost/chat.html");
}

// An origin keeps the scheme, the host and a given port, and drops user information, path and
// query. A URL without a host, such as about:blank, gives an empty string.
TEST(LocalPages, OriginsOfPageUrls) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"quov://localhost/index.html?x=1", "quov://localhost"},
        {"http://127.0.0.1:8123/page.html", "http://127.0.0.1:8123"},
        {"https://user:pw@site.example/a", "https://site.example"},
        {"about:blank", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(LocalPages, ServesOnlyEmbeddedPagesAtTheRootOfOurOrigin) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kProgramTestPages);
    // The query and the fragment play no part in finding the page.
    auto page = find_local_page("quov://localhost/e2e.html?x=1#top");
    ASSERT_TRUE(page);
    EXPECT_STREQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_THAT(std::string(page->data), HasSubstr("<html"));
    auto script = find_local_page("quov://localhost/e2e.js");
    ASSERT_TRUE(script);
    EXPECT_STREQ(script->content_type, "text/javascript; charset=utf-8");

    // Stricter than is_app_url: another host is refused even under our scheme. So are names that
    // aren't embedded and paths that leave the root, whether the dots and slashes are plain or
    // percent-encoded, or the path simply names a subfolder.
    for (const char* url :
         {"quov://other/e2e.html", "http://localhost/e2e.html", "quov://localhost/missing.html",
          "quov://localhost/../capabilities/app-shell.json",
          "quov://localhost/%2e%2e%2fcapabilities%2fapp-shell.json",
          "quov://localhost/capabilities/app-shell.json"})
        EXPECT_FALSE(find_local_page(url)) << url;
}

}  // namespace
}  // namespace quov
