/*
 * Connects the meetings commands to the functions behind them. A body takes what it needs from the
 * arguments, calls into meetings.h, and answers with JSON or with the error it was given,
 * unchanged; null stands for success without a value. The bodies are private to this unit and are
 * reached through register_meetings_commands, which attaches them by name.
 */
#include "online/meetings_commands.h"

#include "core/commands.h"

namespace quov {
namespace {

using nlohmann::ordered_json;

// An absent value becomes JSON null, so the key stays in the row and a page can tell "none" from a
// missing field.
ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

Result<ordered_json> app_meetings(const CommandArgs&, const Caller&) {
    auto view = read_meetings_view();
    if (!view) return view.error();
    return meetings_json(*view);
}

Result<ordered_json> app_skip_meeting(const CommandArgs& args, const Caller&) {
    if (auto skipped = skip_meeting(args.text("key")); !skipped) return skipped.error();
    return ordered_json(nullptr);
}

// Answers null as soon as the change is started, so a failure of the change itself does not reach
// the caller here.
Result<ordered_json> app_set_meeting_prep(const CommandArgs& args, const Caller&) {
    set_meeting_prep(args.flag("on"));
    return ordered_json(nullptr);
}

Result<ordered_json> app_meeting_briefs(const CommandArgs&, const Caller&) {
    return write_briefs_list(meeting_briefs(kBriefsOnToday));
}

Result<ordered_json> app_open_meeting_brief(const CommandArgs& args, const Caller&) {
    if (auto opened = open_meeting_brief(args.text("name")); !opened) return opened.error();
    return ordered_json(nullptr);
}

}  // namespace

ordered_json write_briefs_list(const std::vector<MeetingBrief>& briefs) {
    // Started as an array so that no briefs gives [] and not null.
    ordered_json list = ordered_json::array();
    for (const MeetingBrief& brief : briefs)
        list.push_back(ordered_json{{"name", brief.name}, {"modified", brief.modified}});
    return list;
}

ordered_json meetings_json(const MeetingsView& view) {
    ordered_json meetings = ordered_json::array();
    for (const MeetingRow& row : view.meetings) {
        // Keys are written out in the order they are assigned, because the type is ordered_json.
        ordered_json meeting = ordered_json::object();
        meeting["key"] = row.key;
        meeting["starts_at"] = row.starts_at;
        meeting["domains"] = row.domains;
        meeting["status"] = row.status;
        meeting["company"] = optional_text(row.company);
        meeting["brief"] = optional_text(row.brief);
        meetings.push_back(std::move(meeting));
    }
    ordered_json answer = ordered_json::object();
    answer["available"] = view.available;
    answer["on"] = view.on;
    answer["calendar"] = view.calendar;
    answer["meetings"] = std::move(meetings);
    answer["briefs"] = write_briefs_list(view.briefs);
    return answer;
}

void register_meetings_commands() {
    attach_command_body("app_meetings", app_meetings);
    attach_command_body("app_skip_meeting", app_skip_meeting);
    attach_command_body("app_set_meeting_prep", app_set_meeting_prep);
    attach_command_body("app_meeting_briefs", app_meeting_briefs);
    attach_command_body("app_open_meeting_brief", app_open_meeting_brief);
}

}  // namespace quov
