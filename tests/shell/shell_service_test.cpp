// The screen shell's service commands against the fake service: the account with its credits and
// the look-up search, through the command dispatcher as the pages call them.
#include "base/tasks.h"
#include "core/commands.h"
#include "platform/fake/cookies_fake.h"
#include "shell/account.h"
#include "shell/lookup.h"
#include "support/fake_service/fake_service.h"
#include "support/test_build.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace quov {
namespace {

namespace fs = std::filesystem;
using fake_service::FakeService;
using fake_service::kFakeToken;

// Runs app_account and lookup_search through call_command against a fake HTTP service, and checks
// both the answer and the requests that were sent. SetUp makes a signed-in user: a stored region,
// a token cookie on the main window and the service's port in the environment. A test then scripts
// the service with answer() or fail(), calls a command and reads requests() back. Service,
// cookies, environment and command bodies are shared by the tests, so they are set afresh before
// each one.
const Caller kPanelPage{"panel", "quov://localhost"};
const Caller kLookupPage{"lookup", "quov://localhost"};

class ShellService : public ::testing::Test {
protected:
    static FakeService& service() {
        // Built on first use and kept until the process ends, so the port stays the same from test
        // to test; reset() clears what a test left in it.
        static FakeService instance;
        return instance;
    }

    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        // The process id keeps two test runs on one machine out of each other's settings.
        config_home_ =
            fs::temp_directory_path() / ("quov-shell-test-" + std::to_string(::getpid()));
        fs::create_directories(config_home_ / "com.quov.desktop");
        ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
        ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service().port()).c_str(), 1);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a command can read it.
        std::ofstream(config_home_ / "com.quov.desktop" / "settings.json")
            << R"({"region":"global"})";
        service().reset();
        fake_cookies::reset();
        // The cookie's host is the fake service's own address. Without this token the account
        // command answers "signed_out" and sends no request.
        fake_cookies::set_cookies("main", {{"quov_token", std::string(kFakeToken), "127.0.0.1"}});
        detach_all_command_bodies();
        register_account_commands();
        register_lookup_commands();
    }
    void TearDown() override {
        // The poll-mark test sets a clock that lives in its own body. It must not stay set for the
        // next test.
        set_clock(nullptr);
        detach_all_command_bodies();
        fs::remove_all(config_home_);
    }

    // Turns the callback of call_command into a plain return value. The callback may run on
    // another thread, so the answer is written and read under a mutex.
    CommandAnswer call(std::string_view name, std::string_view args, const Caller& caller) {
        std::optional<CommandAnswer> answer;
        std::mutex lock;
        call_command(caller, name, args, [&](CommandAnswer a) {
            std::lock_guard guard(lock);
            answer = std::move(a);
        });
        // Polls 2000 times, 5 ms apart, so a missing answer costs about ten seconds and then comes
        // back as a failure reading "no answer".
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard guard(lock);
                if (answer) return *answer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return CommandAnswer{false, "no answer"};
    }
    // The question mark is added even when the query is empty, so a request without one reads as
    // its path followed by "?".
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : service().requests()) out.push_back(r.path + "?" + r.query);
        return out;
    }

    fs::path config_home_;
};

TEST_F(ShellService, TheAccountIsTheNameAndTheCredits) {
    struct Case {
        std::string me;
        std::string balance;  // empty: the fixture
        std::string answer;
    } cases[] = {
        {R"({"email":"ana@example.com","name":"Ana Lima","plan":"team"})", "",
         R"({"name":"Ana Lima","credits":120})"},
        {R"({"email":"ana@example.com","name":"  \n"})", R"({"balance":12.5})",
         R"({"name":"ana@example.com","credits":12.5})"},
        // The name is kept as it is, blanks and all.
        {R"({"email":"a@b.c","name":" Ana "})", "", R"({"name":" Ana ","credits":120})"},
        {R"({"name":""})", "", R"({"name":"","credits":120})"},
        {R"({"email":"a@b.c","name":"Ana"})", R"({"balance":1e999})",
         R"({"name":"Ana","credits":null})"},
        {R"({"email":"a@b.c","name":"Ana"})", R"({"unlimited":true})",
         R"({"name":"Ana","credits":null})"},
        {R"({"email":"a@b.c","name":"Ana"})", R"({"balance":1,"balance":2})",
         R"({"name":"Ana","credits":null})"},
        {R"({"email":"a@b.c","name":"Ana"})", R"({"balance":"120"})",
         R"({"name":"Ana","credits":null})"},
    };
    for (const auto& c : cases) {
        service().reset();
        service().answer("/api/auth/me", 200, c.me);
        // When the case names no balance, the service answers with its own fixture, which holds
        // 120 credits.
        if (!c.balance.empty()) service().answer("/api/credits/balance", 200, c.balance);
        auto answer = call("app_account", "{}", kPanelPage);
        EXPECT_TRUE(answer.ok) << c.me << " " << answer.json;
        // The text is compared whole, so the order of the keys counts as well as their values.
        EXPECT_EQ(answer.json, c.answer) << c.me << " " << c.balance;
        // An unusable balance is not asked for a second time.
        EXPECT_EQ(service().requests().size(), 2u);
    }
}

