// The chat screen's commands: `chat_list`, `chat_open`, `chat_ask`, `chat_follow` (the answer
// follower) and `chat_stop`. The service keeps the conversations; nothing of them is kept here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quov {

// The service's time stamps without a zone are China time in the China region, else UTC.
std::int64_t chat_time_offset_seconds();
// Milliseconds since the Unix epoch of a service time stamp, none when it cannot be read.
std::optional<std::int64_t> service_time_ms(std::string_view text, std::int64_t offset_seconds);

void register_chat_commands();

}  // namespace quov
