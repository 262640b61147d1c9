/*
 * Checks how calendar meetings become written briefs, first in single functions and then in whole
 * passes. A pass reads the calendar, takes company names from the attendees' domains, looks one
 * up, asks the service for a brief, saves it and notifies. Settings remember the meetings dealt
 * with and the briefs used that day; outcomes sit in a separate list shared by the whole process.
 * Fakes and settings must be in place before `run_meeting_prep`, and their records are examined
 * after it.
 */
#include "meetings_support.h"

#include "base/log.h"
#include "core/settings.h"
#include "online/meeting_prep.h"
#include "platform/fake/calendar_fake.h"
#include "platform/fake/menus_fake.h"
#include "shell/alerts.h"
#include "support/test_build.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quov {
namespace {

using testing_support::company_answer;
using testing_support::meetings_fake;
using testing_support::MeetingsTest;
using testing_support::occurrence_in;

CalendarEvent event_with(std::vector<std::string> emails) {
    CalendarEvent event;
    event.emails = std::move(emails);
    event.own_domain = "ourco.com";
    return event;
}

TEST(MeetingCompanyNames, FromOutsideDomains) {
    struct Case {
        std::vector<std::string> emails;
        std::vector<std::string> names;
    };
    // The name is the label before the public suffix: `mail.acme.co.uk` gives `acme`. Two
    // characters are too few, counted as characters and not bytes, since `中文` is 6 bytes long and
    // gives none. Public mail hosts, the own domain, hosts without a dot and empty labels give
    // none either. Equal names count once, and of five names the first four are kept.
    const Case cases[] = {
        {{"a@mail.acme.co.uk"}, {"acme"}},
        {{"a@acme.org"}, {"acme"}},
        {{"a@ab.com"}, {}},
        {{"a@localhost"}, {}},
        {{"a@x.bio.gov.cn"}, {"bio"}},
        {{"a@gmail.com", "b@ourco.com"}, {}},
        {{"a@acme.com", "b@eu.acme.com", "c@acme.de"}, {"acme"}},
        {{"a@one.com", "b@two.com", "c@three.com", "d@four.com", "e@five.com"},
         {"one", "two", "three", "four"}},
        {{"a@中文.cn"}, {}},
        {{"a@药明康德.cn"}, {"药明康德"}},
        {{"a@..com"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meeting_company_names(event_with(c.emails)), c.names) << c.emails[0];
}

TEST(MeetingCompanySearch, TheFirstAcceptedHitDecides) {
    struct Case {
        const char* answer;
        std::optional<std::string> company;  // none: no company
        // False where the answer has the wrong shape, such as companies that are not a list or a
        // number as `match_kind`. That is an error, kept apart from a readable answer without a
        // company.
        bool readable = true;
    };
    // Hits are tried in order. A `fuzzy` match or a missing or null `match_kind` is passed over;
    // the first accepted hit ends the search even without a usable name, so `Later` is not
    // reached. Where `name` is absent, the first text in key order serves: `B` sorts before `n`
    // and `z`, hence `Bee`.
    const Case cases[] = {
        {R"({"results": {}})", std::nullopt},
        {R"({"results": {"assets": [{"display": {"name": "X"}, "match_kind": "exact_primary"}]}})",
         std::nullopt},
        {R"({"results": {"companies": [{"display": {"name": "Acme"}, "match_kind": "fuzzy"},
                                       {"display": {"name": "Beta"}, "match_kind": "prefix_alias"}]}})",
         "Beta"},
        {R"({"results": {"companies": [{"display": {"name": "Acme"}}, {"display": {"name": "B"},
                                       "match_kind": null}]}})",
         std::nullopt},
        {R"({"results": {"companies": [{"display": null, "match_kind": "exact_alias"},
                                       {"display": {"name": "Later"}, "match_kind": "exact_alias"}]}})",
         std::nullopt},
        {R"({"results": {"companies": [{"display": {"n": 3, "z": "Zeta", "B": "Bee"},
                                        "match_kind": "normalized"}]}})",
         "Bee"},
        {R"({"results": {"companies": [{"display": {"id": 1}, "match_kind": "exact_primary"}]}})",
         std::nullopt},
        {R"({"results": {"companies": {"display": null}}})", std::nullopt, false},
        {R"({"results": {"companies": [{"match_kind": "exact_primary"}]}})", std::nullopt, false},
        {R"({"results": {"companies": [{"display": "Acme", "match_kind": "exact_primary"}]}})",
         std::nullopt, false},
        {R"({"results": {"companies": [{"display": {}, "match_kind": 5}]}})", std::nullopt, false},
        {R"({"hits": []})", std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto found = company_from_search(nlohmann::json::parse(c.answer));
        // Ends the test on a mismatch, so `*found` is not read from a failed result.
        ASSERT_EQ(found.ok(), c.readable) << c.answer;
        if (c.readable) {
            EXPECT_EQ(*found, c.company) << c.answer;
        }
    }
}