// The second read is optional: none of these four failures turns the account into an error. The
// name still comes from the first read, here the fixture's "Ana Lima".
TEST_F(ShellService, AFailedBalanceOnlyLeavesTheCreditsOut) {
    for (const char* failure : {"402", "503", "not-json", "dropped"}) {
        service().reset();
        service().fail("/api/credits/balance", failure);
        auto answer = call("app_account", "{}", kPanelPage);
        EXPECT_EQ(answer.json, R"({"name":"Ana Lima","credits":null})") << failure;
    }
}

// The first read is required, and its failure becomes the command's error code. Its body is read
// strictly: a repeated key, a number as the email or an array in place of the object is "server",
// where the same kind of flaw in the balance just gives null.
TEST_F(ShellService, OnlyTheFirstReadFailsTheAccount) {
    struct Case {
        std::string failure;  // or a body to answer with
        bool is_body;
        std::string code;
    } cases[] = {
        {"401", false, "signed_out"},
        {"402", false, "credits"},
        {"503", false, "busy"},
        {"not-json", false, "server"},
        {R"({"email":"a@b.c","email":"d@e.f"})", true, "server"},
        {R"({"email":7,"name":"Ana"})", true, "server"},
        {R"(["Ana"])", true, "server"},
    };
    for (const auto& c : cases) {
        service().reset();
        if (c.is_body)
            service().answer("/api/auth/me", 200, c.failure);
        else
            service().fail("/api/auth/me", c.failure);
        auto answer = call("app_account", "{}", kPanelPage);
        EXPECT_FALSE(answer.ok) << c.failure;
        EXPECT_EQ(answer.json, c.code) << c.failure;
        // A failed first read must end the command, so exactly one request has arrived.
        EXPECT_EQ(service().requests().size(), 1u) << "no balance request after " << c.failure;
    }
    // Signed out before anything is sent.
    fake_cookies::reset();
    service().reset();
    EXPECT_EQ(call("app_account", "{}", kPanelPage).json, "signed_out");
    EXPECT_TRUE(service().requests().empty());
}

