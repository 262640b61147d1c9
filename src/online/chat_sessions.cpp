/*
 * Turns the service's JSON answers about chats into plain structs, and builds the paths and GET
 * requests used to ask for them. A public reader takes the result of a sent request, has its JSON
 * parsed and lets the helpers copy it field by field; each helper returns the first problem it
 * met, or none. One problem refuses the whole answer, so a caller gets either a complete struct or
 * an error.
 */
#include "online/chat_sessions.h"

#include "base/url.h"
#include "core/api_calls.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>

namespace quov {

namespace {

using nlohmann::json;

// Keep the array size equal to the number of words: a larger size would add empty entries, and an
// empty status would then count as running.
constexpr std::array<std::string_view, 5> kRunningStatuses = {"queued", "pending", "running",
                                                              "waiting_resource", "cancelling"};
constexpr char kWrongType[] = "invalid type for `{}`: {}, expected {}";
constexpr char kNotAList[] = "the answer is not a JSON array";
constexpr char kNotAnObject[] = "`{}` holds something other than objects";

// The readers share one way of noting the first problem: AnswerFields, plus the few shapes it
// does not read itself.
struct Reader {
    explicit Reader(const json& value) : object(value), fields(value) {}

    // Only a reference, so the JSON value must outlive the Reader.
    const json& object;
    AnswerFields fields;
    std::optional<std::string> problem;

    void note(std::string text) {
        if (!problem) problem = std::move(text);
    }
    std::optional<std::string> first_problem() const {
        // A problem from AnswerFields goes before a noted one. The callers read their plain fields
        // first and nested shapes last, so this matches the order of reading; a plain field read
        // after a nested one would break that.
        return fields.problem() ? fields.problem() : problem;
    }
    // A text that may be absent (then `absent`), but not null.
    std::string text_or(const char* key, std::string absent) {
        return object.contains(key) ? fields.text(key) : absent;
    }
    std::optional<bool> optional_flag(const char* key) {
        auto found = object.find(key);
        // An absent flag and a null one both stay empty, so "not said" remains distinct from
        // false.
        if (found == object.end() || found->is_null()) return std::nullopt;
        return fields.flag(key);
    }
    // Absent or null: none; an object: itself; anything else is a problem.
    const json* optional_object(const char* key) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) return nullptr;
        if (!found->is_object()) {
            note(fmt::format(kWrongType, key, found->type_name(), "an object or null"));
            return nullptr;
        }
        return &*found;
    }
};

// Needs an object; read_message passes one from optional_object(), which has checked the type.
std::optional<std::string> read_lifecycle(const json& object, Lifecycle& out) {
    Reader reader{object};
    out.task_id = reader.fields.optional_text("task_id");
    out.status = reader.fields.optional_text("status");
    return reader.first_problem();
}

std::optional<std::string> read_message(const json& object, MessageIn& out) {
    // Checked before any key is read, so a list element such as 5 is reported as a wrong element
    // and not as an object with missing keys.
    if (!object.is_object()) return fmt::format(kNotAnObject, "messages");
    Reader reader{object};
    out.id = reader.fields.text("id");
    out.role = reader.fields.text("role");
    out.content = reader.text_or("content", "");
    out.created_at = reader.fields.optional_text("created_at");
    if (const json* lifecycle = reader.optional_object("task_lifecycle")) {
        Lifecycle read;
        if (auto problem = read_lifecycle(*lifecycle, read)) reader.note(*problem);
        // An empty object still gives a Lifecycle with both fields empty, while an absent or null
        // one leaves task_lifecycle unset.
        out.task_lifecycle = std::move(read);
    }
    return reader.first_problem();
}

std::optional<std::string> read_summary(const json& object, SessionSummary& out) {
    if (!object.is_object()) return fmt::format(kNotAnObject, "sessions");
    Reader reader{object};
    out.id = reader.fields.text("id");
    out.title = reader.fields.optional_text("title");
    out.updated_at = reader.text_or("updated_at", "");
    out.archived = reader.fields.optional_flag("archived", false);
    return reader.first_problem();
}