// The digits are 64-bit FNV-1a over the meeting key, a zero byte and the question. Two empty texts
// hash just the zero byte: the offset basis cbf29ce484222325 stays as it is under XOR with 0, and
// times the prime 100000001b3, modulo 2^64, it gives af63bd4c8601b7df.
TEST(MeetingRequestKey, FnvOfKeyZeroAndQuestion) {
    EXPECT_EQ(meeting_request_key("", ""), "desktop-meeting-af63bd4c8601b7df");
    EXPECT_EQ(meeting_request_key("uid-1@1741079100", "Prepare Acme"),
              "desktop-meeting-623e2955517bed3c");
    // Without the zero byte both pairs would hash `abc`, and two different questions would share
    // one key.
    EXPECT_NE(meeting_request_key("a", "bc"), meeting_request_key("ab", "c"));
}

TEST(MeetingBriefName, DateAndTimeWithoutColon) {
    EXPECT_EQ(meeting_brief_file_name("Meeting brief – Acme", "2025-03-04", "09:05"),
              "Meeting brief – Acme – 2025-03-04 0905.docx");
    // Only what follows the slash is kept, so `A/` goes. In the rest the colon and both quotes
    // become underscores, which turns `B: "x"` into `B_ _x_`.
    EXPECT_EQ(meeting_brief_file_name("Meeting brief – A/B: \"x\"", "2025-03-04", "14:30"),
              "B_ _x_ – 2025-03-04 1430.docx");
}

TEST(MeetingBriefOutcome, Classified) {
    struct Case {
        const char* text;
        bool accepted;
        const char* debug;
    };
    // What matters first is whether the service took the question. `network` before that allows
    // another try; after it the meeting is done and charged, as asking again could count twice.
    // `credits` and `server` end the meeting before acceptance too, but uncharged.
    const Case cases[] = {
        {"signed_out", false, "Retry"},
        {"no_region", false, "Retry"},
        {"network", false, "Retry"},
        {"busy", false, "Retry"},
        {"credits", false, "Done { charged: false }"},
        {"server", false, "Done { charged: false }"},
        {"network", true, "Done { charged: true }"},
        {"no reports folder", true, "Done { charged: true }"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome_debug_text(classify_brief_failure(c.text, c.accepted)), c.debug)
            << c.text;
}

TEST(MeetingOutcomes, KeepTheLast300AndARecordedKeyMovesToTheEnd) {
    // The list outlives a single test, so it is emptied before and after to keep other tests'
    // entries out of the counts.
    forget_meeting_outcomes();
    for (int i = 0; i < 301; ++i)
        set_meeting_status("k" + std::to_string(i),
                           MeetingStatus::of(MeetingStatus::Kind::NotFound));
    auto list = meeting_outcomes();
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list.front().first, "k1");
    // Recording a key again replaces its entry, so the full list loses nothing: still 300, with k5
    // once and carrying the newer status.
    set_meeting_status("k5", MeetingStatus::of(MeetingStatus::Kind::Skipped));
    list = meeting_outcomes();
    EXPECT_EQ(list.size(), 300u);
    EXPECT_EQ(list.back().first, "k5");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& p) { return p.first == "k5"; }), 1);
    EXPECT_EQ(meeting_status("k5")->kind, MeetingStatus::Kind::Skipped);
    forget_meeting_outcomes();

    Settings settings;
    for (int i = 0; i < 300; ++i) remember_meeting_seen(settings, "m" + std::to_string(i));
    // Already there, so it costs no entry. Had it pushed one out, `new` would have pushed out a
    // second and the front would be m2, not m1.
    remember_meeting_seen(settings, "m7");
    EXPECT_EQ(settings.meetings_seen.size(), 300u);
    remember_meeting_seen(settings, "new");
    EXPECT_EQ(settings.meetings_seen.size(), 300u);
    EXPECT_EQ(settings.meetings_seen.front(), "m1");
    EXPECT_EQ(settings.meetings_seen.back(), "new");
}

// Passes of meeting prep against the fake calendar and the fake service.
class MeetingPrepPass : public MeetingsTest {
protected:
    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        MeetingsTest::SetUp();
    }
    std::vector<fake_service::SeenRequest> requests() { return meetings_fake().requests(); }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::string today() { return local_date(testing_support::seconds_now()); }
};

