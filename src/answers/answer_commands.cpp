#include "answers/answer_commands.h"

#include "answers/answer.h"
#include "core/commands.h"

namespace quov {

// chat_render {markdown}: the streaming chat answer drawn so far, with no sources, so no
// citation becomes a button.
void register_answer_commands() {
    attach_command_body(
        "chat_render",
        [](const CommandArgs& args, const Caller&) -> Result<nlohmann::ordered_json> {
            return nlohmann::ordered_json(render_answer(args.text("markdown"), 0));
        });
}

}  // namespace quov
