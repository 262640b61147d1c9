// Asking the service's assistant one question and waiting until its answer is final: the question
// goes to "/api/chat/ask" once, then the task's progress is asked for every 2.5 s (on `clock()`,
// so tests run the waits in virtual time) until it completes, needs the user or fails, for at
// most 3,000 s after the service accepted it. Nothing is streamed. Deal-folder questions, deck
// reviews and meeting prep all ask through here.
#pragma once

#include "base/result.h"
#include "core/api.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quov {

inline constexpr char kAskPath[] = "/api/chat/ask";
inline constexpr std::chrono::milliseconds kAskRequestLimit{30'000};
inline constexpr std::chrono::milliseconds kProgressInterval{2'500};
// The wait ends at the first check once this many whole seconds have passed since acceptance.
inline constexpr std::int64_t kAskSecondsLimit = 3'000;

// The service accepted the question as a task of this conversation.
struct Started {
    std::string task_id;
    std::string conversation_id;
    std::optional<std::string> conversation_url;
};

// One answer to a progress request.
struct Progress {
    std::string status;
    std::optional<std::string> answer;  // Markdown
    bool partial = false;
    std::optional<std::string> conversation_url;
};

// Why a question ended without an answer: the code a command rejects with, and whether the
// service had accepted the question (its `Started` was read) before that.
struct AskFailure {
    std::string code;
    bool accepted = false;
};

struct AskAnswer {
    Progress progress;  // status "completed"
    Started started;
};

struct ServiceQuestion {
    std::optional<std::string> conversation_id;  // none or blank: a new conversation
    std::string question;                        // sent exactly as given
    std::string key;                             // the Idempotency-Key
    std::optional<std::string> passage_handle;   // the uploaded passages, if any
};

// How a request reaches the service; `api_request` unless a test says otherwise.
using ApiSender = std::function<ApiResult<ApiResponse>(const ApiRequest&)>;

// The question's JSON body.
std::string question_body(const ServiceQuestion& question);
// "/api/chat/ask/{}" with the task id as one encoded path segment.
std::string progress_path(std::string_view task_id);

Result<Started, ApiError> read_started(std::string_view path, ApiResult<ApiResponse> answer);
Result<Progress, ApiError> read_progress(std::string_view path, ApiResult<ApiResponse> answer);

// Blocks the calling task (never the main thread) for up to about fifty minutes.
Result<AskAnswer, AskFailure> ask_service_and_wait(const ServiceQuestion& question);
Result<AskAnswer, AskFailure> ask_service_and_wait(const ServiceQuestion& question,
                                                   const ApiSender& send);

}  // namespace quov