TEST_F(MeetingPrepPass, WritesABriefSendingOnlyTheCompanyAndTheTime) {
    // Both address forms appear, a bare `mailto:` and a name with angle brackets. The made-up
    // names serve as a marker to look for in requests and log.
    auto event = occurrence_in(
        3600, {"mailto:sentinel.person@acme.com", "Sentinel Name <sentinel.name@acme.com>"});
    fake_calendar::set_occurrences({event});
    meetings_fake().answer("/api/search/global", 200, company_answer("Acme"));
    meetings_fake().script_progress({"completed"});
    ASSERT_TRUE(start_logging(folder_.path() / "logs").ok());

    run_meeting_prep();
    stop_logging();

    std::string time = local_clock_time(event.start);
    std::string key = "uid-1@" + std::to_string(event.start);
    // Drops the colon by position, which needs two-digit hours: `14:30` gives `14` and `30`,
    // joined as `1430`.
    std::string clock = time.substr(0, 2) + time.substr(3);
    std::string file = "Meeting brief – Acme – " + today() + " " + clock + ".docx";
    EXPECT_TRUE(std::filesystem::is_regular_file(briefs() / file)) << file;
    auto status = meeting_status(key);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (MeetingStatus{MeetingStatus::Kind::BriefWritten, "Acme", file}));

    auto notes = fake_menus::snapshot().notifications;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Meeting brief ready: Acme");
    EXPECT_EQ(notes[0].body, time);
    ASSERT_EQ(alert_records().size(), 1u);
    EXPECT_EQ(alert_records()[0].target, AlertTarget::saved_file((briefs() / file).string()));

    Settings settings = load_settings();
    EXPECT_EQ(settings.meetings_seen, (std::vector<std::string>{key}));
    EXPECT_EQ(settings.briefs_day, today());
    EXPECT_EQ(settings.briefs_that_day, 1u);

    auto seen = requests();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/api/search/global");
    EXPECT_EQ(seen[0].query, "q=acme&limit=3&categories=companies");
    EXPECT_EQ(seen[1].path, "/api/chat/ask");
    EXPECT_EQ(seen[1].headers["idempotency-key"].rfind("desktop-meeting-", 0), 0u);
    EXPECT_NE(seen[1].body.find("Acme"), std::string::npos);
    EXPECT_NE(seen[1].body.find(time), std::string::npos);
    for (const auto& r : seen) {
        std::string all = r.path + "?" + r.query + " " + r.body;
        // Without its first letter the marker matches both `Sentinel` and `sentinel`.
        EXPECT_EQ(all.find("entinel"), std::string::npos) << all;
        EXPECT_EQ(all.find("ourco"), std::string::npos) << all;
        EXPECT_TRUE(r.path == "/api/search/global" || r.path.rfind("/api/chat/ask", 0) == 0)
            << r.path;
    }

    std::ifstream log(folder_.path() / "logs" / std::string(log_file_name));
    // The extra parentheses keep this line from being parsed as a function declaration.
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("entinel"), std::string::npos) << logged;

    // Looked at once: the next pass asks nothing.
    meetings_fake().reset();
    run_meeting_prep();
    EXPECT_TRUE(requests().empty());
}

TEST_F(MeetingPrepPass, AnUnwritableSettingsFileStillWritesEachBriefOnce) {
    fake_calendar::set_occurrences({occurrence_in(3600, {"mailto:ann@acme.com"})});
    meetings_fake().answer("/api/search/global", 200, company_answer("Acme"));
    meetings_fake().script_progress({"completed"});
    // The settings are saved through a file of this name, which a folder now holds.
    const auto blocker = config() / "settings.json.tmp";
    std::filesystem::create_directories(blocker);

    // With saving blocked, only memory can tell the second and third pass that the meeting was
    // dealt with; otherwise they would write and announce the brief again.
    for (int pass = 0; pass < 3; ++pass) run_meeting_prep();
    EXPECT_EQ(fake_menus::snapshot().notifications.size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(briefs()), {}), 1);
    EXPECT_TRUE(load_settings().meetings_seen.empty());

    // Once the file can be written again, the next pass saves what was kept.
    std::filesystem::remove(blocker);
    // There is no new brief to write, yet this pass saves the seen meeting and the day's count
    // held since the first one.
    run_meeting_prep();
    EXPECT_EQ(load_settings().meetings_seen.size(), 1u);
    EXPECT_EQ(load_settings().briefs_that_day, 1u);
    EXPECT_EQ(fake_menus::snapshot().notifications.size(), 1u);
}

