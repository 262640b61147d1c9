/*
 * Drives the API client over real HTTP against a fake service that runs inside the test process.
 * The fixture builds the client's whole outer world before each test: a settings file naming the
 * region, environment variables for the service port and the language, and a sign-in cookie in the
 * fake main window. Tests then change one of these, or script an answer for one path, make a call
 * and check the error kind, status, code and debug text, or what the service recorded. The service
 * is shared between the fixture's tests, so its reset in the setup is what keeps them apart. The
 * last two tests leave the client out and talk to a service of their own with a plain HTTP client,
 * to check the control paths.
 */
#include "core/api.h"
#include "base/strict_json.h"
#include "core/api_calls.h"
#include "platform/fake/cookies_fake.h"
#include "support/fake_service/fake_service.h"
#include "support/test_build.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quov {
namespace {

namespace fs = std::filesystem;
using fake_service::FakeService;
using fake_service::kFakeToken;
using namespace std::chrono_literals;

// The default domain is the host the fake service is reached at, so the plain form gives a cookie
// that signs in. Passing another domain gives one that must be passed over.
web::Cookie token_cookie(std::string value, std::optional<std::string> domain = "127.0.0.1") {
    return {"quov_token", std::move(value), std::move(domain)};
}

// One fake service for the whole run; each test starts signed in, in the global region, with
// nothing asked yet.
class Api : public ::testing::Test {
protected:
    // Built on first use and kept until the process ends, so the port stays the same while
    // scripted answers and recorded requests carry over until reset() is called.
    static FakeService& service() {
        static FakeService instance;
        return instance;
    }

    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        // The process id keeps two test processes running at the same time from writing each
        // other's settings. Within one process each test uses the same directory again.
        config_home_ = fs::temp_directory_path() / ("quov-api-test-" + std::to_string(::getpid()));
        fs::create_directories(config_home_ / "com.quov.desktop");
        ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
        ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service().port()).c_str(), 1);
        ::setenv("LANGUAGE", "en_US", 1);
        // Needs the directory created above: an ofstream doesn't create missing directories and
        // would fail without a word.
        choose_region("\"global\"");
        service().reset();
        // 600 ms lies between the 200 ms and 3 s limits of the time limit test, so moving it to
        // either side of them breaks that test.
        service().set_slow_delay(600ms);
        fake_cookies::reset();
        fake_cookies::set_cookies("main", {token_cookie(std::string(kFakeToken))});
    }

    // The environment variables stay set. A test that stops halfway with a wrong port or another
    // language does no harm to the next one, because SetUp writes them all again.
    void TearDown() override { fs::remove_all(config_home_); }

    // The word goes into the file as raw JSON, so a region name must bring its own quotes while
    // null comes without them. The temporary stream is closed at the end of the statement, so the
    // text is in the file when this returns and a later call replaces it.
    void choose_region(const std::string& word) {
        std::ofstream(config_home_ / "com.quov.desktop" / "settings.json")
            << "{\"region\": " << word << "}";
    }

    static ApiRequest get(std::string path, std::chrono::milliseconds limit = 5s) {
        ApiRequest request;
        request.path = std::move(path);
        request.time_limit = limit;
        return request;
    }

    fs::path config_home_;
};

