/*
 * Turns service answers into JSON values or raw bytes, and failed or broken-off answers into an
 * ApiError. The getters build a GET with plain_get, send it through api_request or
 * api_request_streamed and then judge the result. Apart from the order-keeping read, that judging
 * sits in json_from_answer and bytes_from_answer, which take an answer already received; an error
 * from the request itself passes through unchanged. AnswerFields reads single fields out of a
 * decoded object and goes on after a bad one, so a caller can read all it needs and look at
 * problem() once at the end.
 */
#include "core/api_calls.h"

#include "base/strict_json.h"

#include <optional>
#include <vector>

namespace quov {

namespace {

constexpr std::string_view kTarget = "quov_desktop::api";

ApiRequest plain_get(const std::string& path, const QueryPairs& query,
                     std::chrono::milliseconds limit) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = path;
    request.query = query;
    request.time_limit = limit;
    return request;
}

constexpr char kNotAnObject[] = "the answer is not a JSON object";
constexpr char kMissingField[] = "missing field `{}`";
// Filled with the key, the type found and the type wanted: a number under "id" gives "invalid type
// for `id`: number, expected a string".
constexpr char kWrongType[] = "invalid type for `{}`: {}, expected {}";

}  // namespace

ApiError unreadable_answer(std::string_view path, std::string_view error) {
    log_warn(kTarget, "unreadable answer from {}: {}", path, error);
    return ApiError{ApiErrorKind::Unreadable};
}

ApiResult<nlohmann::json> json_from_answer(std::string_view path, ApiResult<ApiResponse> answer,
                                           const std::optional<KeptArray>& kept) {
    if (!answer) return answer.error();
    // Has to come before parsing, because a cut-off body can still be valid JSON: 123 broken off
    // after two digits would read as 12.
    if (answer->body_error) return unreadable_answer(path, *answer->body_error);
    auto value = parse_json_strictly(answer->body, kept);
    if (!value) return unreadable_answer(path, value.error_text());
    return std::move(value.value());
}

ApiResult<nlohmann::json> json_object_from_answer(std::string_view path,
                                                  ApiResult<ApiResponse> answer) {
    auto value = json_from_answer(path, std::move(answer));
    // A decoding failure was already logged by json_from_answer, so the error is handed on without
    // a second log line.
    if (!value) return value.error();
    if (!value->is_object()) return unreadable_answer(path, kNotAnObject);
    return std::move(value.value());
}

void AnswerFields::note(std::string problem) {
    // Later problems are dropped, so the one reported is the first in the order the caller reads
    // the fields.
    if (!problem_) problem_ = std::move(problem);
}

// The pointer leads into the object given to the constructor, which is held by reference and must
// outlive this reader. Null means the key is absent; a key holding a JSON null still yields a
// pointer.
const nlohmann::json* AnswerFields::find(const char* key, bool required) {
    auto found = object_.find(key);
    if (found != object_.end()) return &*found;
    if (required) note(fmt::format(kMissingField, key));
    return nullptr;
}

// An empty string comes back for a real "" as well as for a missing or mistyped field; only
// problem() tells them apart.
std::string AnswerFields::text(const char* key) {
    const nlohmann::json* value = find(key, true);
    if (!value) return {};
    if (!value->is_string()) {
        note(fmt::format(kWrongType, key, value->type_name(), "a string"));
        return {};
    }
    return value->get<std::string>();
}

std::optional<std::string> AnswerFields::optional_text(const char* key) {
    const nlohmann::json* value = find(key, false);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        note(fmt::format(kWrongType, key, value->type_name(), "a string or null"));
        return std::nullopt;
    }
    return value->get<std::string>();
}

bool AnswerFields::flag(const char* key) {
    const nlohmann::json* value = find(key, true);
    if (!value) return false;
    if (!value->is_boolean()) {
        note(fmt::format(kWrongType, key, value->type_name(), "a boolean"));
        return false;
    }
    return value->get<bool>();
}

bool AnswerFields::optional_flag(const char* key, bool absent) {
    // Only a missing key takes the fallback. A null counts as present, so flag notes it as a wrong
    // type and answers false.
    if (!object_.contains(key)) return absent;
    return flag(key);
}

ApiResult<std::string> bytes_from_answer(std::string_view path, ApiResult<ApiResponse> answer) {
    if (!answer) return answer.error();
    if (answer->body_error) {
        log_warn(kTarget, "download from {} broke off: {}", path, *answer->body_error);
        return ApiError{ApiErrorKind::Network};
    }
    return std::move(answer->body);
}

ApiResult<nlohmann::json> api_get_json(const std::string& path, const QueryPairs& query,
                                       const std::optional<KeptArray>& kept) {
    return json_from_answer(path, api_request(plain_get(path, query, kJsonReadLimit)), kept);
}

ApiResult<nlohmann::ordered_json> api_get_json_to_pass_on(const std::string& path,
                                                          const QueryPairs& query) {
    auto answer = api_request(plain_get(path, query, kJsonReadLimit));
    if (!answer) return answer.error();
    // These checks are made here because json_from_answer yields a plain nlohmann::json, which
    // sorts its keys and would lose the order.
    if (answer->body_error) return unreadable_answer(path, *answer->body_error);
    auto value = parse_json_in_order(answer->body);
    if (!value) return unreadable_answer(path, value.error_text());
    return std::move(value.value());
}

ApiResult<std::string> api_get_bytes(const std::string& path, const QueryPairs& query) {
    std::string body;
    bool too_large = false;
    auto answer =
        api_request_streamed(plain_get(path, query, kDownloadLimit), [&](std::string_view chunk) {
            // Tested before appending, so the buffer never passes the limit: exactly 256 MiB is
            // accepted, one byte more ends the read.
            if (body.size() + chunk.size() > kDownloadSizeLimit) {
                too_large = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    if (answer) {
        answer->body = std::move(body);
        // A read stopped by the callback leaves body_error empty, so without this the truncated
        // body would be returned as a whole file.
        if (too_large && !answer->body_error) answer->body_error = std::string(kDownloadTooLarge);
    }
    return bytes_from_answer(path, std::move(answer));
}

}  // namespace quov
