#include "fake_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quov::fake_service {

namespace {

constexpr char kJson[] = "application/json";
constexpr char kHtml[] = "text/html; charset=utf-8";

// The service's fixed answers, by path. Later features add their paths here.
struct Fixture {
    std::string_view path;
    std::string_view body;
};
constexpr Fixture kFixtures[] = {
    {"/api/auth/me", R"({"id":"u-1","email":"ana@example.com","name":"Ana Lima","plan":"team"})"},
    {"/api/credits/balance", R"({"balance":120,"unlimited":false})"},
    {"/api/search/global", R"({"results":[]})"},
};

constexpr std::string_view kStatusFailures[] = {"401", "402", "404", "409",
                                                "429", "500", "502", "503"};

constexpr std::string_view kSignInPage = R"(<!doctype html>
<html><head><title>QUOV sign-in</title></head>
<body><h1 id="state">Signed in</h1></body></html>)";

constexpr std::string_view kFrontPage = R"(<!doctype html>
<html><head><title>QUOV</title></head>
<body><h1>QUOV</h1>
<a id="sign-in" href="/chat">Sign in</a>
<a id="download" href="/files/fake-report.csv" download>Download</a>
</body></html>)";

constexpr std::string_view kDownloadBody = "company,deal\nAcme Bio,licence\n";

}  // namespace

struct FakeService::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex lock;
    std::map<std::string, std::string> failures;  // path -> failure name
    std::map<std::string, std::pair<int, std::string>> answers;
    std::chrono::milliseconds slow_delay{1500};
    std::vector<SeenRequest> seen;
};

namespace {

using State = FakeService::State;

void json_answer(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    if (status == 204 || status == 304) return;  // these answers never carry a body
    res.set_content(std::string(body), kJson);
}

void give_failure(State& state, std::string_view failure, std::string_view usual_body,
                  httplib::Response& res) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard guard(state.lock);
        delay = state.slow_delay;
    }
    if (std::find(std::begin(kStatusFailures), std::end(kStatusFailures), failure) !=
        std::end(kStatusFailures)) {
        json_answer(res, std::stoi(std::string(failure)), R"({"error":"fake failure"})");
    } else if (failure == "slow") {
        std::this_thread::sleep_for(delay);
        json_answer(res, 200, usual_body);
    } else if (failure == "slow-body") {
        auto body = std::make_shared<std::string>(usual_body);
        res.set_content_provider(body->size(), kJson,
                                 [body, delay](size_t offset, size_t, httplib::DataSink& sink) {
                                     size_t half = body->size() / 2;
                                     if (offset == 0) {
                                         sink.write(body->data(), half);
                                     } else {
                                         std::this_thread::sleep_for(delay);
                                         sink.write(body->data() + offset, body->size() - offset);
                                     }
                                     return true;
                                 });
    } else if (failure == "not-json") {
        res.status = 200;
        res.set_content("<html>gateway page</html>", kJson);
    } else if (failure == "empty") {
        res.status = 200;
        res.set_content("", kJson);
    } else if (failure == "dropped") {
        auto body = std::make_shared<std::string>(usual_body);
        res.set_content_provider(body->size() + 1000, kJson,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // closes the connection
                                     sink.write(body->data(), body->size());
                                     return true;
                                 });
    }
}

std::string_view fixture_body(std::string_view path) {
    for (const auto& fixture : kFixtures) {
        if (fixture.path == path) return fixture.body;
    }
    return {};
}

void record(State& state, const httplib::Request& req) {
    SeenRequest seen{req.method, req.path, {}, {}, req.body};
    if (size_t question = req.target.find('?'); question != std::string::npos) {
        seen.query = req.target.substr(question + 1);
    }
    for (const auto& [name, value] : req.headers) {
        std::string lowered = name;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        seen.headers[lowered] = value;
    }
    std::lock_guard guard(state.lock);
    state.seen.push_back(std::move(seen));
}

nlohmann::json seen_as_json(const State& state) {
    std::lock_guard guard(state.lock);
    auto list = nlohmann::json::array();
    for (const auto& seen : state.seen) {
        list.push_back({{"method", seen.method},
                        {"path", seen.path},
                        {"query", seen.query},
                        {"headers", seen.headers},
                        {"body", seen.body}});
    }
    return list;
}

