/*
 * Checks where a link ends up, depending on the window it comes from. The label of a window
 * selects a rule set, and the rule set and the URL together select a step; the first tests check
 * these choices as plain tables. The decide functions then carry the step out, which shows in the
 * calls recorded by the fake opener. The last fixture covers deals_open_link, which also needs a
 * settings file with a region and open windows in the web fake.
 */
#include "shell/links.h"

#include "platform/fake/opener_fake.h"
#include "platform/fake/web_fake.h"
#include "support/test_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quov {
namespace {

// "web" must match in full, as "webby" shows, while popups are recognised with different numbers
// after "popup-". Labels outside these groups get the strictest set, AppOnly.
TEST(Links, WindowRulesByLabel) {
    EXPECT_EQ(window_rules("main"), WindowRules::Main);
    EXPECT_EQ(window_rules("web"), WindowRules::Web);
    EXPECT_EQ(window_rules("popup-1"), WindowRules::Web);
    EXPECT_EQ(window_rules("popup-17"), WindowRules::Web);
    EXPECT_EQ(window_rules("panel"), WindowRules::AppOnly);
    EXPECT_EQ(window_rules("lookup"), WindowRules::AppOnly);
    EXPECT_EQ(window_rules("webby"), WindowRules::AppOnly);
}

TEST(Links, NavigationPerWindow) {
    using S = NavigationStep;
    struct Case {
        std::string url;
        S main, web, app_only;
    } cases[] = {
        {"quov://localhost/app.html", S::Allow, S::Allow, S::Allow},
        {"QUOV://localhost/deals.html?folder=1", S::Allow, S::Allow, S::Allow},
        {"https://www.quov.com/companies/x", S::RefuseAndRoute, S::Allow, S::Refuse},
        {"https://elsewhere.org/", S::RefuseAndRoute, S::Allow, S::Refuse},
        {"http://localhost/app.html", S::RefuseAndRoute, S::Allow, S::Refuse},
        {"about:blank", S::RefuseAndRoute, S::Allow, S::Refuse},
        {"data:text/html,hi", S::RefuseAndRoute, S::Allow, S::Refuse},
        {"blob:https://www.quov.com/1234", S::RefuseAndRoute, S::Allow, S::Refuse},
        {"mailto:ana@example.com", S::RefuseAndRoute, S::RefuseAndOpenOutside, S::Refuse},
        {"tel:+15551234", S::RefuseAndRoute, S::RefuseAndOpenOutside, S::Refuse},
        {"ftp://files.example.com/x", S::RefuseAndRoute, S::RefuseAndWarn, S::Refuse},
        {"file:///etc/passwd", S::RefuseAndRoute, S::RefuseAndWarn, S::Refuse},
        {"javascript:alert(1)", S::RefuseAndRoute, S::RefuseAndWarn, S::Refuse},
        {"not a url", S::RefuseAndRoute, S::RefuseAndWarn, S::Refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_step(WindowRules::Main, c.url), c.main) << c.url;
        EXPECT_EQ(navigation_step(WindowRules::Web, c.url), c.web) << c.url;
        EXPECT_EQ(navigation_step(WindowRules::AppOnly, c.url), c.app_only) << c.url;
    }
}

// In a Web window an https link becomes a popup only when the page asked for a size, as a sign-in
// window would; the same address without one goes outside. Plain http goes outside even with a
// size, while about:blank and blob: need none.
TEST(Links, NewWindowsPerWindow) {
    using S = NewWindowStep;
    const std::pair<int, int> size{500, 600};
    struct Case {
        std::string url;
        std::optional<std::pair<int, int>> size;
        S web;
    } cases[] = {
        {"about:blank", std::nullopt, S::Popup},
        {"blob:https://www.quov.com/1", std::nullopt, S::Popup},
        {"https://accounts.provider.example/auth", size, S::Popup},
        {"https://accounts.provider.example/auth", std::nullopt, S::DenyAndOpenOutside},
        {"http://accounts.provider.example/auth", size, S::DenyAndOpenOutside},
        {"mailto:ana@example.com", std::nullopt, S::DenyAndOpenOutside},
        {"tel:+15551234", std::nullopt, S::DenyAndOpenOutside},
        {"data:text/html,hi", std::nullopt, S::DenyAndWarn},
        {"ftp://x.example/", size, S::DenyAndWarn},
    };
    for (const auto& c : cases) {
        NewWindowRequest request{c.url, c.size, std::nullopt};
        EXPECT_EQ(new_window_step(WindowRules::Web, request), c.web) << c.url;
        // Main and AppOnly give the same answer for each row, so neither the URL nor the size
        // matters to them.
        EXPECT_EQ(new_window_step(WindowRules::Main, request), S::DenyAndRoute) << c.url;
        EXPECT_EQ(new_window_step(WindowRules::AppOnly, request), S::Deny) << c.url;
    }
}

TEST(Links, ServiceLinks) {
    const std::vector<std::string> domains = {"quov.cn", "quov.com"};
    struct Case {
        std::string url;
        bool service;
    } cases[] = {
        {"https://quov.com/x", true},
        {"https://www.quov.com/x", true},
        {"https://WWW.QUOV.COM/x", true},
        {"https://www.quov.com./x", true},
        {"https://www.quov.com:8443/x", true},
        {"https://app.quov.cn/chat?session_id=1", true},
        {"http://quov.com/x", false},
        {"https://notquov.com/x", false},
        {"https://quov.com.evil.org/x", false},
        {"https://quov.com@evil.org/x", false},
        {"https:quov.com/x", false},
        {"mailto:ana@quov.com", false},
        {"quov://localhost/app.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_service_link_for(c.url, domains), c.service) << c.url;
}

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        fake_opener::reset();
        fake_web::reset();
    }
};

// Seven links go in and four come out: the file:, data: and ftp: links are dropped without a call
// to the opener.
TEST_F(Routing, OutsideLinksGoToTheSystemOrNowhere) {
    route_outside_link("https://elsewhere.org/a");
    route_outside_link("mailto:ana@example.com");
    route_outside_link("tel:+15551234");
    route_outside_link("file:///etc/passwd");
    route_outside_link("data:text/html,hi");
    open_outside("ftp://files.example.com/");
    open_outside("http://plain.example.com/");
    EXPECT_EQ(fake_opener::snapshot().calls,
              (std::vector<std::string>{"uri https://elsewhere.org/a", "uri mailto:ana@example.com",
                                        "uri tel:+15551234", "uri http://plain.example.com/"}));
}

// True lets the window go on by itself; false stops it, and the step may have opened the link
// elsewhere. Of the six decisions, the allowed one and the refusal in the panel leave no call,
// which gives the four listed below, in order.
TEST_F(Routing, DecisionsCarryTheirStepsOut) {
    EXPECT_TRUE(decide_navigation("web", "https://elsewhere.org/"));
    EXPECT_FALSE(decide_navigation("web", "tel:+15551234"));
    EXPECT_FALSE(decide_navigation("main", "https://elsewhere.org/"));
    EXPECT_FALSE(decide_navigation("panel", "https://elsewhere.org/"));
    EXPECT_FALSE(decide_new_window("main", {"mailto:a@example.com", std::nullopt, std::nullopt}));
    EXPECT_FALSE(decide_new_window("web", {"https://elsewhere.org/", std::nullopt, std::nullopt}));
    EXPECT_EQ(fake_opener::snapshot().calls,
              (std::vector<std::string>{"uri tel:+15551234", "uri https://elsewhere.org/",
                                        "uri mailto:a@example.com", "uri https://elsewhere.org/"}));
}

TEST_F(Routing, PopupsAreNumberedAndSized) {
    auto first = decide_new_window("web", {"about:blank", std::nullopt, std::nullopt});
    auto second = decide_new_window(
        "popup-1", {"https://id.example/", std::pair{480, 640}, std::pair{10, 20}});
    ASSERT_TRUE(first && second);
    // Skips the six characters of "popup-". The number is read rather than expected to be 1, so
    // the test holds whatever popups were numbered before it.
    int n = std::stoi(first->label.substr(6));
    EXPECT_EQ(first->label, "popup-" + std::to_string(n));
    EXPECT_EQ(second->label, "popup-" + std::to_string(n + 1));
    EXPECT_EQ(first->title, "QUOV");
    EXPECT_EQ(std::pair(first->width, first->height), std::pair(1200, 820));
    EXPECT_EQ(first->position, std::nullopt);
    // The requested size and position are taken over; the first popup, which asked for neither,
    // gets 1200 by 820 and no position.
    EXPECT_EQ(std::pair(second->width, second->height), std::pair(480, 640));
    EXPECT_EQ(second->position, (std::pair{10, 20}));
}

// The domains must appear in the script as a JSON array, and the scheme and host of the local
// pages as quoted strings.
TEST(StartupScript, HoldsTheDomainsAndTheLocalOrigin) {
    std::string script = web_startup_script_for({"quov.cn", "quov.com"});
    EXPECT_NE(script.find(R"(["quov.cn","quov.com"])"), std::string::npos);
    EXPECT_NE(script.find(R"("quov:")"), std::string::npos);
    EXPECT_NE(script.find(R"("localhost")"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos);
}

}  // namespace
}  // namespace quov