// The failure word is the last part of the path, and the fake service answers accordingly. Codes
// are coarser than statuses: 409, 429 and 503 all become busy, and 500, 502 and an unreadable body
// all become server. The debug text is what still tells them apart. An unreadable answer has
// status 0, since its HTTP status was not the trouble.
TEST_F(Api, ErrorCodesOfEveryFailingAnswer) {
    struct Case {
        std::string failure;
        ApiErrorKind kind;
        std::uint16_t status;
        std::string code, debug;
    } cases[] = {
        {"401", ApiErrorKind::SignedOut, 401, "signed_out", "SignedOut"},
        {"402", ApiErrorKind::Server, 402, "credits", "Server(402)"},
        {"404", ApiErrorKind::Server, 404, "not_found", "Server(404)"},
        {"409", ApiErrorKind::Server, 409, "busy", "Server(409)"},
        {"429", ApiErrorKind::Server, 429, "busy", "Server(429)"},
        {"503", ApiErrorKind::Server, 503, "busy", "Server(503)"},
        {"500", ApiErrorKind::Server, 500, "server", "Server(500)"},
        {"502", ApiErrorKind::Server, 502, "server", "Server(502)"},
        {"not-json", ApiErrorKind::Unreadable, 0, "server", "Unreadable"},
    };
    for (const auto& c : cases) {
        auto answer = api_get_json("/api/fail/" + c.failure, {});
        // Stops the whole test instead of one row, because error() below may be read only when
        // there is no value.
        ASSERT_FALSE(answer) << c.failure;
        EXPECT_EQ(answer.error().kind, c.kind) << c.failure;
        EXPECT_EQ(answer.error().status, c.status) << c.failure;
        EXPECT_EQ(api_error_code(answer.error()), c.code) << c.failure;
        EXPECT_EQ(api_error_debug(answer.error()), c.debug) << c.failure;
    }
}

TEST_F(Api, NoRegionNetworkAndSignedOutBeforeAnythingIsSent) {
    // The port and the cookie are still good here, so the missing region alone decides the
    // outcome.
    choose_region("null");
    auto no_region = api_get_json("/api/auth/me", {});
    ASSERT_FALSE(no_region);
    EXPECT_EQ(api_error_code(no_region.error()), "no_region");

    // The region has to come back first, or the next call would end with no_region again and not
    // reach the network.
    choose_region("\"global\"");
    ::setenv("QUOV_TEST_SERVICE_PORT", "9", 1);  // nothing listens there
    auto network = api_get_json("/api/auth/me", {});
    ASSERT_FALSE(network);
    EXPECT_EQ(api_error_code(network.error()), "network");
    EXPECT_EQ(api_error_debug(network.error()), "Network");

    ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service().port()).c_str(), 1);
    // The port was put back just before, so a request sent in spite of the missing cookie would
    // arrive and show up in the record checked at the end.
    fake_cookies::reset();
    // Signed out wins over a path that would be refused.
    for (std::string path : {"/api/auth/me", "/elsewhere"}) {
        auto signed_out = api_get_json(path, {});
        ASSERT_FALSE(signed_out);
        EXPECT_EQ(api_error_code(signed_out.error()), "signed_out") << path;
    }
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(Api, PathsOutsideTheServiceAreUnreadable) {
    // These miss the prefix in different ways: another root, the prefix without its closing slash,
    // a dot segment that climbs out of it, and no leading slash.
    for (std::string path : {"/elsewhere", "/api", "/api/../chat", "api/auth/me"}) {
        auto answer = api_request(get(path));
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error().kind, ApiErrorKind::Unreadable) << path;
    }
    EXPECT_TRUE(service().requests().empty());
}

// Success is 200 to 299 inclusive. A redirect status such as 300 or 304 is an error like 400, and
// keeps its number in the error.
TEST_F(Api, StatusesAtTheEdgesOfSuccess) {
    struct Case {
        int status;
        bool ok;
    } cases[] = {{200, true}, {204, true}, {299, true}, {300, false}, {304, false}, {400, false}};
    for (const auto& c : cases) {
        // The same path is scripted again for each row, so each request sees the newest answer.
        service().answer("/api/edge", c.status, "{}");
        auto answer = api_request(get("/api/edge"));
        EXPECT_EQ(answer.ok(), c.ok) << c.status;
        if (!c.ok) {
            EXPECT_EQ(answer.error().status, c.status);
            EXPECT_EQ(api_error_code(answer.error()), "server") << c.status;
        }
    }
}

