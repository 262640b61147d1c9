// The commands of deal-folder questions: `deals_ask` (a task), `deals_history` and `deals_find`.
#pragma once

namespace quov {

void register_ask_commands();

}  // namespace quov
