/*
 * Calls the meeting commands by name, as the main page would, and checks their JSON answers, the
 * stored settings and what reached the fake calendar, menus and opener. A test first stages
 * occurrences, recorded outcomes and settings.json, then calls a command through the fixture and
 * compares. The fakes and the recorded outcomes are shared by the whole process, so the base SetUp
 * clears them before each fixture test. Start times are offsets from the real clock, and where the
 * calendar day matters the test fixes the time zone as well.
 */
#include "meetings_support.h"

#include "core/settings.h"
#include "online/meetings.h"
#include "online/meetings_commands.h"
#include "platform/fake/calendar_fake.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "support/command_call.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <thread>

namespace quov {
namespace {

using nlohmann::ordered_json;
using testing_support::call_from_main_page;
using testing_support::MeetingsTest;
using testing_support::InZone;
using testing_support::occurrence_in;
using testing_support::zone_where_it_is_about_noon;

class MeetingsCommands : public MeetingsTest {
protected:
    // The base SetUp runs first, so the commands are registered over reset fakes and a settings
    // file that has meeting prep on.
    void SetUp() override {
        MeetingsTest::SetUp();
        register_meetings_commands();
    }
    // A refused call fails the test without stopping it and gives null JSON, because an error such
    // as "not a meeting brief" is plain text and parsing it would throw.
    ordered_json call(std::string_view name, const ordered_json& args = ordered_json::object()) {
        CommandAnswer answer = call_from_main_page(name, args.dump());
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        return answer.ok ? ordered_json::parse(answer.json) : ordered_json();
    }
    // Returns the error text unparsed. If the command succeeds instead, the test fails and the
    // caller gets the success JSON.
    std::string refusal(std::string_view name, const ordered_json& args) {
        CommandAnswer answer = call_from_main_page(name, args.dump());
        EXPECT_FALSE(answer.ok) << name;
        return answer.json;
    }
    // Outcomes and meetings_seen are looked up by uid, "@" and the start in Unix seconds, for
    // example "brief@1700000000". With the start in the key, two occurrences that share a uid keep
    // separate statuses.
    std::string key_of(const calendar::Occurrence& o) {
        return o.uid + "@" + std::to_string(o.start);
    }
};

// The statuses are expected in order of start, so the meeting four minutes away leads although it
// is staged fifth.
TEST_F(MeetingsCommands, StatusesOfTheWeek) {
    const std::string acme = "mailto:ann@acme.com";
    auto brief = occurrence_in(30 * 60, {acme}, "brief");
    // Has an outside attendee, so its "no_outside" can only come from the recorded outcome. The
    // colleagues meeting has no recorded outcome and gets the same status because its attendee
    // shares the user's own domain.
    auto recorded_no_outside = occurrence_in(40 * 60, {acme}, "recorded-no-outside");
    auto colleagues = occurrence_in(50 * 60, {"mailto:x@ourco.com"}, "colleagues");
    auto seen = occurrence_in(60 * 60, {acme}, "seen");
    auto soon = occurrence_in(4 * 60, {acme}, "soon");
    // These two lie on either side of the two-hour bound: 120 minutes ahead is "preparing", 121 is
    // "later". The time that passes before the call only brings a meeting nearer, so the first
    // cannot slip over the bound.
    auto at_120 = occurrence_in(120 * 60, {acme}, "at-120");
    auto at_121 = occurrence_in(121 * 60, {acme}, "at-121");
    auto skipped = occurrence_in(200 * 60, {acme}, "skipped");
    fake_calendar::set_occurrences(
        {brief, recorded_no_outside, colleagues, seen, soon, at_120, at_121, skipped});
    set_meeting_status(key_of(brief), {MeetingStatus::Kind::BriefWritten, "Acme", "b.docx"});
    set_meeting_status(key_of(recorded_no_outside),
                       MeetingStatus::of(MeetingStatus::Kind::NoOutside));
    set_meeting_status(key_of(skipped), MeetingStatus::of(MeetingStatus::Kind::Skipped));
    // No outcome is recorded for this meeting; its key in the settings file alone makes it "done".
    write_settings(R"("meeting_prep": true, "meetings_seen": [")" + key_of(seen) + R"("])");

    ordered_json answer = call("app_meetings");
    EXPECT_EQ(answer["available"], true);
    EXPECT_EQ(answer["on"], true);
    EXPECT_EQ(answer["calendar"], "allowed");
    std::vector<std::string> statuses;
    for (const auto& m : answer["meetings"]) statuses.push_back(m["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"too_soon", "brief", "no_outside", "no_outside",
                                                  "done", "preparing", "later", "skipped"}));
    const ordered_json& first_brief = answer["meetings"][1];
    // Comparing dumped text also fixes the order of the keys, which ordered_json keeps as
    // inserted. The start is given to the page in milliseconds, hence the factor of 1000.
    EXPECT_EQ(first_brief.dump(), ordered_json({{"key", key_of(brief)},
                                                {"starts_at", brief.start * 1000},
                                                {"domains", {"acme.com"}},
                                                {"status", "brief"},
                                                {"company", "Acme"},
                                                {"brief", "b.docx"}})
                                      .dump());
    EXPECT_EQ(answer["meetings"][2]["company"], nullptr);
    EXPECT_EQ(answer["meetings"][3]["domains"], ordered_json::array());
    // Only the width of the window read is compared, end minus start, because the start itself
    // moves with the clock.
    EXPECT_EQ(fake_calendar::reads().back().second - fake_calendar::reads().back().first,
              kWeekMinutes * 60 + 30);
}

TEST_F(MeetingsCommands, TodaysUsedUpBriefsLimitOnlyMeetingsBeforeMidnight) {
    // Around noon, a meeting in an hour is still today; in a run at 23:30 local time it would fall
    // after midnight and escape the limit. The zone must be set before local_date works out
    // today's date.
    InZone zone(zone_where_it_is_about_noon().c_str());
    auto soon = occurrence_in(60 * 60, {"mailto:ann@acme.com"}, "soon");
    auto in_two_days = occurrence_in(2 * 24 * 3600, {"mailto:ann@acme.com"}, "later");
    fake_calendar::set_occurrences({soon, in_two_days});
    std::string today = local_date(testing_support::seconds_now());
    // Six briefs use up the day. The nearer meeting starts before midnight and shows "limit",
    // while the one in two days keeps "later", as that day has its own count.
    write_settings(R"("meeting_prep": true, "briefs_day": ")" + today +
                   R"(", "briefs_that_day": 6)");
    ordered_json answer = call("app_meetings");
    EXPECT_EQ(answer["meetings"][0]["status"], "limit");
    EXPECT_EQ(answer["meetings"][1]["status"], "later");
}

