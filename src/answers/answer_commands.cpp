#include "answers/answer_commands.h"

#include "answers/answer.h"
#include "core/commands.h"

#include <mutex>

namespace quov {

// chat_render {markdown}: the streaming chat answer drawn so far, with no sources, so no
// citation becomes a button. The page sends the whole answer every time; what of it has settled
// is kept rendered, so a long answer's redraw on the main thread costs only its new end.
void register_answer_commands() {
    attach_command_body(
        "chat_render",
        [](const CommandArgs& args, const Caller&) -> Result<nlohmann::ordered_json> {
            static std::mutex lock;
            // Never destroyed: see process_end.h.
            static GrowingAnswer* streamed = new GrowingAnswer;
            std::lock_guard guard(lock);
            return nlohmann::ordered_json(streamed->render(args.text("markdown")));
        });
}

}  // namespace quov
