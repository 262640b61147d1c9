/*
 * Sends requests to the service through libcurl, with the sign-in cookie of the web windows as
 * bearer token. The two public entry points pick the target by region; api_request_to then finds
 * the token, builds the URL, gets the client and calls send, and the first step that fails decides
 * the error. One Client for the process holds the locked libcurl share and the pool of idle
 * handles. During a transfer the callbacks record what happens in a Transfer on send's stack, from
 * which send makes the response or the error.
 */
#include "core/api.h"

#include "base/log.h"
#include "core/curl_library.h"
#include "core/region.h"
#include "core/settings.h"
#include "core/ui_texts.h"

#include <array>
#include <memory>
#include <mutex>

namespace quov {

namespace {

constexpr std::string_view kTarget = "quov_desktop::api";
constexpr long kConnectLimitMs = 10'000;
// Used when a request sets no time limit of its own.
constexpr std::chrono::milliseconds kOverallLimit{120'000};
constexpr std::string_view kTokenCookie = "quov_token";
constexpr std::string_view kApiPrefix = "/api/";
// Tried in this order; the first window with a matching cookie supplies the token.
constexpr std::array<const char*, 2> kSignInWindows = {"main", "web"};
constexpr char kBadHeaderValue[] = "a header value holds a control character";
constexpr char kAnswerTooLarge[] = "the answer is larger than {} MiB";
// Plain http only where the regions point at the fake service on this machine.
#ifdef QUOV_TEST_BUILD
constexpr char kAllowedProtocols[] = "http,https";
#else
constexpr char kAllowedProtocols[] = "https";
#endif

// The one client: a share of DNS and TLS sessions, and idle handles whose open connections the
// next request reuses.
struct Client {
    const CurlLibrary* curl = nullptr;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data. libcurl takes and
    // releases them through lock_share and unlock_share.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex idle_lock;
    // Handles that no request is using, guarded by idle_lock. A handle taken out belongs to that
    // one request until it is returned.
    std::vector<CURL*> idle;
};

// The access kind is ignored: a std::mutex has no shared mode, so readers exclude each other too.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Client*>(user)->share_locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Client*>(user)->share_locks[data].unlock();
}

Client* build_client() {
    auto library = curl_library();
    if (!library) {
        log_error(kTarget, "could not set up the QUOV API client: {}", library.error_text());
        return nullptr;
    }
    const CurlLibrary& curl = **library;
    // libcurl sets its TLS library up for the whole process here; later calls only count.
    if (CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        log_error(kTarget, "could not set up the QUOV API client: {}", curl.easy_strerror(rc));
        return nullptr;
    }
    auto client = std::make_unique<Client>();
    client->curl = &curl;
    client->share = curl.share_init();
    if (!client->share) {
        log_error(kTarget, "could not set up the QUOV API client: {}", "no connection share");
        return nullptr;
    }
    // The lock functions and their user pointer are in place before any kind of data is shared.
    // That pointer is the Client itself, so its address must stay fixed.
    curl.share_setopt(client->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl.share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl.share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
    curl.share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl.share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Never freed: shared_client keeps it until the process ends, and the share goes on pointing
    // to it.
    return client.release();
}

// Built by the first request that gets this far; concurrent first requests wait for that one
// build. A failed build is not tried again.
Client* shared_client() {
    static Client* client = build_client();
    return client;
}

CURL* take_handle(Client& client) {
    {
        std::lock_guard guard(client.idle_lock);
        if (!client.idle.empty()) {
            CURL* handle = client.idle.back();
            client.idle.pop_back();
            // Clears the options of the last request but keeps its open connections. Without it
            // the next request could inherit a method name, or callbacks pointing to a Transfer
            // that is gone.
            client.curl->easy_reset(handle);
            return handle;
        }
    }
    // Outside the lock, so creating a handle holds nobody up. It may be null, which send checks.
    return client.curl->easy_init();
}

// The handle still carries pointers into the finished send's stack, so it may only be used again
// through take_handle, which resets it.
void return_handle(Client& client, CURL* handle) {
    std::lock_guard guard(client.idle_lock);
    client.idle.push_back(handle);
}

// What the callbacks learn during one easy_perform. They run inside that call, on send's thread,
// so the fields need no lock.
struct Transfer {
    const CurlLibrary* curl = nullptr;
    CURL* handle = nullptr;
    // Null for a buffered request; on_body then gathers the answer in `body`.
    const BodyChunkFn* on_chunk = nullptr;
    // Set only when the request has such a function, and on_progress, which calls it unchecked, is
    // installed only then.
    const std::function<bool()>* still_wanted = nullptr;
    std::string body;
    // True once the headers of the final answer are complete; it tells an answered request from
    // one that never got through.
    bool headers_done = false;
    long status = 0;
    // The caller ended the transfer, by on_chunk or still_wanted, so the error libcurl reports for
    // it is no failure.
    bool stopped = false;
    bool too_large = false;
};

// Called for each header line; the blank line closes a block of them. Returning a count other than
// the line's size makes libcurl abort.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return line.size();
    long status = 0;
    transfer.curl->easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return line.size();  // an interim answer; the real one follows
    // Recorded before the abort below, because send then sees an error from libcurl and must judge
    // by the status instead.
    transfer.headers_done = true;
    transfer.status = status;
    // The body of a failed answer is never read: stop here.
    if (status < 200 || status > 299) return 0;
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    if (!transfer.on_chunk) {
        // Tested before appending, so `body` never grows past kLargestServiceAnswer; an answer of
        // exactly that size is still accepted.
        if (transfer.body.size() + chunk.size() > kLargestServiceAnswer) {
            transfer.too_large = true;
            return 0;
        }
        transfer.body.append(chunk);
        return chunk.size();
    }
    // A streamed answer is handed on piece by piece and not kept, so the size limit above does not
    // apply and `body` stays empty.
    if (!(*transfer.on_chunk)(chunk)) {
        transfer.stopped = true;
        return 0;
    }
    return chunk.size();
}

// A result other than 0 makes libcurl abort. It is called while no data arrives too, so a request
// can be given up during a long wait.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if ((*transfer.still_wanted)()) return 0;
    transfer.stopped = true;
    return 1;
}

const char* method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Patch:
            return "PATCH";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

// Owns the header list and frees it on every way out of send. libcurl keeps only the pointer, so
// this must outlive easy_perform; copying is off, since two owners would free the list twice.
struct HeaderList {
    const CurlLibrary& curl;
    curl_slist* list = nullptr;
    explicit HeaderList(const CurlLibrary& library) : curl(library) {}
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl.slist_free_all(list); }
    void add(std::string_view name, std::string_view value) {
        // slist_append copies the text, so the temporary string may go at once. It returns the
        // head of the list, which has to be stored again.
        list = curl.slist_append(list, fmt::format("{}: {}", name, value).c_str());
    }
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Reads "%2e" in either case as a dot before comparing, so ".%2E" is found as "..". Only whole
// segments count: "a..b" and "..." pass.
bool has_dot_segment(std::string_view path) {
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view raw = path.substr(0, slash);
        std::string segment;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size() && lower_ascii(raw.substr(i, 3)) == "%2e") {
                segment += '.';
                i += 2;
            } else {
                segment += raw[i];
            }
        }
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