bool control(State& state, const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/fake/fail") {
        std::string path = req.get_param_value("path");
        std::string failure = req.get_param_value("failure");
        const auto& names = failure_names();
        if (std::find(names.begin(), names.end(), failure) == names.end()) {
            json_answer(res, 400, R"({"error":"unknown failure"})");
            return true;
        }
        std::lock_guard guard(state.lock);
        state.failures[path] = failure;
    } else if (req.path == "/fake/reset") {
        std::lock_guard guard(state.lock);
        state.failures.clear();
        state.answers.clear();
        state.seen.clear();
    } else if (req.path == "/fake/requests") {
        json_answer(res, 200, seen_as_json(state).dump());
        return true;
    } else {
        return false;
    }
    json_answer(res, 200, "{}");
    return true;
}

bool site(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/") {
        res.set_content(std::string(kFrontPage), kHtml);
    } else if (req.path == "/chat") {
        res.set_header("Set-Cookie", "quov_token=" + std::string(kFakeToken) + "; Path=/");
        res.set_content(std::string(kSignInPage), kHtml);
    } else if (req.path.rfind("/files/", 0) == 0) {
        std::string name = req.path.substr(7);
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content(std::string(kDownloadBody), "text/csv");
    } else {
        return false;
    }
    return true;
}

void handle(State& state, const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/fake/", 0) == 0 && control(state, req, res)) return;
    record(state, req);
    if (site(req, res)) return;
    if (req.path.rfind("/api/", 0) != 0) {
        res.status = 404;
        return;
    }
    if (req.get_header_value("Authorization") != "Bearer " + std::string(kFakeToken)) {
        json_answer(res, 401, R"({"error":"signed out"})");
        return;
    }
    std::string failure;
    std::optional<std::pair<int, std::string>> answer;
    {
        std::lock_guard guard(state.lock);
        if (auto found = state.failures.find(req.path); found != state.failures.end()) {
            failure = found->second;
        }
        if (auto found = state.answers.find(req.path); found != state.answers.end()) {
            answer = found->second;
        }
    }
    constexpr std::string_view kFailPrefix = "/api/fail/";
    if (failure.empty() && req.path.rfind(kFailPrefix, 0) == 0) {
        failure = req.path.substr(kFailPrefix.size());
    }
    std::string usual = answer ? answer->second : std::string(fixture_body(req.path));
    if (!failure.empty()) {
        give_failure(state, failure, usual.empty() ? R"({"ok":true})" : usual, res);
    } else if (answer) {
        json_answer(res, answer->first, answer->second);
    } else if (!usual.empty()) {
        json_answer(res, 200, usual);
    } else {
        json_answer(res, 404, R"({"error":"not found"})");
    }
}

}  // namespace

const std::vector<std::string_view>& failure_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all(std::begin(kStatusFailures), std::end(kStatusFailures));
        for (std::string_view other : {"slow", "slow-body", "not-json", "empty", "dropped"}) {
            all.push_back(other);
        }
        return all;
    }();
    return names;
}

FakeService::FakeService() : state_(std::make_shared<State>()) {
    auto* state = state_.get();
    auto handler = [state](const httplib::Request& req, httplib::Response& res) {
        handle(*state, req, res);
    };
    state->server.Get(".*", handler);
    state->server.Post(".*", handler);
    state->server.Put(".*", handler);
    state->server.Patch(".*", handler);
    state->server.Delete(".*", handler);
    // Idle kept-alive connections hold a server thread, and stopping waits for them.
    state->server.set_keep_alive_timeout(1);
    state->port = state->server.bind_to_any_port("127.0.0.1");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    while (!state->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeService::port() const {
    return state_->port;
}

std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

bool FakeService::fail(const std::string& path, std::string_view failure) {
    const auto& names = failure_names();
    if (std::find(names.begin(), names.end(), failure) == names.end()) return false;
    std::lock_guard guard(state_->lock);
    state_->failures[path] = std::string(failure);
    return true;
}

void FakeService::answer(const std::string& path, int status, std::string body) {
    std::lock_guard guard(state_->lock);
    state_->answers[path] = {status, std::move(body)};
}

void FakeService::set_slow_delay(std::chrono::milliseconds delay) {
    std::lock_guard guard(state_->lock);
    state_->slow_delay = delay;
}

void FakeService::reset() {
    std::lock_guard guard(state_->lock);
    state_->failures.clear();
    state_->answers.clear();
    state_->seen.clear();
}

std::vector<SeenRequest> FakeService::requests() const {
    std::lock_guard guard(state_->lock);
    return state_->seen;
}

}  // namespace quov::fake_service
