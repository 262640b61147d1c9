/*
 * Answers the Today card and the brief screen from one service path with different query windows.
 * The card's body parses the answer into typed rows and builds a small object from them, so a
 * field of the wrong type fails the command. The full body hands the answer on without reading its
 * fields. Failures of both leave as the codes api_error_code gives.
 */
#include "online/brief_commands.h"

#include "base/tasks.h"
#include "core/api_calls.h"
#include "core/commands.h"
#include "online/brief.h"

namespace quov {
namespace {

using nlohmann::ordered_json;

ordered_json card_json(const BriefCounts& counts, const std::vector<BriefItem>& items) {
    ordered_json out;
    out["counts"] = {{"pipeline_changes", counts.pipeline_changes},
                     {"recent_signals", counts.recent_signals},
                     {"watched_catalysts", counts.watched_catalysts}};
    // Set before the loop so that a brief without items gives an empty array and not a missing
    // key.
    out["items"] = ordered_json::array();
    for (const BriefItem& item : items)
        out["items"].push_back(
            {{"kind", item.kind}, {"title", item.title}, {"detail", item.detail}});
    return out;
}

Result<ordered_json> brief_card() {
    const std::string path(kBriefPath);
    auto answer = api_get_json(path, day_brief_query());
    if (!answer) return fail(api_error_code(answer.error()));
    auto brief = brief_in_from_json(*answer);
    // JSON of the wrong shape is made into an API error first, so the caller gets a code just as
    // for a failed request.
    if (!brief) return fail(api_error_code(unreadable_answer(path, brief.error_text())));
    return card_json(brief->counts,
                     brief_item_titles(brief->pipeline_changes, brief->watched_catalysts,
                                       brief->recent_signals));
}

Result<ordered_json> full_brief() {
    auto answer = api_get_json_to_pass_on(std::string(kBriefPath), week_brief_query());
    if (!answer) return fail(api_error_code(answer.error()));
    return std::move(answer.value());
}

}  // namespace

// The request is blocking work: it runs on the blocking pool while the command task waits.
void register_brief_commands() {
    attach_command_body("app_brief", [](const CommandArgs&, const Caller&) {
        return spawn_blocking_for(brief_card).get();
    });
    attach_command_body("app_brief_full", [](const CommandArgs&, const Caller&) {
        return spawn_blocking_for(full_brief).get();
    });
}

}  // namespace quov