// A held poll skips its reads by this mark: it must move whenever a signed-out answer could differ,
// and be none while the answer is the service's.
TEST_F(ShellService, TheAccountMarkIsKeptOnlyForAnswersGivenWithoutTheService) {
    ASSERT_TRUE(call("app_account", "{}", kPanelPage).ok);
    EXPECT_FALSE(account_poll_mark());
    service().fail("/api/auth/me", "401");
    // The code is the same as for a missing cookie, but here the service gave it. The mark depends
    // on who answered, not on the code.
    EXPECT_EQ(call("app_account", "{}", kPanelPage).json, "signed_out");
    EXPECT_FALSE(account_poll_mark()) << "the service signed us out";

    ManualClock manual;  // the mark holds the minute
    // With a clock moved by hand the minute cannot turn between the two reads that must be equal.
    set_clock(&manual);
    fake_cookies::reset();
    EXPECT_EQ(call("app_account", "{}", kPanelPage).json, "signed_out");
    auto mark = account_poll_mark();
    ASSERT_TRUE(mark);
    EXPECT_EQ(account_poll_mark(), mark);
    manual.advance(std::chrono::minutes(1));
    EXPECT_NE(account_poll_mark(), mark) << "read again once a minute all the same";
    mark = account_poll_mark();
    fake_cookies::set_cookies("main", {{"quov_token", std::string(kFakeToken), "127.0.0.1"}});
    // No command runs between these two marks, so account_poll_mark has to notice the new cookie
    // by itself.
    auto signed_in = account_poll_mark();
    EXPECT_NE(signed_in, mark);
    fake_cookies::reset();
    std::ofstream(config_home_ / "com.quov.desktop" / "settings.json") << "{}";
    // Region and cookie are both gone now, and the missing region is the one reported.
    EXPECT_EQ(call("app_account", "{}", kPanelPage).json, "no_region");
    auto no_region = account_poll_mark();
    ASSERT_TRUE(no_region);
    EXPECT_NE(no_region, signed_in);
    std::ofstream(config_home_ / "com.quov.desktop" / "settings.json") << R"({"region":"global"})";
    // Storing the region again must change the mark with no command call in between, or a waiting
    // page would keep showing "no_region".
    EXPECT_NE(account_poll_mark(), no_region);
}

// Outer blanks go and an inner run becomes one: "  ACME\n Bio " is sent as "ACME+Bio". Of the
// reply just the "results" object is passed on, with its keys sorted and the empty "a" kept;
// "took" is dropped.
TEST_F(ShellService, LookupSearchSendsTheTidiedQueryAndAnswersResultsInKeyOrder) {
    service().answer("/api/search/global", 200,
                     R"({"results":{"z":[{"link":"/z"}],"a":[],"companies":[{"x":1}]},"took":3})");
    auto answer = call("lookup_search", R"({"query":"  ACME\n Bio "})", kLookupPage);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"a":[],"companies":[{"x":1}],"z":[{"link":"/z"}]})");
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/search/global?q=ACME+Bio&limit=5"});

    // The main window's palette may call it too.
    EXPECT_TRUE(call("lookup_search", R"({"query":"x"})", {"main", "quov://localhost"}).ok);
}

// The service may send more than the limit it was given, so the command cuts each list itself. Of
// 1000 companies c0 to c4 remain, in the order received, and the single asset is left alone.
TEST_F(ShellService, LookupSearchKeepsTheFiveHitsAskedForOfEachCategory) {
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) many.push_back({{"link", "/companies/c" + std::to_string(i)}});
    service().answer(
        "/api/search/global", 200,
        nlohmann::json{{"results", {{"companies", many}, {"assets", {many[0]}}}}}.dump());
    auto answer = call("lookup_search", R"({"query":"acme"})", kLookupPage);
    ASSERT_TRUE(answer.ok) << answer.json;
    auto results = nlohmann::json::parse(answer.json);
    EXPECT_EQ(results["companies"].size(), 5u);
    EXPECT_EQ(results["companies"][4]["link"], "/companies/c4");
    EXPECT_EQ(results["assets"].size(), 1u);
}

// A query of blanks is empty once tidied and is answered with no request. A reply that has no
// "results" counts as no hits and not as an error.
TEST_F(ShellService, LookupSearchOfBlanksSendsNothingAndAnswerWithoutResultsIsEmpty) {
    EXPECT_EQ(call("lookup_search", R"({"query":" \t\n "})", kLookupPage).json, "{}");
    EXPECT_TRUE(service().requests().empty());

    service().answer("/api/search/global", 200, R"({"hits":[]})");
    EXPECT_EQ(call("lookup_search", R"({"query":"acme"})", kLookupPage).json, "{}");
}

TEST_F(ShellService, LookupSearchRejectsWithTheErrorCode) {
    // Only the first entry spells out std::pair; the bare braces after it take their type from it.
    for (auto [failure, code] : {std::pair{"401", "signed_out"},
                                 {"429", "busy"},
                                 {"500", "server"},
                                 {"not-json", "server"}}) {
        // Clears the failure set in the round before, so each code comes from its own cause.
        service().reset();
        service().fail("/api/search/global", failure);
        auto answer = call("lookup_search", R"({"query":"acme"})", kLookupPage);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, code) << failure;
    }
}

}  // namespace
}  // namespace quov
