/*
 * Sends one question to the service, then polls the task it was given until a final status, an
 * error or the time limit ends the wait. The first answer yields the task id, from which the
 * polling path is built, and the last one yields the answer text. Each failure carries a flag
 * telling whether the question had been accepted, which flips once the first answer has been read.
 * Requests go through a sender passed in, and time is read from clock(), so the loop itself
 * depends on neither the network nor real time.
 */
#include "folders/ask_service.h"

#include "base/tasks.h"
#include "base/unicode_text.h"
#include "base/url.h"
#include "core/api_calls.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace quov {
namespace {

using nlohmann::json;

constexpr char kProgressPath[] = "/api/chat/ask/{}";
constexpr char kContextType[] = "local_passages";
constexpr char kRunning[] = "running";
constexpr char kCompleted[] = "completed";
constexpr char kNeedsInput[] = "needs_input";
constexpr char kFinishedWithoutText[] = "finished_without_text";
constexpr char kFailed[] = "failed";
constexpr char kTimeout[] = "timeout";

ApiRequest service_request(HttpMethod method, std::string path) {
    ApiRequest request;
    request.method = method;
    request.path = std::move(path);
    request.time_limit = kAskRequestLimit;
    return request;
}

// The cast drops the fraction: 2,999.9 s counts as 2,999, so the limit is met only after 3,000
// full seconds.
std::int64_t whole_seconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock().now() - start).count();
}

// Called once the status is neither running nor completed. A status unknown to this code becomes
// "failed", which ends the wait instead of polling on for the full limit.
AskFailure failure_of_status(const std::string& status) {
    if (status == kNeedsInput) return {kNeedsInput, true};
    if (status == kFinishedWithoutText) return {kFinishedWithoutText, true};
    return {kFailed, true};
}

}  // namespace

std::string question_body(const ServiceQuestion& question) {
    json body = json::object();
    body["question"] = question.question;
    // Blank only decides whether the id is left out; an id that is present goes out untrimmed.
    if (question.conversation_id && !trim_white(*question.conversation_id).empty()) {
        body["conversation_id"] = *question.conversation_id;
    }
    if (question.passage_handle) {
        body["context"] = json{{"type", kContextType}, {"ref", *question.passage_handle}};
    }
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string progress_path(std::string_view task_id) {
    return fmt::format(kProgressPath, encode_path_segment(task_id));
}

Result<Started, ApiError> read_started(std::string_view path, ApiResult<ApiResponse> answer) {
    auto object = json_object_from_answer(path, std::move(answer));
    if (!object) return object.error();
    AnswerFields fields(*object);
    Started started{fields.text("task_id"), fields.text("conversation_id"),
                    fields.optional_text("conversation_url")};
    // Checked after all fields are read and before the value is used, so an answer lacking a
    // usable task id never reaches the polling.
    if (fields.problem()) return unreadable_answer(path, *fields.problem());
    return started;
}

Result<Progress, ApiError> read_progress(std::string_view path, ApiResult<ApiResponse> answer) {
    auto object = json_object_from_answer(path, std::move(answer));
    if (!object) return object.error();
    AnswerFields fields(*object);
    Progress progress{fields.text("status"), fields.optional_text("answer"),
                      fields.optional_flag("partial", false),
                      fields.optional_text("conversation_url")};
    if (fields.problem()) return unreadable_answer(path, *fields.problem());
    return progress;
}

Result<AskAnswer, AskFailure> ask_service_and_wait(const ServiceQuestion& question) {
    return ask_service_and_wait(question, api_request);
}

Result<AskAnswer, AskFailure> ask_service_and_wait(const ServiceQuestion& question,
                                                   const ApiSender& send) {
    ApiRequest ask = service_request(HttpMethod::Post, kAskPath);
    ask.json_body = question_body(question);
    // The question is posted once and any error ends the call, unlike the polling below, which
    // outlasts network errors.
    ask.idempotency_key = question.key;
    auto accepted = send(ask);
    if (!accepted) return AskFailure{api_error_code(accepted.error()), false};
    auto started = read_started(kAskPath, std::move(accepted));
    if (!started) return AskFailure{api_error_code(started.error()), false};

    // The limit runs from here, so time spent on the first request does not count, but time spent
    // on progress requests does.
    const auto accepted_at = clock().now();
    const ApiRequest poll = service_request(HttpMethod::Get, progress_path(started->task_id));
    for (;;) {
        // Sleeping comes first, so even an instant answer takes one interval. If requests took no
        // time, the 1,200th check would fall at 1,200 × 2.5 s = 3,000 s and end the wait after
        // 1,199 polls.
        sleep_for(kProgressInterval);
        if (whole_seconds_since(accepted_at) >= kAskSecondsLimit) return AskFailure{kTimeout, true};
        auto answer = send(poll);
        // A lost connection does not end a task the service has already accepted, so the next
        // round asks again; the time check above still bounds the retries. Other errors end the
        // wait.
        if (!answer && answer.error().kind == ApiErrorKind::Network) continue;
        if (!answer) return AskFailure{api_error_code(answer.error()), true};
        auto progress = read_progress(poll.path, std::move(answer));
        if (!progress) return AskFailure{api_error_code(progress.error()), true};
        if (progress->status == kRunning) continue;
        if (progress->status == kCompleted) {
            return AskAnswer{std::move(progress.value()), std::move(started.value())};
        }
        return failure_of_status(progress->status);
    }
}

}  // namespace quov