// The first request fills in everything a request can carry here and the second as little as
// possible, so the record shows both what is sent and what is left out.
TEST_F(Api, SendsTheProgramsHeadersAndFormEncodedQuery) {
    ApiRequest request = get("/api/auth/me");
    request.method = HttpMethod::Post;
    request.query = {{"q", "a b&c"}, {"n", "1"}};
    request.json_body = R"({"question":"hi"})";
    request.idempotency_key = "key-1";
    ASSERT_TRUE(api_request(request));

    ::setenv("LANGUAGE", "zh_CN", 1);
    // The language was changed after the first request, so this also shows that it is looked up
    // anew for each request and not kept from the first.
    ASSERT_TRUE(api_get_json("/api/credits/balance", {}));

    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    // Pairs keep the order they were given in. A space becomes a plus sign and the ampersand
    // inside the value becomes %26; left as it is, it would start a new parameter.
    EXPECT_EQ(seen[0].query, "q=a+b%26c&n=1");
    EXPECT_EQ(seen[0].body, R"({"question":"hi"})");
    EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + std::string(kFakeToken));
    EXPECT_EQ(seen[0].headers["user-agent"], "QUOV-Desktop/" QUOV_VERSION);
    // The locale en_US is shortened to en, while zh_CN below keeps its country and changes the
    // underscore to a hyphen.
    EXPECT_EQ(seen[0].headers["accept-language"], "en");
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].headers["idempotency-key"], "key-1");
    // The token is read out of a cookie but travels in the authorization header alone.
    EXPECT_FALSE(seen[0].headers.count("cookie"));
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].query, "");
    EXPECT_EQ(seen[1].headers["accept-language"], "zh-CN");
    // With no body there is no content type, and with no key no idempotency header, not even an
    // empty one.
    EXPECT_FALSE(seen[1].headers.count("content-type"));
    EXPECT_FALSE(seen[1].headers.count("idempotency-key"));
}