// Each case takes away one condition: permission to read, the calendar itself, or the stored
// setting. The answer keeps its full shape with empty lists, and "on" is false even where the
// setting is stored as true.
TEST_F(MeetingsCommands, OffOrUnreadableListsNoMeetingsAndReadsNothing) {
    struct Case {
        calendar::Access access;
        bool stored_on;
        ordered_json expected;
    };
    const Case cases[] = {
        {{true, false},
         true,
         {{"available", true},
          {"on", false},
          {"calendar", "denied"},
          {"meetings", ordered_json::array()},
          {"briefs", ordered_json::array()}}},
        {{false, false},
         true,
         {{"available", false},
          {"on", false},
          {"calendar", "denied"},
          {"meetings", ordered_json::array()},
          {"briefs", ordered_json::array()}}},
        {{true, true},
         false,
         {{"available", true},
          {"on", false},
          {"calendar", "allowed"},
          {"meetings", ordered_json::array()},
          {"briefs", ordered_json::array()}}},
    };
    fake_calendar::set_occurrences({occurrence_in(3600, {"mailto:ann@acme.com"})});
    for (const Case& c : cases) {
        fake_calendar::set_access(c.access);
        // Follows the fake's change, as in SetUp, so that the command works from this case's
        // access and not the one before.
        refresh_calendar_access();
        // An empty argument leaves the key out of the file, so the third case relies on meeting
        // prep being off by default.
        write_settings(c.stored_on ? R"("meeting_prep": true)" : "");
        EXPECT_EQ(call("app_meetings").dump(), c.expected.dump());
    }
    // Checked once after the loop, this covers all three cases, since the fake keeps its list of
    // reads until it is reset.
    EXPECT_TRUE(fake_calendar::reads().empty());
}

