/*
 * Prepares and clears the surroundings of the meeting tests and builds their times, zones and
 * sample answers. SetUp points the configuration folder and the service port at test ones through
 * the environment, writes settings, then resets the fakes and fills in a sign-in and a readable
 * calendar. The environment and the fakes belong to the process, so tests that use them cannot run
 * side by side in one.
 */
#include "meetings_support.h"

#include "online/calendar.h"
#include "online/meeting_prep.h"
#include "platform/fake/calendar_fake.h"
#include "platform/fake/cookies_fake.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "shell/alerts.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace quov::testing_support {

// Created on first use and never deleted, so the service and its port last until the process ends.
fake_service::FakeService& meetings_fake() {
    static fake_service::FakeService* instance = new fake_service::FakeService;
    return *instance;
}

void MeetingsTest::SetUp() {
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(meetings_fake().port()).c_str(), 1);
    ::setenv("LANGUAGE", "en_US", 1);
    // Must come before write_settings, because opening a file stream does not create folders.
    std::filesystem::create_directories(config());
    write_settings(R"("meeting_prep": true)");
    meetings_fake().reset();
    fake_cookies::reset();
    fake_cookies::set_cookies(
        "main", {web::Cookie{"quov_token", std::string(fake_service::kFakeToken), "127.0.0.1"}});
    fake_calendar::reset();
    fake_calendar::set_access({true, true});
    refresh_calendar_access();
    forget_meeting_outcomes();
    reset_alerts();
    fake_menus::reset();
    fake_opener::reset();
}

void MeetingsTest::TearDown() {
    fake_calendar::reset();
    reset_calendar_access();
}

// Takes bare members without braces, such as "meeting_prep": true, and puts the comma before them
// only when there are any. Text is inserted unescaped, so it must already be valid JSON.
void MeetingsTest::write_settings(const std::string& extra_json_keys) {
    std::string text = R"({"region": "global", "reports_folder": ")" + reports().string() + "\"";
    if (!extra_json_keys.empty()) text += ", " + extra_json_keys;
    std::ofstream(config() / "settings.json", std::ios::trunc) << text << "}";
}

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

InZone::InZone(const char* zone) {
    // Copied before setenv can invalidate the pointer. An unset TZ leaves this empty, so the
    // destructor removes the variable again.
    if (const char* was = std::getenv("TZ")) before_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
}

InZone::~InZone() {
    if (before_)
        ::setenv("TZ", before_->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::string zone_where_it_is_about_noon() {
    // Rounds to the nearest hour. At 20:10 UTC this gives 20, ahead is -8, and "QUV+8" makes it
    // 12:10 local time.
    const std::int64_t utc_hour = (seconds_now() + 30 * 60) / 3600 % 24;
    const std::int64_t ahead = 12 - utc_hour;  // local time = UTC + ahead hours
    // A POSIX zone string gives the hours to add to local time to reach UTC.
    return "QUV" + std::string(ahead > 0 ? "-" : "+") + std::to_string(ahead > 0 ? ahead : -ahead);
}

calendar::Occurrence occurrence_in(std::int64_t offset, std::vector<std::string> attendees,
                                   std::string uid) {
    calendar::Occurrence o;
    o.uid = std::move(uid);
    o.start = seconds_now() + offset;
    o.attendees = std::move(attendees);
    o.organizer = std::string("mailto:") + kUserAddress;
    o.own_addresses = {kUserAddress};
    return o;
}

std::string company_answer(const std::string& name) {
    return R"({"results": {"companies": [{"display": {"name": ")" + name +
           R"("}, "match_kind": "exact_primary"}]}})";
}

}  // namespace quov::testing_support
