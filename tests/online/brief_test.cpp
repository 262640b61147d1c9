// The morning brief: reading the service's answer, the Today card's lines, the notification's
// words, the local day and time over time zones, one pass of the loop against the fake service
// and the loop itself in virtual time.
#include "online/brief.h"
#include "online/brief_commands.h"
#include "online/online_support.h"
#include "shell/alerts.h"

#include "base/tasks.h"
#include "platform/fake/menus_fake.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quov {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::OnlineTest;

// The windows that both the loop and the Today card must ask for. It is compared as one string, so
// the order of the parameters counts as well.
constexpr char kDayQuery[] =
    "pipeline_window_hours=24&signals_window_days=1&catalyst_window_days=7";

// A UTC wall time.
system_clock::time_point utc(int year, unsigned month, unsigned day, int h, int m, int s) {
    using namespace std::chrono;
    // sys_days counts from the Unix epoch in UTC, so the result does not depend on the TZ value a
    // test has set.
    return sys_days{std::chrono::year{year} / month / day} + hours(h) + minutes(m) + seconds(s);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change. The name is kept as a bare pointer, so it must outlive the
    // object, as a literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    // A variable that was unset before is removed again and not left as an empty string, which
    // programs can tell apart.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Deals come first, then catalysts, then signals. The signals are missing beside the five other
// items here, show when the other lists are empty, and follow two deals in TheTodayCard. Blank
// halves leave no separator behind: "Acme" and "AB-101" give "Acme · AB-101", while an empty
// company gives just "AB-202". A catalyst with both title fields blank is dropped, whatever its
// detail says.
TEST(BriefItemTitles, Table) {
    std::vector<ChangeIn> changes = {{"  ", "P0"}, {"Acme licence", "AB-101"}, {"Beta", ""}};
    std::vector<CatalystIn> catalysts = {{"Acme", "AB-101", "Readout", "Q3"},
                                         {"", "AB-202", "Filing", ""},
                                         {" ", "\t", "Dropped", "2026"},
                                         {"Gamma", "", "", "May"}};
    std::vector<SignalIn> signals = {{"Signal one"}, {"Signal two"}};
    EXPECT_THAT(
        brief_item_titles(changes, catalysts, signals),
        ElementsAre(BriefItem{"deal", "Acme licence", "AB-101"}, BriefItem{"deal", "Beta", ""},
                    BriefItem{"catalyst", "Acme · AB-101", "Readout · Q3"},
                    BriefItem{"catalyst", "AB-202", "Filing"},
                    BriefItem{"catalyst", "Gamma", "May"}));
    EXPECT_THAT(
        brief_item_titles({}, {}, signals),
        ElementsAre(BriefItem{"signal", "Signal one", ""}, BriefItem{"signal", "Signal two", ""}));
    // Texts are copied as written; trimming only tells a blank title.
    EXPECT_THAT(brief_item_titles({{" Spaced ", " p "}}, {}, {}),
                ElementsAre(BriefItem{"deal", " Spaced ", " p "}));
}

// The same answer is read by two readers with different demands. The loop needs a counts object
// but ignores the lists, so a broken list does not stop it. The card can do without counts but
// refuses a malformed list. A count that is negative, fractional or a string fails both, and so
// does counts given as null.
TEST(BriefReading, Table) {
    struct Case {
        const char* body;
        std::optional<BriefCounts> loop;  // none: unreadable for the loop
        bool card;                        // readable for the card
    } cases[] = {
        {R"({"counts":{"pipeline_changes":1,"recent_signals":0,"watched_catalysts":2}})",
         BriefCounts{1, 0, 2}, true},
        {R"({"counts":{},"extra":null})", BriefCounts{}, true},
        {R"({"pipeline_changes":[{"opportunity_name":"A"}]})", std::nullopt, true},
        {R"({"counts":null})", std::nullopt, false},
        {R"({"counts":{"recent_signals":-1}})", std::nullopt, false},
        {R"({"counts":{"recent_signals":1.5}})", std::nullopt, false},
        {R"({"counts":{"recent_signals":"2"}})", std::nullopt, false},
        {R"({"counts":{},"pipeline_changes":[{"opportunity_name":null}]})", BriefCounts{}, false},
        {R"({"counts":{},"recent_signals":{"title":"x"}})", BriefCounts{}, false},
        {R"({"counts":{},"watched_catalysts":["x"]})", BriefCounts{}, false},
        {R"([])", std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto value = json::parse(c.body);
        auto loop = brief_counts_from_json(value);
        EXPECT_EQ(loop.ok(), c.loop.has_value()) << c.body;
        // Both sides are tested before they are dereferenced; a mismatch between them has already
        // been reported above.
        if (loop && c.loop) {
            EXPECT_EQ(*loop, *c.loop) << c.body;
        }
        EXPECT_EQ(brief_in_from_json(value).ok(), c.card) << c.body;
    }
    // Missing counts read as zeros and are not worked out from the lists: one change is listed
    // here, yet the counts stay at their defaults.
    auto card = brief_in_from_json(json::parse(R"({"pipeline_changes":[{"project_name":"P"}]})"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->counts, BriefCounts{});
    EXPECT_EQ(card->pipeline_changes.size(), 1u);
}

// A count of zero leaves its phrase out, and English picks singular or plural by the number. With
// all three at zero there is no body, which is how the pass knows not to notify.
TEST(BriefNotification, BodyInBothLanguages) {
    struct Case {
        BriefCounts counts;
        std::optional<std::string> english;
        std::optional<std::string> chinese;
    } cases[] = {
        {{3, 1, 0}, "3 deal updates · 1 new signal", "3 条交易动态 · 1 条新信号"},
        {{1, 0, 2}, "1 deal update · 2 catalysts this week", "1 条交易动态 · 本周 2 个催化事件"},
        {{0, 2, 1}, "2 new signals · 1 catalyst this week", "2 条新信号 · 本周 1 个催化事件"},
        {{0, 0, 0}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brief_notification_body(c.counts, english_ui_texts()), c.english);
        EXPECT_EQ(brief_notification_body(c.counts, chinese_ui_texts()), c.chinese);
    }
}

// The day and the second both come from the local wall clock, so the local day can differ from the
// UTC day: 23:00 UTC on the 4th is 07:00 on the 5th in Shanghai, and 02:00 UTC on the 6th is still
// 23:00 on the 5th in Sao Paulo. On 8 March New York skips an hour, so 08:30 comes only seven and
// a half hours after midnight but must still give 8 * 3600 + 30 * 60 = 30600.
TEST(LocalMoment, OverTimeZones) {
    struct Case {
        const char* zone;
        system_clock::time_point when;
        const char* day;
        std::int64_t second;
    } cases[] = {
        {"UTC", utc(2026, 3, 5, 8, 30, 0), "2026-03-05", kBriefFromSecond},
        {"Asia/Shanghai", utc(2026, 3, 5, 0, 29, 59), "2026-03-05", kBriefFromSecond - 1},
        {"Asia/Shanghai", utc(2026, 3, 4, 23, 0, 0), "2026-03-05", 7 * 3600},
        {"America/Sao_Paulo", utc(2026, 3, 5, 11, 30, 0), "2026-03-05", kBriefFromSecond},
        {"America/Sao_Paulo", utc(2026, 3, 6, 2, 0, 0), "2026-03-05", 23 * 3600},
        {"Asia/Kolkata", utc(2026, 3, 5, 3, 0, 0), "2026-03-05", kBriefFromSecond},
        {"America/New_York", utc(2026, 3, 8, 12, 30, 0), "2026-03-08", kBriefFromSecond},  // EDT
        {"America/New_York", utc(2026, 3, 7, 13, 30, 0), "2026-03-07", kBriefFromSecond},  // EST
    };
    for (const Case& c : cases) {
        ScopedEnv zone("TZ", c.zone);
        auto moment = local_moment(c.when);
        EXPECT_EQ(moment.day, c.day) << c.zone;
        EXPECT_EQ(moment.second_of_day, c.second) << c.zone;
    }
}

class MorningBrief : public OnlineTest {
protected:
    // The base fixture is set up first. Notifications and alert records are then cleared so that
    // one test does not see another's, and the commands are registered so that call() can find
    // them.
    void SetUp() override {
        OnlineTest::SetUp();
        fake_menus::reset();
        reset_alerts();
        register_brief_commands();
    }
    std::vector<fake_menus::Notification> notifications() {
        return fake_menus::snapshot().notifications;
    }
    std::size_t brief_requests() { return requests_to(kBriefPath).size(); }
    // Reads the day from the saved settings text, so it shows what was really stored. None means
    // the key is absent.
    std::optional<std::string> stored_day() {
        auto settings = json::parse(settings_text());
        if (!settings.contains("last_brief_day")) return std::nullopt;
        return settings["last_brief_day"].get<std::string>();
    }
};

// Each zone starts one second before 08:30 local time, which falls at a different UTC time in
// each, and the passes then step over that edge.
TEST_F(MorningBrief, AskedFromHalfPastEightLocalTimeOnceADay) {
    ScopedEnv language("LANGUAGE", "en_US");
    struct Case {
        const char* zone;
        system_clock::time_point before;  // 08:29:59 there
    } cases[] = {
        {"Asia/Shanghai", utc(2026, 3, 5, 0, 29, 59)},
        {"America/Sao_Paulo", utc(2026, 3, 5, 11, 29, 59)},
        {"Europe/London", utc(2026, 3, 5, 8, 29, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedEnv zone("TZ", c.zone);
        // Settings, service and notifications are renewed for each zone, because the round before
        // has stored days and left requests of its own.
        write_settings("global", true);
        service().reset();
        fake_menus::reset();
        morning_brief_pass(c.before);
        EXPECT_EQ(brief_requests(), 0u);
        // The first second of 08:30 already counts. This pass asks, notifies and stores the local
        // day, and the stored day is what holds back the pass three hours later.
        morning_brief_pass(c.before + seconds(1));
        auto seen = requests_to(kBriefPath);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].query, kDayQuery);
        ASSERT_EQ(notifications().size(), 1u);
        EXPECT_EQ(notifications()[0].title, "Your morning brief");
        EXPECT_EQ(notifications()[0].body, "3 deal updates · 1 new signal");
        EXPECT_EQ(stored_day(), "2026-03-05");
        // The same day again: nothing; the next day after 08:30: once more.
        morning_brief_pass(c.before + std::chrono::hours(3));
        EXPECT_EQ(brief_requests(), 1u);
        // 24 hours and one second after 08:29:59 is exactly 08:30:00 on the next day.
        morning_brief_pass(c.before + std::chrono::hours(24) + seconds(1));
        EXPECT_EQ(brief_requests(), 2u);
        EXPECT_EQ(stored_day(), "2026-03-06");
    }
    // The click opens the brief screen.
    EXPECT_EQ(alert_records().back().target, AlertTarget::screen("brief.html", {}));
}

TEST_F(MorningBrief, TheChineseNotification) {
    ScopedEnv language("LANGUAGE", "zh_CN");
    ScopedEnv zone("TZ", "Asia/Shanghai");
    // Replaces the fake's usual counts so that the catalyst phrase, where Chinese puts "this week"
    // before the number, is covered as well.
    service().answer(
        std::string(kBriefPath), 200,
        R"({"counts":{"pipeline_changes":1,"recent_signals":0,"watched_catalysts":2}})");
    morning_brief_pass(utc(2026, 3, 5, 1, 0, 0));
    ASSERT_EQ(notifications().size(), 1u);
    EXPECT_EQ(notifications()[0].title, "今日 BD 早报");
    EXPECT_EQ(notifications()[0].body, "1 条交易动态 · 本周 2 个催化事件");
}

TEST_F(MorningBrief, OffOrDoneTodayAsksNothing) {
    ScopedEnv zone("TZ", "UTC");
    // Noon is well past 08:30, so it is the settings alone that hold the request back.
    for (const char* settings : {R"({"region":"global","morning_brief":false})",
                                 R"({"region":"global","last_brief_day":"2026-03-05"})"}) {
        write_settings_text(settings);
        morning_brief_pass(utc(2026, 3, 5, 12, 0, 0));
        EXPECT_EQ(brief_requests(), 0u) << settings;
    }
    // Absent counts as on.
    write_settings_text(R"({"region":"global"})");
    morning_brief_pass(utc(2026, 3, 5, 12, 0, 0));
    EXPECT_EQ(brief_requests(), 1u);
}

// The day is stored although nothing was shown; otherwise the service would be asked again at the
// next pass.
TEST_F(MorningBrief, NothingNewIsStoredWithoutANotification) {
    ScopedEnv zone("TZ", "UTC");
    service().answer(std::string(kBriefPath), 200, R"({"counts":{}})");
    morning_brief_pass(utc(2026, 3, 5, 9, 0, 0));
    EXPECT_THAT(notifications(), IsEmpty());
    EXPECT_EQ(stored_day(), "2026-03-05");
}

// A failed pass must leave the day unstored, so that a later pass on the same day can try again.
// An answer without counts and one with the counts key twice both count as unreadable. A 401 is
// not logged by the brief.
TEST_F(MorningBrief, FailuresStoreNothing) {
    ScopedEnv zone("TZ", "UTC");
    struct Case {
        const char* failure;  // a fake failure, or "answer:<body>"
        const char* warning;  // empty: nothing logged
    } cases[] = {
        {"answer:{\"pipeline_changes\":[]}", "morning brief unavailable: Unreadable"},
        {"answer:{\"counts\":{},\"counts\":{}}", "morning brief unavailable: Unreadable"},
        {"503", "morning brief unavailable: Server(503)"},
        {"not-json", "morning brief unavailable: Unreadable"},
        {"401", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        service().reset();
        std::string failure = c.failure;
        // rfind with position 0 tests for a prefix, and the 7 cut off below is the length of
        // "answer:".
        if (failure.rfind("answer:", 0) == 0)
            service().answer(std::string(kBriefPath), 200, failure.substr(7));
        else
            service().fail(std::string(kBriefPath), failure);
        // The log keeps growing over the rounds, so only what follows this length belongs to the
        // current case.
        const std::size_t logged = log_text().size();
        morning_brief_pass(utc(2026, 3, 5, 9, 0, 0));
        EXPECT_EQ(brief_requests(), 1u);
        const std::string log = log_text().substr(logged);
        if (*c.warning) {
            EXPECT_THAT(log, HasSubstr(std::string("[quov_desktop::brief][WARN] ") + c.warning));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("quov_desktop::brief")));
        }
        // An unreadable answer leaves a second line from the API layer, naming the path; a 503 is
        // not held to this.
        if (std::string(c.warning).ends_with("Unreadable")) {
            EXPECT_THAT(log, HasSubstr("[quov_desktop::api][WARN] unreadable answer from "
                                       "/api/me/brief: "));
        }
        EXPECT_EQ(stored_day(), std::nullopt);
    }
    // Checked after the last round, so it covers the five failures together.
    EXPECT_THAT(notifications(), IsEmpty());
}

// The settings cannot be saved: the brief is shown again at every pass until a save succeeds.
TEST_F(MorningBrief, TheLoopShowsTheBriefAgainWhileTheDayCannotBeStored) {
    ScopedEnv zone("TZ", "UTC");
    // Kept for ever: the loop never ends and still sleeps on it after the test.
    static ManualClock& manual = *new ManualClock;
    set_clock(&manual);
    // The loop's wall clock is 08:59 plus the virtual time passed since this moment, so advancing
    // the manual clock moves both together.
    const auto start = manual.now();
    const auto wall_start = utc(2026, 3, 5, 8, 59, 0);
    // A folder standing at this name makes each save of the settings fail until it is removed
    // further down.
    const auto blocker = settings_file().string() + ".tmp";
    std::filesystem::create_directories(blocker);

    // The loop does not return, so the thread is detached. The inner function copies both start
    // times because it outlives the test's stack; the outer one may refer to them, as it has
    // handed them over before the wait below ends.
    std::thread([&] {
        run_morning_brief_loop(
            [start, wall_start] { return wall_start + (clock().now() - start); });
    }).detach();
    // Each settled advance returns once the loop's pass, if one came due, is over.
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    // 08:59 is already past 08:30, yet nothing is asked: the first pass comes 60 seconds after the
    // start, and the later ones 600 seconds apart. Stopping one second short of each proves the
    // interval.
    ASSERT_TRUE(manual.advance_and_settle(seconds(59)));
    EXPECT_EQ(brief_requests(), 0u);
    ASSERT_TRUE(manual.advance_and_settle(seconds(1)));  // 09:00
    EXPECT_EQ(brief_requests(), 1u);
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::brief][WARN] could not remember today's "
                                      "brief: could not save settings: "));
    ASSERT_TRUE(manual.advance_and_settle(seconds(599)));
    EXPECT_EQ(brief_requests(), 1u);
    ASSERT_TRUE(manual.advance_and_settle(seconds(1)));  // 09:10
    EXPECT_EQ(brief_requests(), 2u);
    // With the day not stored, the second pass took the brief as still due and notified again.
    EXPECT_EQ(notifications().size(), 2u);

    std::filesystem::remove_all(blocker);
    ASSERT_TRUE(manual.advance_and_settle(seconds(600)));  // 09:20, stored at last
    EXPECT_EQ(brief_requests(), 3u);
    EXPECT_EQ(stored_day(), "2026-03-05");
    // At 09:30 the stored day holds the loop back, so requests and notifications both stay at
    // three.
    ASSERT_TRUE(manual.advance_and_settle(seconds(600)));
    EXPECT_EQ(brief_requests(), 3u);
    EXPECT_EQ(notifications().size(), 3u);
    // The clock stands still from now on, and the loop with it.
    set_clock(nullptr);
}

