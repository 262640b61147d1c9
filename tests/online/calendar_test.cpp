/*
 * Checks how calendar occurrences become the app's events, and when the main window is told that
 * calendar access has changed. The access tests share process-wide state: fake_calendar sets what
 * a probe finds and fake_web records the scripts run in windows, so they reset both around their
 * steps. The event tests need none of that: they build occurrences relative to a fixed now and
 * compare what events_from_occurrences, email_domain and outside_domains return.
 */
#include "online/calendar.h"

#include "platform/fake/calendar_fake.h"
#include "platform/fake/web_fake.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace quov {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::int64_t kNowSeconds = 1'741'079'100;
const system_clock::time_point kNow = system_clock::time_point(seconds(kNowSeconds));

calendar::Occurrence at(std::int64_t offset, std::string uid = "u") {
    calendar::Occurrence o;
    o.uid = std::move(uid);
    o.start = kNowSeconds + offset;
    return o;
}

// Returns a copy made under the lock, so the tests compare it after the lock has been released.
std::vector<std::pair<std::string, std::string>> scripts_run() {
    std::lock_guard guard(fake_web::lock());
    return fake_web::recorded().scripts;
}

// The first screen reads the state while the first probe still runs.
TEST(CalendarAccess, TheMainWindowReadsItsStateAgainWhenTheServiceTurnsUpOrGoes) {
    fake_calendar::reset();
    refresh_calendar_access();
    // Drops whatever the first refresh ran, so that the counts below start with the service
    // turning up.
    fake_web::reset();
    fake_calendar::set_access({true, true});
    refresh_calendar_access();
    const std::pair<std::string, std::string> read_again{
        "main",
        "window.quovShell && window.quovShell.refreshState && window.quovShell.refreshState()"};
    EXPECT_EQ(scripts_run(), (std::vector{read_again}));
    // Finding the same access again runs no further script; losing the service below runs the
    // second.
    refresh_calendar_access();
    EXPECT_EQ(scripts_run().size(), 1u);
    fake_calendar::reset();
    refresh_calendar_access();
    EXPECT_EQ(scripts_run().size(), 2u);
    fake_web::reset();
    reset_calendar_access();
}

// A screen's first state tells what the first probe found, not the "no service" of before it.
TEST(CalendarAccess, TheFirstStateWaitsForTheFirstProbe) {
    fake_calendar::reset();
    fake_calendar::set_access({true, true});
    std::promise<bool> first;
    after_first_calendar_probe([&first] { first.set_value(calendar_usage_declared()); });
    auto answered = first.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(fake_calendar::probes(), 1u);
    // Once it has ended, nothing waits.
    bool at_once = false;
    after_first_calendar_probe([&at_once] { at_once = true; });
    // A plain bool read straight after the call, so the callback has to run before the call
    // returns.
    EXPECT_TRUE(at_once);
    reset_calendar_access();
}

// The 150 s row tells this rounding apart from half-to-even: 2.5 minutes become 3, not 2. At -29 s
// the start still rounds to 0 and the event stays.
TEST(CalendarEvents, StartsRoundToMinutesAndThePastIsLeftOut) {
    struct Case {
        std::int64_t offset;  // seconds from now
        std::optional<std::int64_t> minutes;
    };
    // Halves round away from zero: 30 s ago is a minute ago, and the past is left out.
    const Case cases[] = {
        {-20, 0},
        {-29, 0},
        {-30, std::nullopt},
        {-40, std::nullopt},
        {0, 0},
        {29, 0},
        {30, 1},
        {89, 1},
        {90, 2},
        {150, 3},
        {7200, 120},
    };
    for (const Case& c : cases) {
        auto events = events_from_occurrences({at(c.offset)}, kNow);
        if (!c.minutes) {
            EXPECT_TRUE(events.empty()) << c.offset;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.offset;
        EXPECT_EQ(events[0].minutes_until, *c.minutes) << c.offset;
        EXPECT_EQ(events[0].starts_at, kNowSeconds + c.offset);
        EXPECT_EQ(events[0].key, "u@" + std::to_string(kNowSeconds + c.offset));
    }
}

// The occurrence of 10 s ago rounds to minute 0 and so comes first. Those at 300 s and 310 s both
// round to 5 minutes and already stand in the input in the order expected here.
TEST(CalendarEvents, AllDayNeverAndSoonestFirstKeepingTheServiceOrder) {
    calendar::Occurrence all_day = at(600, "all-day");
    all_day.all_day = true;
    auto events = events_from_occurrences(
        {at(900, "c"), all_day, at(300, "a"), at(310, "b"), at(-10, "now")}, kNow);
    std::vector<std::string> keys;
    for (const auto& e : events) keys.push_back(e.key.substr(0, e.key.find('@')));
    EXPECT_EQ(keys, (std::vector<std::string>{"now", "a", "b", "c"}));
}

// Only a lower-case mailto: is stripped, the address without a domain goes, and the user's own
// address is matched despite its capitals. The organizer is appended even when already an
// attendee, so acme.com is behind two emails but named once among the outside domains.
TEST(CalendarEvents, ParticipantsBecomeOtherAddressesAndTheUsersDomain) {
    calendar::Occurrence o = at(600);
    o.attendees = {"mailto:ann@acme.com", "MAILTO:bob@Beta.io", "mailto:room-without-domain",
                   "mailto:ME@OurCo.com", "Carol <carol@Gamma.COM>"};
    o.organizer = "mailto:ann@acme.com";
    o.own_addresses = {"mailto:me@ourco.com"};
    auto events = events_from_occurrences({o}, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].emails,
              (std::vector<std::string>{"ann@acme.com", "MAILTO:bob@Beta.io",
                                        "Carol <carol@Gamma.COM>", "ann@acme.com"}));
    EXPECT_EQ(events[0].own_domain, "ourco.com");
    EXPECT_EQ(outside_domains(events[0]),
              (std::vector<std::string>{"acme.com", "beta.io", "gamma.com"}));
}

// The domain follows the last @, lower-cased. Leading spaces and closing > signs go, but a space
// before those signs stays, as in "x.com "; if nothing is left there is no domain.
TEST(CalendarEvents, EmailDomains) {
    struct Case {
        const char* address;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {"a@B.com", "b.com"},      {"Name <a@B.com>", "b.com"}, {"a@b@C.org", "c.org"},
        {"a@ x.com >>", "x.com "}, {"no-at.com", std::nullopt}, {"a@", std::nullopt},
        {"a@  >", std::nullopt},   {"MAILTO:a@Q.cn", "q.cn"},
    };
    for (const Case& c : cases) EXPECT_EQ(email_domain(c.address), c.domain) << c.address;
}

TEST(CalendarEvents, PublicAndOwnDomainsAreNotOutside) {
    CalendarEvent event;
    event.own_domain = "ourco.com";
    event.emails = {"x@gmail.com", "y@qq.com", "z@163.com", "me@ourco.com", "w@OURCO.com"};
    EXPECT_TRUE(outside_domains(event).empty());
    // A subdomain is kept whole, not shortened to acme.co.uk.
    event.emails.push_back("v@mail.acme.co.uk");
    EXPECT_EQ(outside_domains(event), (std::vector<std::string>{"mail.acme.co.uk"}));
}

}  // namespace
}  // namespace quov