ApiError send_failed(std::string_view path, std::string_view error) {
    log_warn(kTarget, "QUOV API request to {} failed: {}", path, error);
    return ApiError{ApiErrorKind::Network};
}

ApiResult<ApiResponse> send(Client& client, const std::string& url, const std::string& token,
                            const ApiRequest& request, const BodyChunkFn* on_chunk) {
    // Checked before a handle is taken. A line break in a value would end the header and begin
    // another one.
    if (!is_valid_header_value(token) ||
        (request.idempotency_key && !is_valid_header_value(*request.idempotency_key))) {
        return send_failed(request.path, kBadHeaderValue);
    }
    CURL* handle = take_handle(client);
    if (!handle) return send_failed(request.path, "could not create a request");

    // From here to return_handle there must be no early return, or the handle would be lost to the
    // pool.
    const CurlLibrary& curl = *client.curl;
    HeaderList headers(curl);
    headers.add("Authorization", "Bearer " + token);
    headers.add("Accept-Language", system_language_is_chinese() ? "zh-CN" : "en");
    if (request.json_body) headers.add("Content-Type", "application/json");
    if (request.idempotency_key) headers.add("Idempotency-Key", *request.idempotency_key);
    // A name with nothing after the colon removes libcurl's own header of that name. Otherwise a
    // larger body could first wait for an interim 100 answer.
    headers.list = curl.slist_append(headers.list, "Expect:");

    // Zero or less means the request has no limit of its own. The limit spans the whole transfer,
    // connecting and a streamed body included.
    auto limit = request.time_limit.count() > 0 ? request.time_limit : kOverallLimit;
    Transfer transfer;
    transfer.curl = &curl;
    transfer.handle = handle;
    transfer.on_chunk = on_chunk;
    char error_text[CURL_ERROR_SIZE] = {};
    curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl.easy_setopt(handle, CURLOPT_SHARE, client.share);
    curl.easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // sent exactly as built and checked
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    // A proxy's answer to CONNECT is not the service's answer.
    curl.easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (request.still_wanted) {
        transfer.still_wanted = &request.still_wanted;
        curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        // Progress calls are off by default; without this line on_progress would never run.
        curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.method == HttpMethod::Post) curl.easy_setopt(handle, CURLOPT_POST, 1L);
    // CUSTOMREQUEST replaces only the word in the request line. A PUT or PATCH with a body is sent
    // the way a POST is, under its own name, and a DELETE without one like a GET.
    if (request.method != HttpMethod::Get && request.method != HttpMethod::Post) {
        curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    }
    // A POST without JSON still gets an empty body of length 0; otherwise libcurl would ask its
    // read callback, by default standard input, for one.
    if (request.json_body || request.method == HttpMethod::Post) {
        const std::string& body = request.json_body ? *request.json_body : std::string();
        // The size has to come first: COPYPOSTFIELDS copies that many bytes at once, and without
        // it would stop at the first zero byte. The copy also lets `body` end with this block.
        curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl.easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    // Blocks the calling thread until the transfer ends; all the callbacks run inside this call.
    CURLcode rc = curl.easy_perform(handle);
    std::string error = error_text[0] ? error_text : curl.easy_strerror(rc);
    return_handle(client, handle);

    // Stopped by the caller before an answer came: nothing failed, nothing to log.
    if (!transfer.headers_done && transfer.stopped) return ApiError{ApiErrorKind::Network};
    // The headers are asked before `rc`, since on_header's own abort on a failed answer also
    // leaves an error in `rc`.
    if (!transfer.headers_done) return send_failed(request.path, error);
    if (transfer.status == 401) return ApiError{ApiErrorKind::SignedOut, 401};
    // Redirects are not followed, so a 3xx answer ends here as a Server error too.
    if (transfer.status < 200 || transfer.status > 299) {
        log_warn(kTarget, "QUOV API {} answered {}", request.path, transfer.status);
        return ApiError{ApiErrorKind::Server, static_cast<std::uint16_t>(transfer.status)};
    }
    if (transfer.too_large) {
        log_warn(kTarget, "unreadable answer from {}: {}", request.path,
                 fmt::format(kAnswerTooLarge, kLargestServiceAnswer >> 20));
        return ApiError{ApiErrorKind::Unreadable};
    }
    ApiResponse response{static_cast<std::uint16_t>(transfer.status), std::move(transfer.body), {}};
    // Headers with a 2xx status make it a response even if the body broke off later: what arrived
    // is returned and body_error tells that it is incomplete. A stop by the caller sets no error.
    if (rc != CURLE_OK && !transfer.stopped) response.body_error = error;
    return response;
}

}  // namespace

