/*
 * Answers the record screen by turning the link it sends into a service path and passing the
 * service's JSON on. The link, and for a list its name, is checked before a request is made, so a
 * wrong one fails without network work.
 */
#include "online/records_commands.h"

#include "base/tasks.h"
#include "core/api_calls.h"
#include "core/commands.h"
#include "online/records.h"

#include <algorithm>
#include <string>

namespace quov {
namespace {

using nlohmann::ordered_json;

// The request is blocking work: it runs on the blocking pool while the command task waits.
Result<ordered_json> answer_of(const std::string& path, const QueryPairs& query) {
    // The lambda holds path and query by reference; this works because get() waits here until the
    // call is over.
    auto answer = spawn_blocking_for([&] { return api_get_json_to_pass_on(path, query); }).get();
    if (!answer) return fail(api_error_code(answer.error()));
    return std::move(answer.value());
}

Result<ordered_json> app_entity(const CommandArgs& args, const Caller&) {
    auto link = parse_record_link(args.text("link"));
    if (!link) return fail(std::string(kNotARecord));
    return answer_of(record_api_path(*link), {});
}

Result<ordered_json> app_entity_list(const CommandArgs& args, const Caller&) {
    auto link = parse_record_link(args.text("link"));
    if (!link) return fail(std::string(kNotARecord));
    const std::string& list = args.text("list");
    auto lists = record_lists(link->kind);
    // The name is put into the path below without encoding, so it must be one from the kind's own
    // table.
    if (std::find(lists.begin(), lists.end(), list) == lists.end())
        return fail(std::string(kNotAListOfThisRecord));
    // Page 0 is sent as "1" and page 5000 as "1000".
    std::string page = std::to_string(record_list_page(args.count("page")));
    return answer_of(record_api_path(*link) + "/" + list, {{"page", page}});
}

}  // namespace

void register_records_commands() {
    attach_command_body("app_entity", app_entity);
    attach_command_body("app_entity_list", app_entity_list);
}

}  // namespace quov