TEST_F(MeetingPrepPass, FailedQuestionsAreRememberedAndCountedAsTheServiceTookThem) {
    struct Case {
        const char* name;
        bool accepted_then_stuck;
        // Briefs charged to the day. An immediate 402 costs nothing; a question the service took
        // counts although no brief came of it.
        std::uint32_t counted;
    };
    const Case cases[] = {{"402 at once", false, 0}, {"accepted, never done", true, 1}};
    for (const Case& c : cases) {
        // The framework runs SetUp once for the whole test. Running it again gives each row a
        // fresh state, so the meeting seen in the first row does not carry over.
        SetUp();
        testing_support::VirtualTime jumping;
        auto event = occurrence_in(3600, {"mailto:ann@acme.com"});
        fake_calendar::set_occurrences({event});
        meetings_fake().answer("/api/search/global", 200, company_answer("Acme"));
        if (c.accepted_then_stuck)
            meetings_fake().script_progress({"running"});
        else
            meetings_fake().fail("/api/chat/ask", "402");

        run_meeting_prep();

        Settings settings = load_settings();
        EXPECT_EQ(settings.meetings_seen.size(), 1u) << c.name;
        EXPECT_EQ(settings.briefs_that_day, c.counted) << c.name;
        EXPECT_FALSE(meeting_status(settings.meetings_seen.at(0))) << c.name;
        EXPECT_TRUE(fake_menus::snapshot().notifications.empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(briefs())) << c.name;
    }
}

TEST_F(MeetingPrepPass, LookUpsThatFailLeaveTheMeetingForTheNextPass) {
    fake_calendar::set_occurrences({occurrence_in(3600, {"mailto:ann@acme.com"})});
    // A failed look-up says nothing about the company, so the meeting is neither remembered nor
    // given an outcome.
    meetings_fake().fail("/api/search/global", "401");
    run_meeting_prep();
    EXPECT_TRUE(load_settings().meetings_seen.empty());
    EXPECT_TRUE(meeting_outcomes().empty());

    meetings_fake().reset();
    // A readable answer without a hit settles the meeting: it is remembered as NotFound. No
    // question was asked, so the day's count stays 0.
    meetings_fake().answer("/api/search/global", 200, R"({"results": {"companies": []}})");
    run_meeting_prep();
    EXPECT_EQ(load_settings().meetings_seen.size(), 1u);
    ASSERT_EQ(meeting_outcomes().size(), 1u);
    EXPECT_EQ(meeting_outcomes()[0].second.kind, MeetingStatus::Kind::NotFound);
    EXPECT_EQ(load_settings().briefs_that_day, 0u);
}

TEST_F(MeetingPrepPass, TooSoonPublicOnlyAndTheDailyLimit) {
    // Near midnight `today()` could change between writing the settings and checking them; around
    // noon the test and its meetings stay within one local day.
    testing_support::InZone zone(testing_support::zone_where_it_is_about_noon().c_str());
    auto too_soon = occurrence_in(4 * 60, {"mailto:ann@acme.com"}, "soon");
    auto public_only = occurrence_in(30 * 60, {"mailto:ann@gmail.com"}, "public");
    auto outside = occurrence_in(60 * 60, {"mailto:ann@acme.com"}, "outside");
    fake_calendar::set_occurrences({too_soon, public_only, outside});
    // Six briefs today use up the day's limit. The calendar is still read once, but nothing is
    // asked or remembered, so `public` and `outside` remain open for the later pass.
    write_settings(R"("meeting_prep": true, "briefs_day": ")" + today() +
                   R"(", "briefs_that_day": 6)");

    run_meeting_prep();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(fake_calendar::reads().size(), 1u);
    // The limit stops the pass at the first meeting that would be looked up.
    EXPECT_TRUE(load_settings().meetings_seen.empty());

    // A count from another day does not hold, so the same 6 no longer stops the pass. `briefs_day`
    // moves to today even though no brief is written.
    write_settings(R"("meeting_prep": true, "briefs_day": "2000-01-01", "briefs_that_day": 6)");
    meetings_fake().answer("/api/search/global", 200, R"({"results": {}})");
    run_meeting_prep();
    auto seen = load_settings().meetings_seen;
    EXPECT_EQ(seen, (std::vector<std::string>{"public@" + std::to_string(public_only.start),
                                              "outside@" + std::to_string(outside.start)}));
    EXPECT_EQ(meeting_status(seen[0])->kind, MeetingStatus::Kind::NoOutside);
    EXPECT_EQ(meeting_status(seen[1])->kind, MeetingStatus::Kind::NotFound);
    // Two meetings, one request: public addresses give no name to search for, so NoOutside is
    // settled without the service.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/search/global"}));
    EXPECT_EQ(load_settings().briefs_day, today());
}

TEST_F(MeetingPrepPass, NothingHappensWhileOffOrUnreadable) {
    fake_calendar::set_occurrences({occurrence_in(3600, {"mailto:ann@acme.com"})});
    write_settings("");
    run_meeting_prep();
    write_settings(R"("meeting_prep": true)");
    // Now the feature is on and calendar access is what stops the pass. Both passes end before
    // reading the calendar, so the checks below cover the two together.
    fake_calendar::set_access({true, false});
    refresh_calendar_access();
    run_meeting_prep();
    EXPECT_TRUE(fake_calendar::reads().empty());
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quov