std::string api_error_code(const ApiError& error) {
    switch (error.kind) {
        case ApiErrorKind::NoRegion:
            return "no_region";
        case ApiErrorKind::SignedOut:
            return "signed_out";
        case ApiErrorKind::Network:
            return "network";
        case ApiErrorKind::Unreadable:
            return "server";
        case ApiErrorKind::Server:
            // Only Server goes on to the second switch, as the other kinds are settled without a
            // status.
            break;
    }
    switch (error.status) {
        case 402:
            return "credits";
        case 404:
            return "not_found";
        case 409:
        case 429:
        case 503:
            return "busy";
        default:
            return "server";
    }
}

std::string api_error_debug(const ApiError& error) {
    switch (error.kind) {
        case ApiErrorKind::NoRegion:
            return "NoRegion";
        case ApiErrorKind::SignedOut:
            return "SignedOut";
        case ApiErrorKind::Network:
            return "Network";
        case ApiErrorKind::Server:
            return fmt::format("Server({})", error.status);
        case ApiErrorKind::Unreadable:
            return "Unreadable";
    }
    return "Unreadable";
}

// Only the cookie's domain is lowered, so `site_domain` must be in lower case already. A cookie
// without a domain or with an empty value never counts.
bool is_sign_in_cookie(const web::Cookie& cookie, std::string_view site_domain) {
    if (cookie.name != kTokenCookie || !cookie.domain || cookie.value.empty()) return false;
    std::string_view domain = *cookie.domain;
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    std::string lowered = lower_ascii(domain);
    return lowered == site_domain || ends_with(lowered, fmt::format(".{}", site_domain));
}

