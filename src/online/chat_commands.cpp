/*
 * Serves the chat screen by turning its commands into service requests and the answers into JSON
 * for drawing. Listing and opening read conversations; asking returns a task id and a conversation
 * id, and a task id is what following and stopping take. Nothing is shared between calls, so each
 * command carries the ids it needs. Request failures in list, open, ask and stop become short
 * codes, and service times become epoch milliseconds using the region's offset.
 */
#include "online/chat_commands.h"

#include "answers/answer.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/commands.h"
#include "core/settings.h"
#include "online/chat_follower.h"
#include "online/chat_sessions.h"
#include "online/report_files.h"

#include <nlohmann/json.hpp>

namespace quov {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// 28,800 s, the UTC+8 offset.
constexpr std::int64_t kChinaOffsetSeconds = 8 * 3600;
constexpr std::size_t kListLimit = 60;
constexpr char kEmpty[] = "empty";
constexpr char kInvalid[] = "invalid";
constexpr std::uint16_t kUnprocessable = 422;
constexpr char kUser[] = "user";
constexpr char kAssistant[] = "assistant";

// A missing time and an unreadable one both give null, so the entry is still shown, without a
// time.
ordered_json optional_ms(const std::optional<std::string>& text, std::int64_t offset) {
    if (!text) return nullptr;
    auto ms = service_time_ms(*text, offset);
    return ms ? ordered_json(*ms) : ordered_json(nullptr);
}

std::string trimmed_title(const std::optional<std::string>& title) {
    return title ? std::string(trim_white(*title)) : std::string();
}

Result<ordered_json> list_chats(const CommandArgs&, const Caller&) {
    // The same limit goes into the query and to the reader of the answer, so the two must change
    // together.
    const ApiRequest request = chat_get(kSessionsPath, {{"limit", std::to_string(kListLimit)}});
    auto sessions = read_session_list(request.path, api_request(request), kListLimit);
    if (!sessions) return fail(api_error_code(sessions.error()));
    const std::int64_t offset = chat_time_offset_seconds();
    ordered_json list = ordered_json::array();
    for (const SessionSummary& session : *sessions) {
        // Skipped after the limit has been applied, so the list can hold fewer than 60 chats even
        // when the service has more.
        if (session.archived || trim_white(session.id).empty()) continue;
        list.push_back(ordered_json{{"id", session.id},
                                    {"title", trimmed_title(session.title)},
                                    {"at", optional_ms(session.updated_at, offset)}});
    }
    return list;
}

// A user message fills `text` and leaves `html` empty; an assistant message does the reverse, with
// its content rendered. Messages of other roles give nothing and the caller leaves them out.
std::optional<ordered_json> chat_message(const MessageIn& message, std::int64_t offset) {
    ordered_json out{{"id", message.id}};
    if (message.role == kUser) {
        out["role"] = kUser;
        out["text"] = message.content;
        out["html"] = "";
        out["at"] = optional_ms(message.created_at, offset);
        out["running_task"] = nullptr;
        return out;
    }
    if (message.role != kAssistant) return std::nullopt;
    const auto& lifecycle = message.task_lifecycle;
    // Running needs a task id and a status as well as a running status; the earlier tests also
    // protect the dereferences here and below.
    const bool running = lifecycle && lifecycle->task_id && lifecycle->status &&
                         is_running_status(*lifecycle->status);
    // An assistant message without content is kept while its task runs, because it carries the id
    // the screen needs to follow. Once the task is no longer running, a blank one is dropped.
    if (!running && trim_white(message.content).empty()) return std::nullopt;
    out["role"] = kAssistant;
    out["text"] = "";
    out["html"] = render_answer(message.content, 0);
    out["at"] = optional_ms(message.created_at, offset);
    out["running_task"] = running ? ordered_json(*lifecycle->task_id) : ordered_json(nullptr);
    return out;
}

Result<ordered_json> open_chat(const CommandArgs& args, const Caller&) {
    auto detail = api_get_session(args.text("id"));
    if (!detail) return fail(api_error_code(detail.error()));
    const std::int64_t offset = chat_time_offset_seconds();
    ordered_json messages = ordered_json::array();
    for (const MessageIn& message : detail->messages) {
        if (auto out = chat_message(message, offset)) messages.push_back(std::move(*out));
    }
    // A missing can_write counts as true.
    return ordered_json{{"id", detail->id},
                        {"title", trimmed_title(detail->title)},
                        {"can_write", detail->can_write.value_or(true)},
                        {"messages", std::move(messages)}};
}

std::string ask_body(std::string_view question, const std::optional<std::string>& conversation) {
    json body{{"question", question}};
    // A blank id is treated like none: the key is left out instead of being sent empty.
    if (conversation && !trim_white(*conversation).empty()) body["conversation_id"] = *conversation;
    // With the replace handler, invalid UTF-8 in the question becomes the replacement character;
    // the default handler would throw.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<ordered_json> ask(const CommandArgs& args, const Caller&) {
    const std::string_view question = trim_white(args.text("question"));
    // Whitespace alone counts as empty and is answered without a request.
    if (question.empty()) return fail(kEmpty);
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = kChatAskPath;
    request.json_body = ask_body(question, args.optional_text("conversationId"));
    // The key comes from the caller and is not made here, so a repeat of the same question can
    // carry the same key.
    request.idempotency_key = args.text("key");
    request.time_limit = kChatRequestLimit;
    auto answer = api_request(request);
    if (!answer) {
        const ApiError& error = answer.error();
        // Only a 422 from the server gets its own code; other failures take the general mapping.
        if (error.kind == ApiErrorKind::Server && error.status == kUnprocessable)
            return fail(kInvalid);
        return fail(api_error_code(error));
    }
    auto object = json_object_from_answer(request.path, std::move(answer));
    if (!object) return fail(api_error_code(object.error()));
    AnswerFields fields(*object);
    ordered_json started{{"task_id", fields.text("task_id")},
                         {"conversation_id", fields.text("conversation_id")}};
    // Checked after both fields are read and before anything is returned, so a problem with either
    // one fails the command.
    if (fields.problem())
        return fail(api_error_code(unreadable_answer(request.path, *fields.problem())));
    return started;
}

// The command's own result is null; the progress of the answer goes through the onEvent channel.
Result<ordered_json> follow(const CommandArgs& args, const Caller&) {
    follow_chat_task(args.text("taskId"), args.optional_text("conversationId"),
                     real_follow_services(args.channel("onEvent")));
    return ordered_json(nullptr);
}

Result<ordered_json> stop(const CommandArgs& args, const Caller&) {
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = chat_cancel_path(args.text("taskId"));
    request.time_limit = kChatRequestLimit;
    // The body of the reply is not looked at: a request that succeeds is enough.
    auto answer = api_request(request);
    if (!answer) return fail(api_error_code(answer.error()));
    return ordered_json(nullptr);
}

}  // namespace

// Settings are loaded at each call, so a changed region applies from the next command. Commands
// that convert many times call this once and reuse the offset.
std::int64_t chat_time_offset_seconds() {
    return load_settings().region == Region::China ? kChinaOffsetSeconds : 0;
}

// With an offset of 28,800, a stamp of 08:00 without a zone means 00:00 UTC.
std::optional<std::int64_t> service_time_ms(std::string_view text, std::int64_t offset_seconds) {
    auto time = parse_service_time(text, offset_seconds);
    if (!time) return std::nullopt;
    return unix_millis(*time);
}

void register_chat_commands() {
    attach_command_body("chat_list", list_chats);
    attach_command_body("chat_open", open_chat);
    attach_command_body("chat_ask", ask);
    attach_command_body("chat_follow", follow);
    attach_command_body("chat_stop", stop);
}

}  // namespace quov