TEST_F(Api, HeaderValuesWithLineBreaksAreNeverSent) {
    // Written out as it is, this token would end its header line and begin another one. The
    // request has to fail before anything leaves the program.
    fake_cookies::set_cookies("main", {token_cookie("t\r\nX-Injected: 1")});
    auto bad_token = api_request(get("/api/auth/me"));
    ASSERT_FALSE(bad_token);
    EXPECT_EQ(api_error_code(bad_token.error()), "network");

    // A good token again, so that the line break in the key is the one reason for the second
    // failure. That key holds a bare line feed, without the carriage return.
    fake_cookies::set_cookies("main", {token_cookie(std::string(kFakeToken))});
    ApiRequest request = get("/api/auth/me");
    request.idempotency_key = "k\nX-Injected: 1";
    auto bad_key = api_request(request);
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(api_error_code(bad_key.error()), "network");
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(Api, TheRequestsOwnTimeLimitDecides) {
    service().fail("/api/auth/me", "slow");  // answers after 600 ms
    auto too_short = api_request(get("/api/auth/me", 200ms));
    ASSERT_FALSE(too_short);
    EXPECT_EQ(api_error_code(too_short.error()), "network");
    // The path is still slow. 3 s outlast the 600 ms delay, whereas the 200 ms above ran out
    // first.
    EXPECT_TRUE(api_request(get("/api/auth/me", 3s)));
}

TEST_F(Api, BodiesThatBreakOffOrAreNoJson) {
    // A body still arriving when the limit passes, or cut off: unreadable for a JSON read, a
    // network failure for a download.
    struct Case {
        std::string failure;
        std::chrono::milliseconds limit;
        std::string json_code;
        // No value and an empty string mean different things here: the empty body is a good
        // download of zero bytes, though it is no JSON.
        std::optional<std::string> bytes;  // none: fails with network
    } cases[] = {
        {"slow-body", 300ms, "server", std::nullopt},
        {"dropped", 5s, "server", std::nullopt},
        {"empty", 5s, "server", ""},
        {"not-json", 5s, "server", "<html>gateway page</html>"},
    };
    for (const auto& c : cases) {
        std::string path = "/api/fail/" + c.failure;
        // The two conversions each get an answer of their own, fetched with the same limit, so one
        // broken transfer is judged once as JSON and once as plain bytes.
        auto json = json_from_answer(path, api_request(get(path, c.limit)));
        ASSERT_FALSE(json) << c.failure;
        EXPECT_EQ(api_error_code(json.error()), c.json_code) << c.failure;
        auto bytes = bytes_from_answer(path, api_request(get(path, c.limit)));
        if (c.bytes) {
            ASSERT_TRUE(bytes) << c.failure;
            EXPECT_EQ(*bytes, *c.bytes);
        } else {
            ASSERT_FALSE(bytes) << c.failure;
            EXPECT_EQ(api_error_code(bytes.error()), "network") << c.failure;
        }
    }
}

TEST_F(Api, AnswersPastTheCapAreUnreadableAndBrokenOff) {
    // A JSON text of exactly the cap is read; one byte more is not.
    for (std::size_t size : {kLargestServiceAnswer, kLargestServiceAnswer + 1}) {
        // The two quotes count towards the size, hence size - 2 letters between them. The parsed
        // string further down is shorter than the body by the same two bytes.
        service().answer("/api/large", 200, "\"" + std::string(size - 2, 'a') + "\"");
        auto answer = api_get_json("/api/large", {});
        if (size == kLargestServiceAnswer) {
            ASSERT_TRUE(answer) << api_error_debug(answer.error());
            EXPECT_EQ(answer->get_ref<const std::string&>().size(), size - 2);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind, ApiErrorKind::Unreadable);
            EXPECT_EQ(api_error_code(answer.error()), "server");
        }
    }
    // 200 MiB are not waited for: the read stops at the cap. A streamed read takes them all.
    auto huge = api_request(get("/api/fail/huge", 60s));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, ApiErrorKind::Unreadable);
    std::size_t streamed = 0;
    auto whole = api_request_streamed(get("/api/fail/huge", 60s), [&](std::string_view chunk) {
        streamed += chunk.size();
        // Counting comes before the test, so the chunk that crosses twice the cap is included and
        // the total lies above the cap even if the read is ended here. Ending it this way still
        // counts as success.
        return streamed <= kLargestServiceAnswer * 2;
    });
    ASSERT_TRUE(whole);
    EXPECT_GT(streamed, kLargestServiceAnswer);
}

TEST_F(Api, AKeyGivenTwiceMakesAnAnswerUnreadable) {
    // The second body hides the repeat in an object inside a list, with another key between the
    // two, so comparing neighbours or looking at the top level would not find it.
    for (std::string body : {R"({"a":1,"a":2})", R"({"list":[{"x":1,"y":2,"x":3}]})"}) {
        service().answer("/api/twice", 200, body);
        auto answer = api_get_json("/api/twice", {});
        ASSERT_FALSE(answer) << body;
        EXPECT_EQ(answer.error().kind, ApiErrorKind::Unreadable) << body;
    }
    // The same key in two objects, or in an object and its parent, is no repeat.
    service().answer("/api/twice", 200, R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
    EXPECT_TRUE(api_get_json("/api/twice", {}));
    // The parser is also asked directly, without HTTP: a repeated key and a text that breaks off
    // give no value.
    EXPECT_FALSE(parse_json_strictly(R"({"k":1,"k":1})"));
    EXPECT_FALSE(parse_json_strictly("{"));
}

TEST_F(Api, JsonReadsAndTypedReads) {
    // The text null is valid JSON, so the plain read succeeds with a null value. The typed read
    // can't turn null into a map and reports that as unreadable instead of letting the library's
    // exception out.
    service().answer("/api/null", 200, "null");
    auto null = api_get_json("/api/null", {});
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->is_null());
    auto typed = api_get_json_as<std::map<std::string, int>>("/api/null", {});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().kind, ApiErrorKind::Unreadable);

    auto balance =
        api_get_json_as<std::map<std::string, nlohmann::json>>("/api/credits/balance", {});
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->at("balance"), 120);

    // Nothing is scripted for this path, so the service answers 404, and the download reports the
    // same code a JSON read would.
    auto missing = api_get_bytes("/api/nothing-here", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(api_error_code(missing.error()), "not_found");
}

