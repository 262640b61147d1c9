// What the meeting-prep tests share: a settings folder of their own with meeting prep on and the
// reports folder in a temporary folder, the fake service signed in in the global region, the fake
// calendar readable, and no outcome, notification or opened file left from an earlier test.
#pragma once

#include "platform/calendar.h"
#include "support/fake_service/fake_service.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quov::testing_support {

fake_service::FakeService& meetings_fake();

class MeetingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces settings.json with these keys (region global and the reports folder added).
    void write_settings(const std::string& extra_json_keys);
    std::filesystem::path reports() const { return folder_.path() / "reports"; }
    std::filesystem::path briefs() const { return reports() / "Meeting briefs"; }
    std::filesystem::path config() const { return folder_.path() / "config" / "com.quov.desktop"; }

    TempFolder folder_;
};

std::int64_t seconds_now();
// An occurrence `offset` seconds from now with these attendees; the organizer is the user.
calendar::Occurrence occurrence_in(std::int64_t offset, std::vector<std::string> attendees,
                                   std::string uid = "uid-1");
inline constexpr char kUserAddress[] = "me@ourco.com";

// The zone `TZ` names for one scope.
class InZone {
public:
    explicit InZone(const char* zone);
    ~InZone();
    InZone(const InZone&) = delete;
    InZone& operator=(const InZone&) = delete;

private:
    std::optional<std::string> before_;
};

// A zone of whole hours where it is now between 11:30 and 12:30, so that a test's "in an hour"
// and "before midnight" hold whenever it runs.
std::string zone_where_it_is_about_noon();

// A look-up answer naming one company under an accepted match kind.
std::string company_answer(const std::string& name);

}  // namespace quov::testing_support
