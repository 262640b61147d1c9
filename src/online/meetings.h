// What the meetings screen, Today and the status-bar menu ask of meeting prep: whether it is on,
// the coming week's meetings with what meeting prep did or will do with each, skipping one,
// turning meeting prep on and off, and the saved briefs (listing and opening them).
#pragma once

#include "base/result.h"
#include "core/settings.h"
#include "online/calendar.h"
#include "online/meeting_prep.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quov {

inline constexpr std::size_t kBriefsOnMeetingsScreen = 12;
inline constexpr std::size_t kBriefsOnToday = 5;
inline constexpr char kNoBriefsFolder[] = "no briefs folder";
inline constexpr char kNotAMeetingBrief[] = "not a meeting brief";

struct MeetingBrief {
    std::string name;
    std::int64_t modified = 0;  // milliseconds since the Unix epoch
};

struct MeetingRow {
    std::string key;
    std::int64_t starts_at = 0;  // milliseconds since the Unix epoch
    std::vector<std::string> domains;
    std::string status;
    std::optional<std::string> company;
    std::optional<std::string> brief;
};

struct MeetingsView {
    bool available = false;
    bool on = false;
    std::string calendar;  // not_asked, restricted, allowed, denied
    std::vector<MeetingRow> meetings;
    std::vector<MeetingBrief> briefs;
};

// The stored switch is on and the calendar can be read. Never blocks.
bool meeting_prep_active();
std::string calendar_word(int status);

// The week's meetings and the saved briefs; fails only when the calendar cannot be read while
// meeting prep is active. Blocks: for tasks only.
Result<MeetingsView> read_meetings_view();
// The start of tomorrow when the day's briefs are used up: none when they are not, the largest
// time when that local midnight does not exist, the earlier instant when it falls twice.
std::optional<std::int64_t> limit_cut_off(const Settings& settings, std::int64_t now_seconds);
// What meeting prep will do (or did, without a recorded outcome) with the event.
std::string worked_out_status(const CalendarEvent& event, const std::vector<std::string>& domains,
                              const Settings& settings, std::optional<std::int64_t> cut_off);

// Remembers the meeting as seen, then records it as skipped; the save's error otherwise.
Result<void> skip_meeting(const std::string& key);
// Starts the change and returns at once; see set_meeting_prep_task.
void set_meeting_prep(bool on);
// Checks the calendar when turning on, stores on-and-readable, refreshes the menu, notifies, and
// makes the briefs folder. Failures are logged, never returned.
void set_meeting_prep_task(bool on);
// The status-bar item: the opposite of the stored switch.
void toggle_meeting_prep();

// Regular files (links followed) named "*.docx" in any case and not "~*", newest first, at most
// `limit`.
std::vector<MeetingBrief> list_meeting_briefs(const std::filesystem::path& folder,
                                              std::size_t limit);
std::vector<MeetingBrief> meeting_briefs(std::size_t limit);
// Opens a saved brief by its file name in its default application.
Result<void> open_meeting_brief(const std::string& name);

}  // namespace quov
