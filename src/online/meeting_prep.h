// Meeting prep: shortly before a calendar meeting with people from a company the service knows,
// a one-page Word brief about that company lands in the meeting briefs folder with a
// notification. The service is sent only company look-ups made from attendees' mail domains and
// one question naming the company and the start time; at most six briefs are charged a local
// day, each meeting is looked at once, and what was decided is kept in memory for the meetings
// screen. Log target quov_desktop::meetings.
#pragma once

#include "base/result.h"
#include "core/api.h"
#include "core/settings.h"
#include "online/calendar.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quov {

inline constexpr std::chrono::seconds kMeetingPrepFirstWait{45};
inline constexpr std::chrono::seconds kMeetingPrepWait{300};
inline constexpr std::uint32_t kBriefsPerDay = 6;
inline constexpr std::int64_t kTooSoonMinutes = 5;
// Both meetings_seen and meeting_outcomes keep this many, the newest.
inline constexpr std::size_t kMeetingsKept = 300;
inline constexpr std::size_t kCompanyNamesLimit = 4;
inline constexpr char kCompanySearchPath[] = "/api/search/global";

struct MeetingStatus {
    enum class Kind { NotFound, NoOutside, Skipped, BriefWritten };
    Kind kind = Kind::NotFound;
    std::string company;  // BriefWritten
    std::string file;     // BriefWritten: the file's name without its folder

    static MeetingStatus of(Kind kind) { return {kind, {}, {}}; }
    bool operator==(const MeetingStatus&) const = default;
};

// What a failed brief attempt means for the meeting: tried again at the next pass, or finished
// with, counted against the day's briefs or not.
struct MeetingBriefOutcome {
    bool retry = false;
    bool charged = false;
};
std::string outcome_debug_text(const MeetingBriefOutcome& outcome);
MeetingBriefOutcome classify_brief_failure(std::string_view text, bool accepted);

void set_meeting_status(const std::string& key, MeetingStatus status);
std::optional<MeetingStatus> meeting_status(const std::string& key);
std::vector<std::pair<std::string, MeetingStatus>> meeting_outcomes();  // oldest first
// For tests: forgets the outcomes and the meetings whose save failed.
void forget_meeting_outcomes();

// Adds the key unless it is there and keeps the newest kMeetingsKept; the caller saves.
void remember_meeting_seen(Settings& settings, const std::string& key);

// At most four names guessed from the event's outside domains, in order.
std::vector<std::string> meeting_company_names(const CalendarEvent& event);
// The company a look-up answer names (none when it names none), or the reason it is unreadable.
Result<std::optional<std::string>> company_from_search(const nlohmann::json& answer);

// "desktop-meeting-" and the FNV-1a hash of the key, a 0 byte and the question, in 16 hex digits.
std::string meeting_request_key(std::string_view meeting_key, std::string_view question);
// <reports folder>/<meeting briefs folder name>; none without a reports folder.
std::optional<std::filesystem::path> meeting_briefs_folder();
// "{title} – {date} {time without ':'}.docx", made safe for a file name.
std::string meeting_brief_file_name(std::string_view title, std::string_view date,
                                    std::string_view time);

// One pass over the next two hours' meetings; blocks the calling task (never the main thread).
void run_meeting_prep();
// Waits 45 s, then passes every 300 s after the end of the previous pass, for ever.
void meeting_prep_loop();

}  // namespace quov
