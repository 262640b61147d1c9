// The morning brief: once a day from 08:30 local time a notification ("Your morning brief",
// "3 deal updates · 1 new signal") whose click opens brief.html, and the short brief of the
// Today card. Both read /api/me/brief; the only state kept is `last_brief_day` in the settings.
#pragma once

#include "core/api.h"
#include "core/ui_texts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quov {

inline constexpr std::string_view kBriefPath = "/api/me/brief";
inline constexpr std::string_view kBriefTarget = "quov_desktop::brief";
inline constexpr std::string_view kBriefScreen = "brief.html";
inline constexpr std::int64_t kBriefFromSecond = 8 * 3600 + 30 * 60;  // 08:30:00 local time
inline constexpr std::chrono::seconds kBriefFirstWait{60};
inline constexpr std::chrono::seconds kBriefPassWait{600};
inline constexpr std::size_t kBriefItemLimit = 5;

// The day's window (the loop and the Today card) and the week's (the brief screen).
QueryPairs day_brief_query();
QueryPairs week_brief_query();

struct BriefCounts {
    std::uint64_t pipeline_changes = 0;
    std::uint64_t recent_signals = 0;
    std::uint64_t watched_catalysts = 0;
    bool operator==(const BriefCounts&) const = default;
};

struct ChangeIn {
    std::string opportunity_name;
    std::string project_name;
};
struct CatalystIn {
    std::string company;
    std::string asset;
    std::string event;
    std::string date;
};
struct SignalIn {
    std::string title;
};

struct BriefIn {
    BriefCounts counts;  // all 0 without a `counts` object
    std::vector<ChangeIn> pipeline_changes;
    std::vector<CatalystIn> watched_catalysts;
    std::vector<SignalIn> recent_signals;
};

struct BriefItem {
    std::string kind;  // deal, catalyst, signal
    std::string title;
    std::string detail;
    bool operator==(const BriefItem&) const = default;
};

// A key of a wrong JSON type (null included) makes the answer unreadable: the error text says
// which. The loop's reading needs `counts`; the card's does without.
Result<BriefCounts> brief_counts_from_json(const nlohmann::json& answer);
Result<BriefIn> brief_in_from_json(const nlohmann::json& answer);

// Changes, then catalysts, then signals, in the service's order; blank titles dropped; at most 5.
std::vector<BriefItem> brief_item_titles(const std::vector<ChangeIn>& changes,
                                         const std::vector<CatalystIn>& catalysts,
                                         const std::vector<SignalIn>& signals);

// "3 deal updates · 1 new signal"; none when every count is 0.
std::optional<std::string> brief_notification_body(const BriefCounts& counts, const UiTexts& texts);

// The local date ("%Y-%m-%d") and second of the day of a moment, in the time zone the system
// has at the call.
struct LocalMoment {
    std::string day;
    std::int64_t second_of_day = 0;
};
LocalMoment local_moment(std::chrono::system_clock::time_point when);

// One pass of the loop at the given wall time: reads the settings, the brief, shows the
// notification and stores the day.
void morning_brief_pass(std::chrono::system_clock::time_point now);

// For the life of the process: the first pass 60 s after start, then 600 s after each pass ends.
// The waits go through clock(); `wall_now` gives the wall time each pass judges the day by.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
void run_morning_brief_loop(const WallClock& wall_now);
void morning_brief_loop();

}  // namespace quov