// SetUp leaves prep on and the calendar readable, so the command does try to read; the calendar's
// error text then reaches the page unchanged.
TEST_F(MeetingsCommands, AFailedReadRejectsWhileActive) {
    fake_calendar::fail_reads_with("no calendar could be opened");
    EXPECT_EQ(refusal("app_meetings", ordered_json::object()), "no calendar could be opened");
}

// With the day's briefs used up, the cut-off is the first moment of the next local midnight,
// twelve hours after each noon here: 1741089600 + 43200 = 1741132800 for UTC. Where that midnight
// does not exist, the largest value puts every meeting before the cut-off.
TEST(MeetingsLimitCutOff, TheNextLocalMidnightAcrossZoneChanges) {
    struct Case {
        const char* zone;
        std::int64_t now;  // noon local time the day before
        std::int64_t cut_off;
    };
    const Case cases[] = {
        // Clocks jump from 00:00 to 01:00: that midnight never happens.
        {"America/Sao_Paulo", 1'541'257'200, std::numeric_limits<std::int64_t>::max()},
        // Clocks fall back from 01:00 to 00:00: midnight happens twice, the first one counts.
        {"America/Havana", 1'699'113'600, 1'699'156'800},
        {"UTC", 1'741'089'600, 1'741'132'800},
        {"Asia/Shanghai", 1'741'060'800, 1'741'104'000},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop and must come before local_date, which gives the day in
        // the zone now set.
        InZone zone(c.zone);
        Settings settings;
        settings.briefs_day = local_date(c.now);
        settings.briefs_that_day = 6;
        EXPECT_EQ(limit_cut_off(settings, c.now), c.cut_off) << c.zone;
        // One brief is still left, so there is no cut-off at all. That differs from the largest
        // value, which means the limit holds with no end.
        settings.briefs_that_day = 5;
        EXPECT_EQ(limit_cut_off(settings, c.now), std::nullopt) << c.zone;
    }
}

TEST_F(MeetingsCommands, BriefsAreListedNewestFirstAndOpenedOnlyByPlainDocxNames) {
    // A folder with a brief's name, to show that the extension alone is not enough. The call also
    // creates the briefs folder that the files below need.
    std::filesystem::create_directories(briefs() / "folder.docx");
    const char* names[] = {"a.docx", "X.DOCX", "~$x.docx", "x.pdf", "b.docx"};
    std::int64_t minute = 0;
    for (const char* name : names) {
        // The temporary stream closes at the end of this statement, so the write is finished
        // before the file's time is set on the next one.
        std::ofstream(briefs() / name) << "x";
        // The times rise with the order of the names: a.docx gets one minute ahead, X.DOCX two and
        // b.docx five. Of the names that count, b.docx is therefore newest and X.DOCX next, which
        // also shows that the extension's case is ignored.
        std::filesystem::last_write_time(
            briefs() / name,
            std::filesystem::file_time_type::clock::now() + std::chrono::minutes(++minute));
    }
    std::filesystem::create_symlink(briefs() / "a.docx", briefs() / "link.docx");
    std::filesystem::create_symlink(briefs() / "gone", briefs() / "dangling.docx");

    std::vector<std::string> listed;
    for (const auto& brief : call("app_meeting_briefs")) listed.push_back(brief["name"]);
    // The four are b.docx, X.DOCX, a.docx and link.docx. The last two lead to the same file, so
    // only the first two places are compared.
    ASSERT_GE(listed.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2),
              (std::vector<std::string>{"b.docx", "X.DOCX"}));
    for (const char* never : {"~$x.docx", "x.pdf", "dangling.docx", "folder.docx"})
        EXPECT_EQ(std::find(listed.begin(), listed.end(), never), listed.end()) << never;

    // Separators of either kind, dot names, wrong types and names that lead to no regular file get
    // the same error, and none of them reaches the opener.
    for (const char* name : {"../x.docx", "a/b.docx", "a\\b.docx", "x.pdf", "", ".", "..",
                             "missing.docx", "folder.docx", "dangling.docx"})
        EXPECT_EQ(refusal("app_open_meeting_brief", {{"name", name}}), "not a meeting brief")
            << name;
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());
    for (const char* name : {"X.DOCX", "link.docx"})
        EXPECT_EQ(call("app_open_meeting_brief", {{"name", name}}), nullptr);
    // A link is opened under its own path and not that of the file it leads to.
    EXPECT_EQ(fake_opener::snapshot().calls,
              (std::vector<std::string>{"file " + (briefs() / "X.DOCX").string(),
                                        "file " + (briefs() / "link.docx").string()}));
    fake_opener::fail_with("no application");
    EXPECT_EQ(refusal("app_open_meeting_brief", {{"name", "a.docx"}}),
              "could not open the brief: no application");
}