// The card combines the service's counts with a short list of items. The two are independent: the
// counts say three changes while two deals are listed.
TEST_F(MorningBrief, TheTodayCard) {
    auto answer = call("app_brief");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json,
              R"({"counts":{"pipeline_changes":3,"recent_signals":1,"watched_catalysts":0},)"
              R"("items":[{"kind":"deal","title":"Acme licence","detail":"AB-101"},)"
              R"({"kind":"deal","title":"Gamma option","detail":""},)"
              R"({"kind":"signal","title":"Acme Bio raises a Series C","detail":""}]})");
    EXPECT_EQ(requests_to(kBriefPath).back().query, kDayQuery);

    // Counts are missing here, so they read as zeros even though one signal is listed.
    service().answer(std::string(kBriefPath), 200, R"({"recent_signals":[{"title":"S"}]})");
    answer = call("app_brief");
    EXPECT_EQ(answer.json, R"({"counts":{"pipeline_changes":0,"recent_signals":0,)"
                           R"("watched_catalysts":0},"items":[{"kind":"signal","title":"S",)"
                           R"("detail":""}]})");

    // A broken answer refuses the card; the full brief is passed on as it came, a repeated key
    // and all.
    for (const char* body : {R"({"pipeline_changes":[{"opportunity_name":null}]})",
                             R"({"counts":{"recent_signals":-1}})", R"({"b":1,"a":2,"b":3})"}) {
        // Each answer stays in force for several calls, so the card and the full brief are judged
        // on the same body. On a refusal, the json field holds the error code.
        service().answer(std::string(kBriefPath), 200, body);
        EXPECT_EQ(call("app_brief").json, "server") << body;
        EXPECT_TRUE(call("app_brief_full").ok) << body;
    }
    // The last body of the loop is still being served. Of the repeated key the later value wins,
    // but it keeps the place of the first, so "b" comes before "a" with the value 3.
    EXPECT_EQ(call("app_brief_full").json, R"({"b":3,"a":2})");
    for (auto [failure, code] : {std::pair{"401", "signed_out"}, std::pair{"402", "credits"},
                                 std::pair{"503", "busy"}, std::pair{"not-json", "server"}}) {
        // Clears the answer set earlier before the failure is put in. Both commands must give the
        // same code for the same failure.
        service().reset();
        service().fail(std::string(kBriefPath), failure);
        for (const char* command : {"app_brief", "app_brief_full"}) {
            answer = call(command);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.json, code) << command << " " << failure;
        }
    }
}

TEST_F(MorningBrief, TheFullBriefIsTheWeeksAnswerUnchanged) {
    auto answer = call("app_brief_full");
    ASSERT_TRUE(answer.ok) << answer.json;
    // The full brief looks back 168 hours, which is seven days, and 14 days ahead for catalysts,
    // in contrast to the one-day windows of the card.
    EXPECT_EQ(requests_to(kBriefPath).back().query,
              "pipeline_window_hours=168&signals_window_days=7&catalyst_window_days=14");
    auto brief = json::parse(answer.json);
    EXPECT_EQ(brief["stale_opportunities"][0]["name"], "Delta deal");
    // The day's answer had no watched catalyst and this one has one, so the value also shows that
    // the wider windows reached the fake service.
    EXPECT_EQ(brief["counts"]["watched_catalysts"], 1);
}

}  // namespace
}  // namespace quov
