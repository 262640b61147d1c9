// The service client: every request to the chosen region's service goes through `api_request`,
// which adds the sign-in token from the web views' cookies and the program's headers, sends it on
// the one shared HTTP client and turns every failure into an `ApiError`.
//
// Requests block the calling thread (network and the cookie read on the main thread), so they run
// on the blocking pool and never on the main thread.
#pragma once

#include "base/result.h"
#include "base/url.h"
#include "platform/cookies.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quov {

enum class HttpMethod { Get, Post, Put, Patch, Delete };

struct ApiRequest {
    HttpMethod method = HttpMethod::Get;
    std::string path;  // must begin with "/api/"
    QueryPairs query;
    std::optional<std::string> json_body;  // JSON text
    std::optional<std::string> idempotency_key;
    std::chrono::milliseconds time_limit{30'000};
    // Asked about once a second while the answer is awaited, also while nothing arrives; false
    // stops the transfer as a streamed body's own stop does. A silent stream nobody follows any
    // more gives its thread back this way.
    std::function<bool()> still_wanted;
};

enum class ApiErrorKind { NoRegion, SignedOut, Network, Server, Unreadable };

// The largest answer `api_request` reads whole. The largest real answers are a conversation with
// its messages and a report task list, well under a megabyte each; a body past this is broken off
// while it arrives and the answer is `Unreadable`, so a runaway answer costs neither minutes of
// parsing nor hundreds of megabytes. Streamed bodies are bounded by their own readers.
inline constexpr std::size_t kLargestServiceAnswer = std::size_t{8} << 20;

struct ApiError {
    ApiErrorKind kind = ApiErrorKind::Network;
    // Server's; and 401 for a SignedOut the service answered (0: no sign-in here to send).
    std::uint16_t status = 0;
};

// The code a command rejects with: no_region, signed_out, network, credits, not_found, busy,
// server.
std::string api_error_code(const ApiError& error);
// For log lines: NoRegion, SignedOut, Network, Server(503), Unreadable.
std::string api_error_debug(const ApiError& error);

template <typename T>
using ApiResult = Result<T, ApiError>;

// A 2xx answer. The body was read as far as it came: `body_error` holds the client's error text
// when it broke off (connection lost, time limit passed while it arrived).
struct ApiResponse {
    std::uint16_t status = 200;
    std::string body;
    std::optional<std::string> body_error;
};

// Receives the body of a 2xx answer piece by piece; answering false stops the read (that is no
// error: body_error stays empty).
using BodyChunkFn = std::function<bool(std::string_view chunk)>;

// One request to the service of the region in the settings, the whole body read (at most
// kLargestServiceAnswer bytes).
ApiResult<ApiResponse> api_request(const ApiRequest& request);
// The same, the body handed to `on_chunk` as it arrives instead of kept (server-sent events).
ApiResult<ApiResponse> api_request_streamed(const ApiRequest& request, const BodyChunkFn& on_chunk);

// Where a request goes: the chosen region's site domain (for the cookie) and service base URL.
struct ServiceTarget {
    std::string site_domain;
    std::string service_base_url;
};

// The same request to an explicit target (none: no region chosen). `api_request` is this with
// the settings' region.
ApiResult<ApiResponse> api_request_to(const std::optional<ServiceTarget>& target,
                                      const ApiRequest& request, const BodyChunkFn* on_chunk);

// Whether a cookie carries the sign-in for the site domain: named "quov_token", with a domain
// that (leading dots removed, lower-cased) is the site domain or a host under it, and a value.
bool is_sign_in_cookie(const web::Cookie& cookie, std::string_view site_domain);

// The sign-in token from the windows main and web, in that order; a window whose cookies cannot
// be read is logged and passed over.
std::optional<std::string> find_sign_in_token(std::string_view site_domain);

// The request URL for the service base URL, or nothing when the path is not under "/api/" or no
// URL can be made of it. Query pairs are appended form-encoded.
std::optional<std::string> api_request_url(std::string_view service_base_url, std::string_view path,
                                           const QueryPairs& query);

// Whether a text may be sent as a header value: no control characters but the tab.
bool is_valid_header_value(std::string_view value);

}  // namespace quov