std::optional<std::string> read_detail(const json& object, SessionDetail& out) {
    Reader reader{object};
    out.id = reader.fields.text("id");
    out.title = reader.fields.optional_text("title");
    out.can_write = reader.optional_flag("can_write");
    // Without the key the list stays empty, but a null is refused: "invalid type for `messages`:
    // null, expected an array".
    if (auto messages = object.find("messages"); messages != object.end()) {
        if (!messages->is_array()) {
            reader.note(fmt::format(kWrongType, "messages", messages->type_name(), "an array"));
        } else {
            for (const json& message : *messages) {
                MessageIn read;
                // Reading goes on after a bad message, but note() keeps the first problem, and the
                // caller then drops the whole detail.
                if (auto problem = read_message(message, read)) reader.note(*problem);
                out.messages.push_back(std::move(read));
            }
        }
    }
    return reader.first_problem();
}

std::string with_id(const char* pattern, std::string_view id) {
    // The pattern is a parameter, so fmt cannot check it at compile time; one that asks for more
    // than this single argument throws at run time. Form encoding turns a slash in the id into
    // %2F, which keeps the id within one path segment.
    return fmt::format(fmt::runtime(pattern), form_encode_text(id));
}

}  // namespace

std::string session_path(std::string_view id) {
    return with_id("/api/sessions/{}", id);
}

std::string chat_status_path(std::string_view task_id) {
    return with_id("/api/chat/ask/{}", task_id);
}

std::string chat_stream_path(std::string_view task_id) {
    return with_id("/api/chat/tasks/{}/stream", task_id);
}

std::string chat_cancel_path(std::string_view task_id) {
    return with_id("/api/chat/tasks/{}/cancel", task_id);
}

bool is_running_status(std::string_view status) {
    for (std::string_view running : kRunningStatuses)
        if (status == running) return true;
    return false;
}

ApiResult<std::vector<SessionSummary>> read_session_list(std::string_view path,
                                                         ApiResult<ApiResponse> answer,
                                                         std::size_t most) {
    auto value = json_from_answer(path, std::move(answer), KeptArray{{}, most});
    if (!value) return value.error();
    if (!value->is_array()) return unreadable_answer(path, kNotAList);
    std::vector<SessionSummary> list;
    for (const json& element : *value) {
        SessionSummary summary;
        // One bad session refuses the whole list, including those already read.
        if (auto problem = read_summary(element, summary)) return unreadable_answer(path, *problem);
        list.push_back(std::move(summary));
    }
    return list;
}

ApiResult<SessionDetail> read_session_detail(std::string_view path, ApiResult<ApiResponse> answer) {
    auto object = json_object_from_answer(path, std::move(answer));
    if (!object) return object.error();
    SessionDetail detail;
    if (auto problem = read_detail(*object, detail)) return unreadable_answer(path, *problem);
    return detail;
}

ApiResult<ChatTaskStatus> read_chat_task_status(std::string_view path,
                                                ApiResult<ApiResponse> answer) {
    auto object = json_object_from_answer(path, std::move(answer));
    if (!object) return object.error();
    AnswerFields fields(*object);
    ChatTaskStatus status{fields.text("status"), fields.optional_text("answer"),
                          fields.optional_flag("partial", false)};
    // The fields above are read before any problem is asked for, so `status` must not be used
    // until this check has passed.
    if (fields.problem()) return unreadable_answer(path, *fields.problem());
    return status;
}

ApiRequest chat_get(std::string path, QueryPairs query) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = std::move(path);
    // The query travels apart from the path, so errors that name request.path leave it out.
    request.query = std::move(query);
    request.time_limit = kChatRequestLimit;
    return request;
}

ApiResult<SessionDetail> api_get_session(std::string_view id, const ChatSender& send) {
    const ApiRequest request = chat_get(session_path(id), {{"view", "chat"}});
    return read_session_detail(request.path, send(request));
}

ApiResult<SessionDetail> api_get_session(std::string_view id) {
    return api_get_session(id, api_request);
}

}  // namespace quov
