// Record links: which site paths are records and how their names are read, the service paths
// they are fetched from, the record commands against the fake service, and the record screen
// opened in place of a site page by every command that opens links.
#include "online/records.h"
#include "base/strict_json.h"
#include "online/brief.h"
#include "online/brief_commands.h"
#include "online/online_support.h"
#include "online/records_commands.h"
#include "shell/links.h"
#include "shell/lookup.h"
#include "shell/site_pages.h"

#include <gmock/gmock.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace quov {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::OnlineTest;

// The path is split before names are decoded, so an encoded slash stays inside its name: "A%252FB"
// becomes "A%2FB", then "A/B", and is still one name. A query or fragment is cut off first. No
// value means the text is not a record link, which covers a wrong number of names as well as an
// unknown first part.
TEST(ParseRecordLink, Table) {
    // These two lengths lie on either side of the limit for a name.
    const std::string name500(500, 'a');
    const std::string name501(501, 'a');
    struct Case {
        std::string text;
        std::optional<RecordLink> link;
    } cases[] = {
        {"/companies/Acme", RecordLink{"companies", {"Acme"}}},
        {"  /companies/Acme?tab=deals#top \n", RecordLink{"companies", {"Acme"}}},
        {"/companies/Acme#top", RecordLink{"companies", {"Acme"}}},
        {"/companies", std::nullopt},
        {"/companies/", std::nullopt},
        {"/companies/Acme/", std::nullopt},
        {"companies/Acme", std::nullopt},
        {"//companies/Acme", std::nullopt},
        {"/Companies/Acme", std::nullopt},
        {"/brief", std::nullopt},
        {"", std::nullopt},
        {"/assets/Acme/AB-101", RecordLink{"assets", {"Acme", "AB-101"}}},
        {"/assets/AB-101", std::nullopt},
        {"/assets/Acme/AB-101/x", std::nullopt},
        {"/deals/Acme-Beta licence", RecordLink{"deals", {"Acme-Beta licence"}}},
        {"/clinical/NCT0001", RecordLink{"clinical", {"NCT0001"}}},
        {"/ip/US 10,000,000 B2", RecordLink{"ip", {"US 10,000,000 B2"}}},
        // The website's own links encode blanks and slashes twice.
        {"/companies/Acme%2520Bio", RecordLink{"companies", {"Acme Bio"}}},
        {"/companies/A%252FB", RecordLink{"companies", {"A/B"}}},
        {"/companies/A+B", RecordLink{"companies", {"A+B"}}},
        // Three decodings at most: a fourth level stays encoded.
        {"/companies/%25252541", RecordLink{"companies", {"%41"}}},
        {"/companies/%252541", RecordLink{"companies", {"A"}}},
        {"/companies/%E8%89%BE%E5%85%8B", RecordLink{"companies", {"艾克"}}},
        {"/companies/%2E%2E", std::nullopt},
        {"/companies/..", std::nullopt},
        {"/companies/ . ", std::nullopt},
        {"/companies/%20", std::nullopt},
        {"/companies/a%00b", std::nullopt},
        {"/companies/a%C2%85b", std::nullopt},
        // A decoding that gives no UTF-8 is not made: the name keeps its escape.
        {"/companies/%FF", RecordLink{"companies", {"%FF"}}},
        {"/companies/" + name500, RecordLink{"companies", {name500}}},
        {"/companies/" + name501, std::nullopt},
        // The limit counts the name trimmed; the name itself stays as written (the link's own
        // ends are trimmed first).
        {"/companies/ " + name500 + " ", RecordLink{"companies", {" " + name500}}},
        {"/assets/ Acme /AB", RecordLink{"assets", {" Acme ", "AB"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_record_link(c.text), c.link) << c.text;
}

// A slash within a name is encoded twice, to "%2F" and then "%252F", so that it cannot be taken
// for a separator; other reserved characters are encoded once. A name that already contains "%2F"
// therefore gives the same path as one with a slash. The marks !'()*-._~ stay as they are.
TEST(RecordApiPath, Table) {
    struct Case {
        RecordLink link;
        const char* path;
    } cases[] = {
        {{"companies", {"Acme"}}, "/api/companies/Acme"},
        {{"assets", {"Acme Bio", "AB-101/x"}}, "/api/assets/Acme%20Bio/AB-101%252Fx"},
        {{"companies", {"%FF"}}, "/api/companies/%25FF"},
        {{"companies", {"a%2Fb"}}, "/api/companies/a%252Fb"},
        {{"companies", {"艾克"}}, "/api/companies/%E8%89%BE%E5%85%8B"},
        {{"ip", {"a\"#$&+,:;<=>?@[\\]^`{|}"}},
         "/api/ip/a%22%23%24%26%2B%2C%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
        {{"deals", {"A!'()*-._~z"}}, "/api/deals/A!'()*-._~z"},
    };
    for (const Case& c : cases) EXPECT_EQ(record_api_path(c.link), c.path) << c.path;
}

// Numbers outside 1 to 1000 are moved to the nearer end and not refused: 0 becomes 1 and 5000
// becomes 1000.
TEST(RecordListPage, ZeroIsTheFirstAndNoneBeyondAThousand) {
    EXPECT_EQ(record_list_page(0), 1u);
    EXPECT_EQ(record_list_page(7), 7u);
    EXPECT_EQ(record_list_page(1000), 1000u);
    EXPECT_EQ(record_list_page(5000), 1000u);
}

class RecordCommands : public OnlineTest {
protected:
    // Registration follows the base SetUp, so the commands start with the fake service already
    // reset and signed in.
    void SetUp() override {
        OnlineTest::SetUp();
        register_records_commands();
    }
};

// The doubly encoded slash is followed from link to service and back: the record that returns
// bears the name "A/B". The second link shows that a plain blank is accepted and that the query
// plays no part in finding the record.
TEST_F(RecordCommands, ARecordComesAsTheServiceWroteIt) {
    auto answer = call("app_entity", R"({"link": "/companies/A%252FB"})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(nlohmann::json::parse(answer.json)["客户名称"], "A/B");
    answer = call("app_entity", R"({"link": "/assets/Acme Bio/AB-101?tab=x"})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(nlohmann::json::parse(answer.json)["资产名称"], "AB-101");
    // The program only passes a record on: a repeated key reads as the page would read it.
    service().answer("/api/companies/Twice", 200, R"({"z":1,"a":[1],"z":3})");
    answer = call("app_entity", R"({"link": "/companies/Twice"})");
    ASSERT_TRUE(answer.ok) << answer.json;
    // The last value of a repeated key wins but keeps the first one's place, so "z" is 3 and still
    // stands before "a".
    EXPECT_EQ(answer.json, R"({"z":3,"a":[1]})");
}

// Links and list names are checked before anything is sent. List names are case-sensitive and
// depend on the kind of record: "trials" is refused for a deal, and "Trials" for a company.
TEST_F(RecordCommands, RefusalsAndServiceErrors) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"app_entity", R"({"link": "/brief"})", "not a record"},
        {"app_entity_list", R"({"link": "/chat", "list": "trials", "page": 1})", "not a record"},
        {"app_entity_list", R"({"link": "/deals/X", "list": "trials", "page": 1})",
         "not a list of this record"},
        {"app_entity_list", R"({"link": "/companies/Acme", "list": "Trials", "page": 1})",
         "not a list of this record"},
        {"app_entity", R"({"link": "/companies/Nobody"})", "not_found"},
    };
    for (const Case& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_EQ(answer.json, c.error) << c.args;
    }
    // Only the last one was sent.
    ASSERT_EQ(service().requests().size(), 1u);
    EXPECT_EQ(service().requests()[0].path, "/api/companies/Nobody");

    // The fake is told the decoded path, while the log below shows the encoded one that was
    // requested.
    service().fail("/api/companies/Acme Bio", "not-json");
    auto answer = call("app_entity", R"({"link": "/companies/Acme%20Bio"})");
    // The page gets only the short code; the path and the reason go to the log.
    EXPECT_EQ(answer.json, "server");
    EXPECT_THAT(log_text(), testing::HasSubstr("unreadable answer from /api/companies/Acme%20Bio"));
}

// However deep a service answer nests, a command that passes it on answers it as unreadable and
// the program goes on.
TEST_F(RecordCommands, AnswersNestedTooDeeplyAreUnreadable) {
    // The fixture registers only the record commands, and two of the cases below belong to the
    // brief and the look-up.
    register_brief_commands();
    register_lookup_commands();
    struct Case {
        const char* command;
        const char* args;
        std::string path;
        std::string around;  // the answer, with the deep value at "@"
    } cases[] = {
        {"app_entity", R"({"link": "/companies/Deep"})", "/api/companies/Deep", "@"},
        {"app_entity_list", R"({"link": "/companies/Deep", "list": "assets", "page": 1})",
         "/api/companies/Deep/assets", R"({"items":@})"},
        {"app_brief_full", "{}", std::string(kBriefPath), R"({"counts":{},"more":@})"},
        {"lookup_search", R"({"query": "deep"})", "/api/search/global",
         R"({"results":{"companies":@}})"},
    };
    // Both depths are far over the bound. The larger would exhaust the stack of a reader that
    // calls itself once per level, so the bound has to take effect during reading and not
    // afterwards.
    for (std::size_t depth : {60'000, 1'000'000}) {
        // The brackets balance, so the text is valid JSON and depth is the only reason to refuse
        // it.
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        for (const Case& c : cases) {
            // Works on a copy, so that the "@" is still there for the next depth. For the list
            // command, {"items":@} becomes an object holding the deep array.
            std::string body = c.around;
            body.replace(body.find('@'), 1, deep);
            service().answer(c.path, 200, body);
            auto answer = call(c.command, c.args);
            EXPECT_FALSE(answer.ok) << c.command << " " << depth;
            EXPECT_EQ(answer.json, "server") << c.command << " " << depth;
        }
    }
    EXPECT_THAT(log_text(), testing::HasSubstr("unreadable answer from /api/companies/Deep: nested "
                                               "deeper than 256 levels"));
    // The answer at the bound is still read and passed on.
    const std::string deepest = std::string(kDeepestJson, '[') + std::string(kDeepestJson, ']');
    service().answer("/api/companies/Deep", 200, deepest);
    auto answer = call("app_entity", R"({"link": "/companies/Deep"})");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, deepest);
}

// The fake records what was really sent, so the test sees the page number after it was limited and
// not the one the caller gave.
TEST_F(RecordCommands, ListPagesAreClampedBeforeTheyAreSent) {
    for (const char* page : {"0", "2", "5000"}) {
        auto answer = call("app_entity_list", std::string(R"({"link": "/companies/Acme Bio",)") +
                                                  R"( "list": "assets", "page": )" + page + "}");
        ASSERT_TRUE(answer.ok) << answer.json;
    }
    std::vector<std::string> queries;
    // Requests are matched by decoded path, hence the plain blank in the name. The queries are
    // copied here, before the extra call below adds a fourth request.
    for (auto& r : requests_to("/api/companies/Acme Bio/assets")) queries.push_back(r.query);
    EXPECT_THAT(queries, ElementsAre("page=1", "page=2", "page=1000"));
    auto second =
        call("app_entity_list", R"({"link": "/companies/Acme Bio", "list": "assets", "page": 2})");
    auto items = nlohmann::json::parse(second.json)["items"];
    EXPECT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["资产名称"], "AB-126");
}

// The result tells a caller whether the link was dealt with. On false no window has been touched,
// so the caller is free to open the path in another way.
TEST_F(RecordCommands, ARecordPathOpensTheRecordScreenAndNothingElseDoes) {
    EXPECT_FALSE(open_entity_page("/brief"));
    EXPECT_FALSE(open_entity_page("/companies/"));
    EXPECT_THAT(calls(), IsEmpty());
    // The link is trimmed but not decoded, then encoded whole as a query value: "%252F" turns into
    // "%25252F" and "?" into "%3F". The record page can so recover the original link, including
    // its tab.
    EXPECT_TRUE(open_entity_page("  /companies/A%252FB?tab=deals "));
    EXPECT_EQ(window("main").url,
              "quov://localhost/entity.html?link=%2Fcompanies%2FA%25252FB%3Ftab%3Ddeals");
}

// The shell's link commands and the look-up reach the record screen through the opener the
// program hands down; a path that is no record stays a page of the site.
TEST_F(RecordCommands, LinkCommandsTryTheRecordScreenFirst) {
    register_links_commands();
    register_lookup_commands();
    // The opener is kept for the whole process, so it is set for this test alone and cleared at
    // the end; left in place, it would change how later tests open links.
    set_record_page_opener(open_entity_page);
    struct Case {
        const char* command;
        const char* args;
        const char* main_url;  // empty: the main window stays where it was
    } cases[] = {
        {"deals_open_link", R"({"url": "/companies/Acme"})",
         "quov://localhost/entity.html?link=%2Fcompanies%2FAcme"},
        {"deals_open_link", R"({"url": "https://127.0.0.1/assets/Acme/AB-101?x=1"})",
         "quov://localhost/entity.html?link=%2Fassets%2FAcme%2FAB-101%3Fx%3D1"},
        {"deals_open_link", R"({"url": "/brief"})", ""},
        {"lookup_open", R"({"link": "/clinical/NCT0001"})",
         "quov://localhost/entity.html?link=%2Fclinical%2FNCT0001"},
        {"lookup_open", R"({"link": "/brief"})", ""},
    };
    for (const Case& c : cases) {
        // Clears the addresses left by the previous case, so an empty main address means that this
        // command did not move the window.
        fake_web::reset();
        {
            // The inner block releases the lock before the command runs, so the fake is not held
            // while the test waits for an answer.
            std::lock_guard guard(fake_web::lock());
            fake_web::recorded().windows.insert("web");
        }
        // Each command is called from the window it belongs to: the look-up's from "lookup", the
        // link command from "main".
        const bool lookup = std::string_view(c.command) == "lookup_open";
        // The answer arrives through a callback, possibly on another thread, so the test waits on
        // a future. The callback holds the promise by reference, which get() keeps valid by not
        // returning until the value is set.
        std::promise<CommandAnswer> answered;
        call_command(
            lookup ? Caller{"lookup", "quov://localhost"} : Caller{"main", "quov://localhost"},
            c.command, c.args, [&](CommandAnswer a) { answered.set_value(std::move(a)); });
        auto answer = answered.get_future().get();
        EXPECT_TRUE(answer.ok) << c.args << " " << answer.json;
        EXPECT_EQ(window("main").url, c.main_url) << c.args;
        // A path that is no record must turn up in the "web" window instead. Only part of the
        // address is compared, as the site's host comes before the path.
        if (*c.main_url == '\0') {
            EXPECT_NE(window("web").url.find("/brief"), std::string::npos) << c.args;
        }
    }
    set_record_page_opener(nullptr);
}

}  // namespace
}  // namespace quov