TEST_F(Api, StreamedReadHandsOnChunksAndCanStop) {
    service().answer("/api/stream", 200, std::string(100'000, 'x'));
    std::string received;
    auto whole = api_request_streamed(get("/api/stream"), [&](std::string_view chunk) {
        received += chunk;
        return true;
    });
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->body_error);
    EXPECT_EQ(received.size(), 100'000u);
    // The bytes went to the callback alone; the answer keeps no second copy.
    EXPECT_TRUE(whole->body.empty());

    int chunks = 0;
    // Returning false ends the read after the first chunk. That is a wish of the caller and no
    // failure, so there is an answer without a body error, and the callback isn't called again.
    auto stopped = api_request_streamed(get("/api/stream"), [&](std::string_view) {
        ++chunks;
        return false;
    });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->body_error);
    EXPECT_EQ(chunks, 1);
}

// The main window is asked first, and the web window when main is missing, unreadable or has no
// matching cookie. Within one window the first usable cookie wins: with the values empty, a and b,
// the empty one is passed over and a is the token.
TEST_F(Api, TokenFromMainBeforeWebAndUnreadableWindowsPassedOver) {
    const std::string good(kFakeToken);
    struct Case {
        std::string name;
        std::optional<std::vector<web::Cookie>> main, web;  // none: the window does not exist
        bool main_unreadable;
        std::optional<std::string> token;
    } cases[] = {
        {"main only", std::vector{token_cookie("m")}, std::nullopt, false, "m"},
        {"main first", std::vector{token_cookie("m")}, std::vector{token_cookie("w")}, false, "m"},
        {"web never opened", std::nullopt, std::vector{token_cookie("w")}, false, "w"},
        {"main unreadable", std::nullopt, std::vector{token_cookie("w")}, true, "w"},
        {"main has none", std::vector{token_cookie("m", "other.org")},
         std::vector{token_cookie("w")}, false, "w"},
        {"first match wins", std::vector{token_cookie(""), token_cookie("a"), token_cookie("b")},
         std::nullopt, false, "a"},
        {"both closed", std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Takes away the windows and read errors of the row before; otherwise a window meant to be
        // missing would still be there.
        fake_cookies::reset();
        if (c.main) fake_cookies::set_cookies("main", *c.main);
        if (c.main_unreadable) fake_cookies::set_read_error("main", "the read timed out");
        if (c.web) fake_cookies::set_cookies("web", *c.web);
        EXPECT_EQ(find_sign_in_token("127.0.0.1"), c.token) << c.name;
    }

    // The same fallback seen through a whole request: the token from the web window has to be good
    // enough for the service to accept it.
    fake_cookies::reset();
    fake_cookies::set_read_error("main", "the read timed out");
    fake_cookies::set_cookies("web", {token_cookie(good)});
    EXPECT_TRUE(api_get_json("/api/auth/me", {}));
}

TEST(SignInCookie, DomainRule) {
    struct Case {
        web::Cookie cookie;
        bool gives_token;
    } cases[] = {
        {{"quov_token", "t", "quov.com"}, true},
        {{"quov_token", "t", ".quov.com"}, true},
        {{"quov_token", "t", "..quov.com"}, true},
        {{"quov_token", "t", "QUOV.COM"}, true},
        {{"quov_token", "t", "www.quov.com"}, true},
        {{"quov_token", "t", ".app.eu.quov.com"}, true},
        {{"quov_token", "t", "notquov.com"}, false},
        {{"quov_token", "t", "quov.com.evil.org"}, false},
        {{"quov_token", "t", "quov.co"}, false},
        {{"quov_token", "t", ""}, false},
        {{"quov_token", "t", std::nullopt}, false},
        {{"Quov_token", "t", "quov.com"}, false},
        {{"quov_token ", "t", "quov.com"}, false},
        {{"quov_token", "", "quov.com"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_sign_in_cookie(c.cookie, "quov.com"), c.gives_token)
            << c.cookie.name << " @ " << c.cookie.domain.value_or("(none)");
    }
}

}  // namespace
}  // namespace quov

namespace quov {
namespace {

// The fake service's HTTP control and site, as the program test under Xvfb uses them.
TEST(FakeServiceControl, FailuresRecordsAndTheSignInCookie) {
    // A service of its own, so nothing scripted or recorded by the fixture's tests shows here.
    FakeService service;
    httplib::Client control("127.0.0.1", service.port());
    auto failing = control.Post("/fake/fail?path=/api/auth/me&failure=429");
    // The result is true as soon as any HTTP answer arrives, so the status needs a check of its
    // own.
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status, 200);
    // An unknown failure word is refused and leaves the earlier script alone: the request below
    // still gets 429.
    auto unknown = control.Post("/fake/fail?path=/api/auth/me&failure=teapot");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);

    httplib::Headers signed_in = {{"Authorization", "Bearer " + std::string(kFakeToken)}};
    auto busy = control.Get("/api/auth/me", signed_in);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 429);
    auto seen = nlohmann::json::parse(control.Get("/fake/requests")->body);
    // One entry although several requests were made: those to the control paths are not recorded.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/api/auth/me");
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + std::string(kFakeToken));

    ASSERT_TRUE(control.Post("/fake/reset"));
    EXPECT_EQ(control.Get("/api/auth/me", signed_in)->status, 200);
    EXPECT_EQ(control.Get("/api/auth/me")->status, 401);

    // Opening this page needs no token. It is what hands out the sign-in cookie.
    auto sign_in = control.Get("/chat");
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->get_header_value("Set-Cookie"),
              "quov_token=" + std::string(kFakeToken) + "; Path=/");
    auto download = control.Get("/files/report.csv");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->get_header_value("Content-Disposition"),
              "attachment; filename=\"report.csv\"");
}

