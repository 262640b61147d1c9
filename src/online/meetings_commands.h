// The meetings commands: app_meetings, app_skip_meeting, app_set_meeting_prep,
// app_meeting_briefs and app_open_meeting_brief.
#pragma once

#include "online/meetings.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace quov {

// [{"name": ..., "modified": ...}, ...]
nlohmann::ordered_json write_briefs_list(const std::vector<MeetingBrief>& briefs);
nlohmann::ordered_json meetings_json(const MeetingsView& view);

void register_meetings_commands();

}  // namespace quov
