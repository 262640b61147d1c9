// The service's chat records: the conversations list, one conversation with its messages
// (`api_get_session`), the status of a chat task, and the chat paths with their ids encoded.
// Unknown keys are skipped; a key given twice, a wrong type or a missing required key makes the
// whole answer unreadable ("unreadable answer from {}: {}", `Unreadable`).
#pragma once

#include "core/api.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr char kSessionsPath[] = "/api/sessions/";
inline constexpr char kChatAskPath[] = "/api/chat/ask";
inline constexpr std::chrono::milliseconds kChatRequestLimit{30'000};
inline constexpr std::chrono::milliseconds kChatStreamLimit{1'800'000};

// "/api/sessions/{}", "/api/chat/ask/{}", "/api/chat/tasks/{}/stream", "/api/chat/tasks/{}/cancel",
// each id in the form byte encoding.
std::string session_path(std::string_view id);
std::string chat_status_path(std::string_view task_id);
std::string chat_stream_path(std::string_view task_id);
std::string chat_cancel_path(std::string_view task_id);

struct SessionSummary {
    std::string id;
    std::optional<std::string> title;
    std::string updated_at;  // absent: empty
    bool archived = false;
};

struct Lifecycle {
    std::optional<std::string> task_id;
    std::optional<std::string> status;
};

struct MessageIn {
    std::string id;
    std::string role;
    std::string content;  // absent: empty
    std::optional<std::string> created_at;
    std::optional<Lifecycle> task_lifecycle;
};

struct SessionDetail {
    std::string id;
    std::optional<std::string> title;
    std::optional<bool> can_write;
    std::vector<MessageIn> messages;
};

// The answer of a chat task's status request.
struct ChatTaskStatus {
    std::string status;
    std::optional<std::string> answer;  // Markdown
    bool partial = false;
};

// Whether a lifecycle status means the task still runs: "queued", "pending", "running",
// "waiting_resource", "cancelling", compared exactly.
bool is_running_status(std::string_view status);

// At most `most` sessions are read, the first ones.
ApiResult<std::vector<SessionSummary>> read_session_list(std::string_view path,
                                                         ApiResult<ApiResponse> answer,
                                                         std::size_t most);
ApiResult<SessionDetail> read_session_detail(std::string_view path, ApiResult<ApiResponse> answer);
ApiResult<ChatTaskStatus> read_chat_task_status(std::string_view path,
                                                ApiResult<ApiResponse> answer);

// A GET of 30 s, as every plain chat read.
ApiRequest chat_get(std::string path, QueryPairs query = {});

// GET "/api/sessions/{}" with `view` = "chat" through `send` (api_request unless a test says).
using ChatSender = std::function<ApiResult<ApiResponse>(const ApiRequest&)>;
ApiResult<SessionDetail> api_get_session(std::string_view id, const ChatSender& send);
ApiResult<SessionDetail> api_get_session(std::string_view id);

}  // namespace quov
