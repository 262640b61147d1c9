// The declared commands. Argument order is decoding order: the first argument that fails is
// the one a refusal names.
#include "core/commands.h"

namespace quov {

namespace {

using K = ArgKind;
// Short names that keep the rows below readable. The choice applies to bodies attached with
// attach_command_body; a deferred body starts on the calling thread whichever one its row gives.
constexpr Runs sync = Runs::Sync;
constexpr Runs async = Runs::Async;

// Each row is name, arguments in decoding order, and where the body runs. Names must be unique,
// since a lookup stops at the first match, and keys must equal the page's JSON keys to the letter,
// as in `taskId`. For example, app_entity_list sent with only `link` and a `page` of "2" is
// refused for the missing `list`; the wrong type of `page` is not reached. Changing a kind here
// also means changing the accessor the body calls, because a mismatch aborts.
std::vector<CommandSpec> build_table() {
    std::vector<CommandSpec> t = {
        {"app_account", {}, async},
        {"app_allow_lookup", {}, sync},
        {"app_ask_quov", {{"question", K::Text}}, sync},
        {"app_brief", {}, async},
        {"app_brief_full", {}, async},
        {"app_entity", {{"link", K::Text}}, async},
        {"app_entity_list", {{"link", K::Text}, {"list", K::Text}, {"page", K::Count}}, async},
        {"app_finish_setup", {}, sync},
        {"app_meeting_briefs", {}, sync},
        {"app_meetings", {}, async},
        {"app_open_lookup", {}, sync},
        {"app_open_meeting_brief", {{"name", K::Text}}, sync},
        {"app_open_palette", {}, sync},
        {"app_open_report", {{"taskId", K::Text}}, sync},
        {"app_open_reports_folder", {}, sync},
        {"app_open_site", {{"path", K::Text}}, sync},
        {"app_open_website", {{"path", K::Text}}, sync},
        {"app_quit", {}, sync},
        {"app_report", {{"taskId", K::Text}}, async},
        {"app_report_file",
         {{"taskId", K::Text}, {"format", K::Text}, {"filename", K::Text}},
         async},
        {"app_reports", {}, async},
        {"app_search_local", {{"query", K::Text}}, async},
        {"app_set_meeting_prep", {{"on", K::Flag}}, sync},
        {"app_set_open_at_login", {{"on", K::Flag}}, sync},
        {"app_setup_state", {}, sync},
        {"app_show_screen", {{"page", K::Text}, {"folder", K::OptionalInteger}}, sync},
        {"app_sign_in", {}, sync},
        {"app_skip_meeting", {{"key", K::Text}}, sync},
        {"app_state", {}, sync},
        {"app_switch_region", {}, sync},
        {"app_wait_for_change",
         {{"command", K::Text}, {"every", K::Count}, {"answered", K::OptionalText}},
         async},
        {"chat_ask",
         {{"question", K::Text}, {"conversationId", K::OptionalText}, {"key", K::Text}},
         async},
        {"chat_follow",
         {{"taskId", K::Text}, {"conversationId", K::OptionalText}, {"onEvent", K::Channel}},
         async},
        {"chat_list", {}, async},
        {"chat_open", {{"id", K::Text}}, async},
        {"chat_render", {{"markdown", K::Text}}, sync},
        {"chat_stop", {{"taskId", K::Text}}, async},
        {"choose_region", {{"region", K::RegionWord}}, sync},
        {"deals_add_folder", {}, async},
        {"deals_ask",
         {{"id", K::Integer}, {"question", K::Text}, {"conversationId", K::OptionalText}},
         async},
        {"deals_context", {{"id", K::Integer}}, sync},
        {"deals_files", {{"id", K::Integer}}, sync},
        {"deals_find", {{"id", K::Integer}, {"query", K::Text}}, sync},
        {"deals_history", {{"id", K::Integer}}, sync},
        {"deals_link_company",
         {{"id", K::Integer}, {"name", K::Text}, {"detail", K::Text}, {"link", K::Text}},
         sync},
        {"deals_open_file", {{"id", K::Integer}, {"path", K::Text}}, sync},
        {"deals_open_link", {{"url", K::Text}}, sync},
        {"deals_open_source",
         {{"id", K::Integer},
          {"path", K::Text},
          {"page", K::OptionalCount},
          {"quote", K::OptionalText}},
         sync},
        {"deals_overview", {}, sync},
        {"deals_remove_folder", {{"id", K::Integer}}, sync},
        {"deals_review", {{"id", K::Integer}, {"path", K::Text}}, sync},
        {"deals_save_answer", {{"turnId", K::Integer}, {"format", K::Text}}, sync},
        {"deals_sent", {{"id", K::OptionalInteger}}, sync},
        {"deals_set_auto_review", {{"id", K::Integer}, {"on", K::Flag}}, sync},
        {"deals_show_folder", {{"id", K::Integer}}, sync},
        {"deals_take_dropped", {{"id", K::Integer}}, sync},
        {"deals_unlink_company", {{"id", K::Integer}}, sync},
        {"lookup_allow_selection", {}, sync},
        {"lookup_ask", {{"question", K::Text}}, sync},
        {"lookup_close", {}, sync},
        {"lookup_open", {{"link", K::Text}}, sync},
        {"lookup_search", {{"query", K::Text}}, async},
        {"lookup_show_main", {}, sync},
        {"lookup_state", {}, sync},
    };
#ifdef QUOV_TEST_BUILD
    // Round trips for the program test under a real web view; never in a shipped build.
    t.push_back({"test_echo", {{"value", K::Text}}, sync});
    // Declares the same argument as test_echo but async, so an ordinary body attached to it is
    // reached through a spawned task instead of directly on the calling thread.
    t.push_back({"test_echo_async", {{"value", K::Text}}, async});
    // The channel is decoded first, so a call with both arguments wrong is refused for `onEvent`.
    t.push_back({"test_channel", {{"onEvent", K::Channel}, {"count", K::Count}}, async});
    // With no arguments declared, whatever text the page sends along is neither measured nor
    // parsed.
    t.push_back({"test_fail", {}, sync});
    // Sync, so an ordinary body holds up the calling thread until it returns.
    t.push_back({"test_main_loop_stall", {}, sync});
    // All three are plain Text, so a page must send each one; an empty string is accepted, null or
    // a missing key is not.
    t.push_back({"test_alert", {{"title", K::Text}, {"body", K::Text}, {"task", K::Text}}, sync});
#endif
    return t;
}

}  // namespace

// Built by the first call, with concurrent first calls waiting for it, and never changed
// afterwards. Pointers to its rows therefore stay valid until the process exits, which the
// dispatcher relies on when it hands one to a task.
const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

// Compares names exactly, including case, and returns null for an unknown one. The result points
// into the shared table, so the caller must not free it.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& command : command_table())
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace quov