// What the program test under Xvfb drives over HTTP: the progress script, the removal's status
// and the store whose `sent` rows each upload counts.
TEST(FakeServiceControl, TheQuestionPathsAreScriptedOverHttp) {
    FakeService service;
    httplib::Client control("127.0.0.1", service.port());
    httplib::Headers signed_in = {{"Authorization", "Bearer " + std::string(kFakeToken)}};
    ASSERT_TRUE(control.Post("/fake/progress?steps=running,needs_input"));
    ASSERT_TRUE(control.Post("/fake/delete?status=500"));
    // No store exists at this path, and the upload below is then counted as -1 instead of failing.
    ASSERT_TRUE(control.Post("/fake/store?path=/nonexistent/store.sqlite3"));

    auto held = control.Post("/api/desktop/passages", signed_in, "{}", "application/json");
    ASSERT_TRUE(held);
    EXPECT_EQ(nlohmann::json::parse(held->body)["handle"], "held-1");
    EXPECT_EQ(control.Get("/fake/sent-counts")->body, "[-1]");

    std::vector<std::string> statuses;
    // Two steps are scripted and three reads made: once the steps run out, the last one repeats.
    for (int i = 0; i < 3; ++i) {
        auto progress = control.Get("/api/chat/ask/task-1", signed_in);
        ASSERT_TRUE(progress);
        statuses.push_back(nlohmann::json::parse(progress->body)["status"]);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"running", "needs_input", "needs_input"}));
    EXPECT_EQ(control.Delete("/api/desktop/passages/held-1", signed_in)->status, 500);

    // Reset also brings back the normal 204 for a removal and empties the list of counts.
    ASSERT_TRUE(control.Post("/fake/reset"));
    EXPECT_EQ(control.Delete("/api/desktop/passages/held-1", signed_in)->status, 204);
    EXPECT_EQ(control.Get("/fake/sent-counts")->body, "[]");
}

}  // namespace
}  // namespace quov