TEST_F(MeetingsCommands, SkippingRemembersFirstAndKeepsTheStatusWhenTheSaveFails) {
    set_meeting_status("k@1", MeetingStatus::of(MeetingStatus::Kind::NotFound));
    // A folder under the temporary file's name makes the save fail. Only the start of the error is
    // compared, since the rest depends on the system.
    std::filesystem::create_directory(config() / "settings.json.tmp");
    EXPECT_EQ(refusal("app_skip_meeting", {{"key", "k@1"}}).rfind("could not save settings", 0),
              0u);
    // The key must be saved before the status changes; otherwise a failed save would show a
    // meeting as skipped that the settings do not remember.
    EXPECT_EQ(meeting_status("k@1")->kind, MeetingStatus::Kind::NotFound);

    std::filesystem::remove(config() / "settings.json.tmp");
    EXPECT_EQ(call("app_skip_meeting", {{"key", "k@1"}}), nullptr);
    EXPECT_EQ(meeting_status("k@1")->kind, MeetingStatus::Kind::Skipped);
    EXPECT_EQ(load_settings().meetings_seen, (std::vector<std::string>{"k@1"}));
}

// The command answers null at once and its effects may come later, so each case waits for the
// settings, the notification and the briefs folder together.
TEST_F(MeetingsCommands, TurningOnChecksTheCalendarStoresAndSaysWhatHappened) {
    struct Case {
        bool on;
        bool readable;
        bool stored;
        const char* notification;  // none: ""
    };
    const Case cases[] = {
        {true, true, true, "Meeting prep is on"},
        {true, false, false, "QUOV can't read your calendar"},
        {false, true, false, ""},
    };
    for (const Case& c : cases) {
        // Run again for each case to clear the notifications. The temporary folder stays the same,
        // so the briefs folder made by the first case has to be removed separately.
        SetUp();
        std::filesystem::remove_all(briefs());
        // Starts from the opposite setting, so that turning off has something to change.
        write_settings(c.on ? "" : R"("meeting_prep": true)");
        fake_calendar::set_access({true, c.readable});
        EXPECT_EQ(call("app_set_meeting_prep", {{"on", c.on}}), nullptr);
        std::size_t expected_notes = *c.notification ? 1 : 0;
        auto finished = [&] {
            return load_settings().meeting_prep == c.stored &&
                   fake_menus::snapshot().notifications.size() == expected_notes &&
                   std::filesystem::is_directory(briefs()) == c.stored;
        };
        // Polls for up to 20 seconds and then goes on either way, leaving the checks below to
        // report which effect is absent.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(load_settings().meeting_prep, c.stored) << c.on << c.readable;
        auto notes = fake_menus::snapshot().notifications;
        if (*c.notification) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].title, c.notification);
        } else {
            EXPECT_TRUE(notes.empty());
        }
        EXPECT_EQ(std::filesystem::is_directory(briefs()), c.stored);
    }
}

}  // namespace
}  // namespace quov
