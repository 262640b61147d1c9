#include "core/api_calls.h"

#include "base/strict_json.h"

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

}  // namespace

ApiError unreadable_answer(std::string_view path, std::string_view error) {
    log_warn(kTarget, "unreadable answer from {}: {}", path, error);
    return ApiError{ApiErrorKind::Unreadable};
}

ApiResult<nlohmann::json> json_from_answer(std::string_view path, ApiResult<ApiResponse> answer,
                                           bool strict) {
    if (!answer) return answer.error();
    if (answer->body_error) return unreadable_answer(path, *answer->body_error);
    try {
        if (strict) {
            nlohmann::json parsed;
            if (!parse_without_duplicate_keys(answer->body, parsed))
                return unreadable_answer(path, "not JSON, or a key given twice");
            return parsed;
        }
        return nlohmann::json::parse(answer->body);
    } catch (const nlohmann::json::exception& error) {
        return unreadable_answer(path, error.what());
    }
}

ApiResult<std::string> bytes_from_answer(std::string_view path, ApiResult<ApiResponse> answer) {
    if (!answer) return answer.error();
    if (answer->body_error) {
        log_warn(kTarget, "download from {} broke off: {}", path, *answer->body_error);
        return ApiError{ApiErrorKind::Network};
    }
    return std::move(answer->body);
}

ApiResult<nlohmann::json> api_get_json(const std::string& path, const QueryPairs& query) {
    return json_from_answer(path, api_request(plain_get(path, query, kJsonReadLimit)));
}

ApiResult<nlohmann::json> api_get_strict_json(const std::string& path, const QueryPairs& query) {
    return json_from_answer(path, api_request(plain_get(path, query, kJsonReadLimit)), true);
}

ApiResult<std::string> api_get_bytes(const std::string& path, const QueryPairs& query) {
    return bytes_from_answer(path, api_request(plain_get(path, query, kDownloadLimit)));
}

}  // namespace quov
