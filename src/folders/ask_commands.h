// The commands of deal-folder questions and their answers: `deals_ask` (a task), `deals_history`,
// `deals_find`, `deals_save_answer` and `deals_review`.
#pragma once

namespace quov {

void register_ask_commands();

}  // namespace quov