// A window whose cookies cannot be read is logged and passed over, so the other one may still
// supply the token. No result means signed out to api_request_to.
std::optional<std::string> find_sign_in_token(std::string_view site_domain) {
    for (const char* window : kSignInWindows) {
        auto read = web::read_web_cookies(window);
        if (!read) {
            log_warn(kTarget, "could not read the QUOV sign-in: {}", read.error_text());
            continue;
        }
        for (const auto& cookie : read->cookies) {
            if (is_sign_in_cookie(cookie, site_domain)) return cookie.value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> api_request_url(std::string_view service_base_url, std::string_view path,
                                           const QueryPairs& query) {
    if (path.size() < kApiPrefix.size() || path.substr(0, kApiPrefix.size()) != kApiPrefix) {
        return std::nullopt;
    }
    // Our paths are constants with encoded ids, so a dot segment ("..", or "%2E%2E" from an id
    // of dots) can only come from outside and would point at another resource or climb out of
    // "/api/"; such a path is refused rather than resolved.
    if (has_dot_segment(url_rest_path(path))) return std::nullopt;
    // The prefix is tested again on the normalised path, since that is the text that goes into the
    // URL.
    auto normalised = normalise_request_path(path);
    if (!normalised || normalised->compare(0, kApiPrefix.size(), kApiPrefix) != 0)
        return std::nullopt;
    // The path brings its own leading slash. Cutting these also lets a base ending in "/" pass the
    // test for an empty `rest` below.
    while (!service_base_url.empty() && service_base_url.back() == '/')
        service_base_url.remove_suffix(1);
    auto base = split_url(service_base_url);
    // The base must be scheme and host alone; anything behind them would end up in front of
    // "/api/".
    if (!base || !base->host || base->host->empty() || !base->rest.empty()) return std::nullopt;
    std::string url = fmt::format("{}{}", service_base_url, *normalised);
    if (!query.empty()) {
        // The path may carry a query already: "/api/x?a=1" with the pair (b, 2) gives
        // "/api/x?a=1&b=2".
        url += normalised->find('?') == std::string::npos ? '?' : '&';
        url += form_encode(query);
    }
    return url;
}

bool is_valid_header_value(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        // Tab is the one control character let through. Bytes from 0x80 up pass, and so does an
        // empty value.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

ApiResult<ApiResponse> api_request_to(const std::optional<ServiceTarget>& target,
                                      const ApiRequest& request, const BodyChunkFn* on_chunk) {
    if (!target) return ApiError{ApiErrorKind::NoRegion};
    auto token = find_sign_in_token(target->site_domain);
    // Before the path is looked at: a signed-out user hears that first.
    if (!token) return ApiError{ApiErrorKind::SignedOut};
    auto url = api_request_url(target->service_base_url, request.path, request.query);
    // A refused path is reported as Unreadable, which api_error_code turns into "server"; no
    // request is sent.
    if (!url) return ApiError{ApiErrorKind::Unreadable};
    Client* client = shared_client();
    if (!client) return ApiError{ApiErrorKind::Network};
    return send(*client, *url, *token, request, on_chunk);
}

namespace {

// The region is read once per request and serves it throughout.
std::optional<ServiceTarget> chosen_service() {
    auto region = load_settings().region;
    if (!region) return std::nullopt;
    return ServiceTarget{region_site_domain(*region), region_service_base_url(*region)};
}

}  // namespace

ApiResult<ApiResponse> api_request(const ApiRequest& request) {
    return api_request_to(chosen_service(), request, nullptr);
}

// `on_chunk` is called on the calling thread and needs to live only until this returns. When it
// answers false the transfer ends, and the response comes back with an empty body and no
// body_error.
ApiResult<ApiResponse> api_request_streamed(const ApiRequest& request,
                                            const BodyChunkFn& on_chunk) {
    return api_request_to(chosen_service(), request, &on_chunk);
}

}  // namespace quov
