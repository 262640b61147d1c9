// Following one chat task from the service's acceptance of a question until its answer is final,
// relaying what happens as `ChatEvent`s: first its event stream (reopened from the last sequence
// number after a break, at most 6 failures and 61 pauses a follow), then its status every 3 s for
// at most 900 s. A newer follow supersedes every older one, which then ends without a word. All
// waits go through `clock()`, so tests run a follow in virtual time.
#pragma once

#include "core/api.h"
#include "core/commands.h"
#include "online/chat_stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quov {

inline constexpr std::uint32_t kChatStreamFailures = 6;
inline constexpr std::uint32_t kChatStreamPauses = 60;  // the 61st still waits, then polling
inline constexpr std::chrono::seconds kChatReconnectWait{2};
inline constexpr std::chrono::seconds kChatPollInterval{3};
inline constexpr std::int64_t kChatPollSecondsLimit = 899;  // more than this: "timeout"
// A connection that completes no event (a frame, or a comment the service keeps it alive with)
// for this long is dropped as broken off, so a stream that only trickles cannot hold its follow
// for the stream's whole time limit.
inline constexpr std::chrono::seconds kChatStreamQuietLimit{90};

// What a follow needs from outside; `real_follow_services` sends through `api_request_streamed`,
// `api_request` and the page's channel.
struct FollowServices {
    // Opens the stream request and hands its body over chunk by chunk.
    std::function<ApiResult<ApiResponse>(const ApiRequest&, const BodyChunkFn&)> open_stream;
    // The status and the saved conversation.
    std::function<ApiResult<ApiResponse>(const ApiRequest&)> request;
    // One event to the chat screen; a failed delivery is the sink's to log.
    std::function<void(const ChatEvent&)> deliver;
};

FollowServices real_follow_services(const Channel& channel);

// Sends the event over the page's channel; a failure is logged ("the chat screen stopped
// listening: {}") and otherwise ignored.
void send_chat_event(const Channel& channel, const ChatEvent& event);

// Runs the whole follow on the calling task and returns when it has ended.
void follow_chat_task(const std::string& task_id, const std::optional<std::string>& conversation_id,
                      const FollowServices& services);

}  // namespace quov