namespace quov {
namespace {

// deals_open_link with the global region chosen (the test build's site is http://127.0.0.1:<port>
// and its domain 127.0.0.1) and both windows open.
class OpenLink : public ::testing::Test {
protected:
    // Also called by hand before each row of the table test, so it must be able to run repeatedly:
    // the folder may already exist, and the settings file is written afresh.
    void SetUp() override {
        home_ =
            std::filesystem::temp_directory_path() / ("quov-links-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_ / "com.quov.desktop");
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        ::setenv("QUOV_TEST_SERVICE_PORT", "4321", 1);
        choose(R"({"region": "global", "setup_done": true})");
        fake_opener::reset();
        fake_web::reset();
        std::lock_guard guard(fake_web::lock());
        // Set after the reset, which would otherwise be free to clear it. The lock is held until
        // the end of the function.
        fake_web::recorded().windows = {"main", "web"};
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    void choose(const std::string& settings) {
        // Replaces the whole file, so keys that are not in the new text are gone. The stream
        // closes with the statement, and the next call can read the result.
        std::ofstream(home_ / "com.quov.desktop" / "settings.json") << settings;
    }

    static std::vector<std::string> navigations() {
        std::lock_guard guard(fake_web::lock());
        std::vector<std::string> found;
        for (const auto& call : fake_web::recorded().calls) {
            // rfind with position 0 matches only at the start, so calls that merely contain the
            // word are left out.
            if (call.rfind("navigate ", 0) == 0) found.push_back(call);
        }
        return found;
    }

    std::filesystem::path home_;
};

// A single leading slash means a page of the site, while "//elsewhere.org/x" is no link at all,
// and a backslash or tab in a path is refused. A full link to the service's domain is moved to the
// site's own address, port included, with path, query and fragment kept. A chat link opens the
// local chat page in the main window, but only by its first session_id: "+" decodes to a blank, so
// that link goes to the web window unchanged although "abc" follows.
TEST_F(OpenLink, SitePathsChatLinksAndOtherSites) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
    struct Case {
        std::string text;
        std::string error;  // empty: answered null
        std::vector<std::string> navigated;
        std::vector<std::string> opened;
    } cases[] = {
        {"/companies/x", "", {"navigate web http://127.0.0.1:4321/companies/x"}, {}},
        {"//elsewhere.org/x", "not a link", {}, {}},
        {"/a\\b", "not a QUOV page: /a\\b", {}, {}},
        {"/a\tb", "not a QUOV page: /a\tb", {}, {}},
        {"https://127.0.0.1/chat?session_id=abc",
         "",
         {"navigate main quov://localhost/chat.html?chat=abc"},
         {}},
        {"https://127.0.0.1/chat?session_id=+&session_id=abc",
         "",
         {"navigate web http://127.0.0.1:4321/chat?session_id=+&session_id=abc"},
         {}},
        {"https://127.0.0.1/deals/7?tab=a#top",
         "",
         {"navigate web http://127.0.0.1:4321/deals/7?tab=a#top"},
         {}},
        {"https://elsewhere.org/x", "", {}, {"uri https://elsewhere.org/x"}},
        {"mailto:ana@example.com", "not a link", {}, {}},
        {"no link at all", "not a link", {}, {}},
    };
    for (const auto& c : cases) {
        // Clears the recorded calls, so each row is compared with its own navigations and openings
        // only.
        SetUp();
        auto answer = deals_open_link(c.text);
        // A success counts as an empty text, so this one comparison also catches a row that fails
        // where it should not.
        EXPECT_EQ(answer.ok() ? "" : answer.error_text(), c.error) << c.text;
        EXPECT_EQ(navigations(), c.navigated) << c.text;
        EXPECT_EQ(fake_opener::snapshot().calls, c.opened) << c.text;
    }
}

// Without a region there is no site to put the path on, so the call fails before a window is
// touched.
TEST_F(OpenLink, NoRegionNoPage) {
    choose(R"({"region": null})");
    auto answer = deals_open_link("/companies/x");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error_text(), "choose a region first");
    EXPECT_TRUE(navigations().empty());
}

}  // namespace
}  // namespace quov
