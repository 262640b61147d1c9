// A stand-in for the QUOV service and its web site, on 127.0.0.1, for tests only.
//
// - /api/ paths answer fixtures (the table in fake_service.cpp) once the request carries
//   "Authorization: Bearer <kFakeToken>", else 401.
// - Every failure on demand, by name (kFailures): for one path with `fail`, or at
//   /api/fail/<name> directly.
// - The site: /chat sets the sign-in cookie quov_token; /files/<name> is a download.
// - Control over HTTP for the program under test (another process): POST /fake/fail with the
//   query path=...&failure=..., POST /fake/reset, GET /fake/requests (what was asked, as JSON).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quov::fake_service {

inline constexpr std::string_view kFakeToken = "fake-token-7f3a";

// The failures a path can be told to give: "401", "402", "404", "409", "429", "500", "502",
// "503" (that status, a small JSON body), "slow" (the usual answer after the slow delay),
// "slow-body" (status and half the body at once, the rest after the slow delay), "not-json"
// (200 with a body that is no JSON), "empty" (200 without a body), "dropped" (200, the
// connection closed in the middle of the body).
const std::vector<std::string_view>& failure_names();

struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;                           // as sent, without "?"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

class FakeService {
public:
    FakeService();  // listens on a free port of 127.0.0.1 at once
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const;
    std::string base_url() const;  // http://127.0.0.1:<port>

    // Answers `path` (any method) with the named failure from now on; false for an unknown name.
    bool fail(const std::string& path, std::string_view failure);
    // Answers `path` with this status and JSON body instead of the fixture.
    void answer(const std::string& path, int status, std::string body);
    void set_slow_delay(std::chrono::milliseconds delay);
    void reset();  // failures, answers and the record of requests

    std::vector<SeenRequest> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quov::fake_service
