#include "app/command_bodies.h"

#include "answers/answer_commands.h"
#include "app/app_commands.h"
#include "app/shell_hooks.h"
#include "core/commands.h"
#include "folders/ask_commands.h"
#include "folders/folders_commands.h"
#include "online/brief_commands.h"
#include "online/chat_commands.h"
#include "online/meetings_commands.h"
#include "online/records_commands.h"
#include "online/report_commands.h"
#include "shell/account.h"
#include "shell/alerts.h"
#include "shell/links.h"
#include "shell/lookup.h"

namespace quov {

#ifdef QUOV_TEST_BUILD
// Round trips for the program test: echo (sync and async), a channel, and an error.
static void register_test_commands() {
    using nlohmann::ordered_json;
    attach_command_body("test_echo",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            return ordered_json(args.text("value"));
                        });
    attach_command_body("test_echo_async",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            return ordered_json(args.text("value"));
                        });
    attach_command_body("test_channel",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            const Channel& channel = args.channel("onEvent");
                            for (std::uint32_t i = 0; i < args.count("count"); ++i) {
                                auto sent = channel_send(channel, ordered_json{{"n", i}});
                                if (!sent) return fail(sent.error_text());
                            }
                            return ordered_json(nullptr);
                        });
    attach_command_body("test_fail", [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
        return fail("test failure");
    });
    // A notification whose click opens a report's screen.
    attach_command_body("test_alert", [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
        show_alert(args.text("title"), args.text("body"),
                   AlertTarget::screen("report.html", {{"task", args.text("task")}}));
        return ordered_json(nullptr);
    });
}
#endif

void register_command_bodies() {
    register_app_commands();
    register_answer_commands();
    register_ask_commands();
    register_folder_commands();
    register_links_commands();
    register_account_commands();
    register_lookup_commands();
    register_shell_hook_commands();
    register_report_commands();
    register_meetings_commands();
    register_brief_commands();
    register_records_commands();
    register_chat_commands();
#ifdef QUOV_TEST_BUILD
    register_test_commands();
#endif
}

}  // namespace quov
