// The answer renderer's command for pages: chat_render.
#pragma once

namespace quov {

void register_answer_commands();

}  // namespace quov
