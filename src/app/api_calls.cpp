/*
 * Sends GET requests and turns each outcome into parsed JSON or raw bytes. Both getters build the
 * request with plain_get, each with its own time limit, and pass the result of api_request to a
 * converter. A failed request keeps its own error through the converter, while a body that broke
 * off or does not parse is logged with its path and becomes a new one.
 */
#include "app/api_calls.h"

#include <optional>
#include <set>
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

constexpr char kDuplicateKey[] = "duplicate key `{}`";

}  // namespace

// Objects may not repeat a key: {"a":1,"a":2} fails with "duplicate key `a`", while {"a":{"a":1}}
// passes, since each open object has its own set of keys.
Result<nlohmann::json> parse_json_strictly(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    auto watch = [&](int, Event event, nlohmann::json& parsed) {
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Only the first repeat is kept, and parsing goes on, so a syntax error further on is
            // reported instead of the duplicate.
            if (!open_objects.back().insert(key).second && !repeated) repeated = key;
        }
        // False would make the parser drop the value from the result.
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text, watch);
        if (repeated) return fail(fmt::format(kDuplicateKey, *repeated));
        return value;
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

ApiError unreadable_answer(std::string_view path, std::string_view error) {
    log_warn(kTarget, "unreadable answer from {}: {}", path, error);
    return ApiError{ApiErrorKind::Unreadable};
}

ApiResult<nlohmann::json> json_from_answer(std::string_view path, ApiResult<ApiResponse> answer) {
    if (!answer) return answer.error();
    if (answer->body_error) return unreadable_answer(path, *answer->body_error);
    auto value = parse_json_strictly(answer->body);
    if (!value) return unreadable_answer(path, value.error_text());
    return std::move(value.value());
}

ApiResult<std::string> bytes_from_answer(std::string_view path, ApiResult<ApiResponse> answer) {
    if (!answer) return answer.error();
    // A cut-off download counts as a network failure, where json_from_answer calls the same
    // condition unreadable.
    if (answer->body_error) {
        log_warn(kTarget, "download from {} broke off: {}", path, *answer->body_error);
        return ApiError{ApiErrorKind::Network};
    }
    return std::move(answer->body);
}

ApiResult<nlohmann::json> api_get_json(const std::string& path, const QueryPairs& query) {
    return json_from_answer(path, api_request(plain_get(path, query, kJsonReadLimit)));
}

ApiResult<std::string> api_get_bytes(const std::string& path, const QueryPairs& query) {
    return bytes_from_answer(path, api_request(plain_get(path, query, kDownloadLimit)));
}

}  // namespace quov
