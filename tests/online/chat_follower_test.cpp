/*
 * Drives follow_chat_task through scripted services on a virtual clock, and checks which events
 * are delivered, which requests are made and when. Scripted notes a request, then plays a
 * connection or hands out a status, and keeps the delivered events as JSON text. A follow reads
 * the stream first, reconnecting or pausing as needed; unless the stream settles the outcome, it
 * then polls the status and may read the saved conversation. The last three tests run two follows
 * at once: the later one silences an earlier one that is still on its stream.
 */
#include "online/chat_follower.h"

#include "support/virtual_time.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace quov {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// One connection of a scripted stream: an opening error, or chunks and how the body ended.
struct Connection {
    std::optional<ApiError> error;
    std::vector<std::string> chunks;
    // Empty for a body that ends normally, which still counts as a break when no done event came.
    std::optional<std::string> body_error;
};

ApiResult<ApiResponse> json_answer(std::string body) {
    return ApiResponse{200, std::move(body), std::nullopt};
}

// One server-sent event: the blank line at the end completes it, so the same text without it is an
// unfinished event.
std::string frame(std::string_view json) {
    return "data: " + std::string(json) + "\n\n";
}

// A service of scripted answers that notes when (in virtual time) each request came.
class Scripted {
public:
    explicit Scripted(JumpClock& clock) : clock_(clock) {}

    // Past the end of connections or statuses the last entry is used again, so one entry can serve
    // any number of requests.
    std::vector<Connection> connections{{std::nullopt, {frame(R"({"seq":1,"type":"done"})")}, {}}};
    std::vector<ApiResult<ApiResponse>> statuses{
        json_answer(R"({"status":"completed","answer":"Plain **answer**"})")};
    ApiResult<ApiResponse> session = ApiError{ApiErrorKind::Server, 500};
    // Called before a connection's chunks; a test may block or start another follow there.
    std::function<void(std::size_t connection)> before_chunks;
    // Connections that go on after their chunks: each second one ":" (or the chunk the map gives
    // for that second), for as long as the follow still wants the stream.
    std::map<std::size_t, std::map<int, std::string>> trickles;

    struct Noted {
        std::string path;
        std::string since;
        Clock::time_point at;
    };
    std::vector<Noted> streams, requests;
    std::vector<std::string> events;

    // The callbacks keep a pointer to this object, so it has to outlive the follow that uses them.
    FollowServices services() {
        FollowServices s;
        s.open_stream = [this](const ApiRequest& request, const BodyChunkFn& on_chunk) {
            // Noted before anything can block, so stream_count() tells a test that the follow is
            // now inside its connection.
            std::size_t n = note(streams, request);
            const Connection& c = connections[std::min(n, connections.size() - 1)];
            if (c.error) return ApiResult<ApiResponse>(*c.error);
            if (before_chunks) before_chunks(n);
            ApiResponse response{200, {}, c.body_error};
            // before_chunks may have let a newer follow take over; then no chunk is handed out and
            // the body just ends.
            if (request.still_wanted && !request.still_wanted()) return ApiResult<ApiResponse>(response);
            for (const auto& chunk : c.chunks) {
                // When the reader returns false it wants no more, and the connection closes
                // without an error.
                if (!on_chunk(chunk)) return ApiResult<ApiResponse>(ApiResponse{200, {}, {}});
            }
            auto trickle = trickles.find(n);
            // Not entered for a connection without a trickle. The limit of 1000 ends the loop even
            // if the follow goes on wanting the stream.
            for (int second = 1; trickle != trickles.end() && second < 1000; ++second) {
                clock_.sleep_until(clock_.now() + 1s);
                auto at = trickle->second.find(second);
                // A lone ":" without a line end is data on the wire but completes no event.
                if (!on_chunk(at == trickle->second.end() ? ":" : at->second)) break;
                if (!request.still_wanted())
                    return ApiResult<ApiResponse>(ApiResponse{200, {}, {}});
            }
            return ApiResult<ApiResponse>(response);
        };
        s.request = [this](const ApiRequest& request) -> ApiResult<ApiResponse> {
            note(requests, request);
            if (request.path.rfind("/api/sessions/", 0) == 0) return session;
            std::size_t polls = 0;
            // The current request is already in the list, so polls is at least 1 for a status
            // request and the first one gets statuses[0]. Reads of a session do not count.
            for (const auto& r : requests) polls += r.path.rfind("/api/chat/ask/", 0) == 0;
            return statuses[std::min(polls - 1, statuses.size() - 1)];
        };
        s.deliver = [this](const ChatEvent& event) {
            std::lock_guard guard(lock_);
            // Kept as text, so the tests also hold the events to the order of their members.
            events.push_back(chat_event_json(event).dump());
        };
        return s;
    }

    std::size_t stream_count() {
        std::lock_guard guard(lock_);
        return streams.size();
    }

    std::vector<std::string> events_seen() {
        std::lock_guard guard(lock_);
        return events;
    }

private:
    std::size_t note(std::vector<Noted>& list, const ApiRequest& request) {
        std::string since;
        for (const auto& [key, value] : request.query)
            if (key == "since") since = value;
        std::lock_guard guard(lock_);
        list.push_back({request.path, since, clock_.now()});
        return list.size() - 1;
    }

    JumpClock& clock_;
    // Guards the three lists, since the follows and the test can be on different threads.
    std::mutex lock_;
};

class Follower : public ::testing::Test {
protected:
    void follow(std::optional<std::string> conversation = std::nullopt) {
        follow_chat_task("task 1/é", conversation, script_.services());
    }
    std::vector<std::string> events() { return script_.events_seen(); }
    // Works because the virtual clock starts at its epoch: a request made without any wait is at 0
    // s.
    Clock::duration since_start(Clock::time_point at) { return at - Clock::time_point{}; }

    // Declared before script_, which takes its clock: members are constructed in this order and
    // destroyed in reverse.
    VirtualTime time_;
    Scripted script_{time_.clock()};
};

constexpr char kReconnecting[] = R"({"kind":"reconnecting"})";
constexpr char kFinalPlain[] =
    R"({"kind":"final","html":"<p>Plain <strong>answer</strong></p>\n","partial":false})";

// Two events in one chunk are both handled, and the first poll comes at 0 s, with no wait after
// done. The id is encoded the same way in both paths.
TEST_F(Follower, StreamsTextThenPollsTheFinalAnswer) {
    script_.connections = {{std::nullopt,
                            {frame(R"({"seq":1,"type":"chunk","content":"Hi"})") +
                                 frame(R"({"seq":2,"type":"tool_call","name":"web_search"})"),
                             frame(R"({"seq":3,"type":"done"})")},
                            {}}};
    follow();
    EXPECT_EQ(events(),
              (std::vector<std::string>{R"({"kind":"text","content":"Hi"})",
                                        R"({"kind":"step","label":"Web search"})", kFinalPlain}));
    ASSERT_EQ(script_.streams.size(), 1u);
    EXPECT_EQ(script_.streams[0].path, "/api/chat/tasks/task+1%2F%C3%A9/stream");
    EXPECT_EQ(script_.streams[0].since, "0");
    ASSERT_EQ(script_.requests.size(), 1u);
    EXPECT_EQ(script_.requests[0].path, "/api/chat/ask/task+1%2F%C3%A9");
    EXPECT_EQ(since_start(script_.requests[0].at), 0s);
}

// Five forms of break: an error in the body, no network, a 503, an event without its blank line,
// and an empty body, which is used twice. Each costs 2 s, so connections open at 0, 2 and so on up
// to 10 s, and polling starts at 12 s.
TEST_F(Follower, SixBreaksGiveSixReconnectingTwelveSecondsThenPolling) {
    script_.connections = {
        {std::nullopt, {frame(R"({"seq":5,"type":"mystery"})")}, "connection reset"},
        {ApiError{ApiErrorKind::Network}, {}, {}},
        {ApiError{ApiErrorKind::Server, 503}, {}, {}},
        {std::nullopt, {"data: {\"seq\":6,\"type\":\"chunk\",\"content\":\"x\"}"}, {}},
        {std::nullopt, {}, {}},
    };
    follow();
    std::vector<std::string> expected(6, kReconnecting);
    expected.push_back(kFinalPlain);
    EXPECT_EQ(events(), expected);
    ASSERT_EQ(script_.streams.size(), 6u);
    // since comes from a frame of an unknown type; an unfinished event moves nothing.
    const char* since[] = {"0", "5", "5", "5", "5", "5"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(script_.streams[i].since, since[i]) << i;
        EXPECT_EQ(since_start(script_.streams[i].at), std::chrono::seconds(2 * i)) << i;
    }
    EXPECT_EQ(since_start(script_.requests.front().at), 12s);
}

TEST_F(Follower, AStreamThatOnlyTricklesIsDroppedAfter90QuietSeconds) {
    // One ":" a second; at second 60 a comment event is completed, which counts as life.
    script_.connections = {
        {std::nullopt, {frame(R"({"seq":1,"type":"chunk","content":"Hi"})")}, {}},
        {std::nullopt, {frame(R"({"seq":2,"type":"done"})")}, {}}};
    // The line end closes the run of ":" sent so far. Those from second 61 on complete nothing, so
    // the connection is given up at 150 s and the next opens at 152 s.
    script_.trickles[0][60] = "\n\n";
    follow();
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"kind":"text","content":"Hi"})",
                                                  kReconnecting, kFinalPlain}));
    ASSERT_EQ(script_.streams.size(), 2u);
    // Quiet from second 60 for 90 s, then the 2 s wait of a broken connection.
    EXPECT_EQ(since_start(script_.streams[1].at), 60s + kChatStreamQuietLimit + kChatReconnectWait);
    EXPECT_EQ(script_.streams[1].since, "1");
}

TEST_F(Follower, AnAnswerPastItsCapIsCutAndSaidOnce) {
    // One character short of the cap, so of the next content "bc" the b still fits and the c is
    // lost, and the d after it raises no second "cut".
    const std::string almost(kLargestChatAnswer - 1, 'a');
    auto chunk = [](const std::string& content) {
        return frame(nlohmann::json{{"type", "chunk"}, {"content", content}}.dump());
    };
    script_.connections = {
        {std::nullopt, {chunk(almost), chunk("bc") + chunk("d"), frame(R"({"type":"done"})")}, {}}};
    script_.statuses = {json_answer(
        nlohmann::json{{"status", "completed"}, {"answer", almost + "**bold**"}}.dump())};
    follow();
    std::vector<std::string> kinds, contents;
    for (const auto& text : events()) {
        auto event = nlohmann::json::parse(text);
        kinds.push_back(event["kind"]);
        if (event.contains("content")) contents.push_back(event["content"]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"text", "text", "cut", "final"}));
    ASSERT_EQ(contents.size(), 2u);
    // Compared with == inside EXPECT_TRUE, so a failure does not print two very long strings.
    EXPECT_TRUE(contents[0] == almost);
    EXPECT_EQ(contents[1], "b");
    // The finished answer is cut the same way before it is rendered, and not said again.
    auto final_event = nlohmann::json::parse(events().back());
    const std::string html = final_event["html"];
    EXPECT_EQ(html.find("bold"), std::string::npos);
    // The cap leaves one * of "**bold**"; a lone star is no markup and stays visible in the HTML.
    EXPECT_NE(html.find("*"), std::string::npos);
}

TEST_F(Follower, PausesWaitWithoutReconnecting) {
    struct Case {
        // JSON text put into the event as it stands. 120 is capped at 30 s, while a string, a
        // negative number or a fraction falls back to 5 s; 0 is valid and means no wait.
        const char* retry;
        std::chrono::seconds wait;
    } cases[] = {{"120", 30s}, {"\"10\"", 5s}, {"-1", 5s}, {"2.5", 5s}, {"0", 0s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry);
        VirtualTime time;
        Scripted script(time.clock());
        script.connections = {
            {std::nullopt,
             {frame(std::string(R"({"type":"transport_pause","retry_after_seconds":)") + c.retry +
                    "}") +
              frame(R"({"type":"chunk","content":"not sent"})")},
             {}},
            {std::nullopt, {frame(R"({"type":"done"})")}, {}},
        };
        follow_chat_task("t", std::nullopt, script.services());
        // A pause sends the page nothing, and the chunk that came after it in the same read is
        // dropped.
        EXPECT_EQ(script.events_seen(), std::vector<std::string>{kFinalPlain});
        ASSERT_EQ(script.streams.size(), 2u);
        EXPECT_EQ(script.streams[1].at - script.streams[0].at, c.wait);
    }
}

// The one scripted connection repeats. After each of the first 60 pauses the stream is opened
// again; the 61st is waited out too, so 61 waits of 1 s put the first poll at 61 s.
TEST_F(Follower, The61stPauseIsWaitedOutThenPolling) {
    script_.connections = {
        {std::nullopt, {frame(R"({"type":"transport_pause","retry_after_seconds":1})")}, {}}};
    follow();
    EXPECT_EQ(events(), std::vector<std::string>{kFinalPlain});
    EXPECT_EQ(script_.streams.size(), 61u);
    EXPECT_EQ(since_start(script_.requests.front().at), 61s);
}

// The chunk behind done is not delivered even though it came in the same read.
TEST_F(Follower, DoneEndsTheChunkAndPollsAtOnce) {
    script_.connections = {{std::nullopt,
                            {frame(R"({"seq":1,"type":"done"})") +
                             frame(R"({"seq":2,"type":"chunk","content":"late"})")},
                            {}}};
    follow();
    EXPECT_EQ(events(), std::vector<std::string>{kFinalPlain});
    EXPECT_EQ(time_.clock().sleeps(), 0u);
}

// Neither outcome leaves an answer to fetch, and being signed out is not retried as a break would
// be.
TEST_F(Follower, EndsWithoutPollingOnCancelledAndOnSignedOut) {
    script_.connections = {{std::nullopt, {frame(R"({"type":"cancelled"})")}, {}}};
    follow();
    EXPECT_EQ(events(), std::vector<std::string>{R"({"kind":"stopped"})"});
    EXPECT_TRUE(script_.requests.empty());

    VirtualTime time;
    Scripted signed_out(time.clock());
    signed_out.connections = {{ApiError{ApiErrorKind::SignedOut}, {}, {}}};
    follow_chat_task("t", std::nullopt, signed_out.services());
    EXPECT_EQ(signed_out.events_seen(),
              std::vector<std::string>{R"({"kind":"failed","code":"signed_out"})"});
    EXPECT_TRUE(signed_out.requests.empty());
}

// In these rows only "running" and a network error keep the polling going, and neither sends an
// event. Polls come every 3 s from 0 to 900 s, which makes the 301 of the last row.
TEST_F(Follower, StatusOutcomes) {
    const ApiResult<ApiResponse> running = json_answer(R"({"status":"running"})");
    const ApiResult<ApiResponse> network = ApiError{ApiErrorKind::Network};
    struct Case {
        const char* name;
        std::vector<ApiResult<ApiResponse>> statuses;
        std::string last_event;
        std::size_t polls;
    } cases[] = {
        {"running, network, then completed",
         {running, network, json_answer(R"({"status":"completed","answer":"A","partial":true})")},
         R"({"kind":"final","html":"<p>A</p>\n","partial":true})",
         3},
        {"queued ends at once",
         {json_answer(R"({"status":"queued"})")},
         R"({"kind":"failed","code":"failed"})",
         1},
        {"Running in another case ends",
         {json_answer(R"({"status":"Running"})")},
         R"({"kind":"failed","code":"failed"})",
         1},
        {"needs_input",
         {json_answer(R"({"status":"needs_input"})")},
         R"({"kind":"needs_input"})",
         1},
        {"finished_without_text",
         {json_answer(R"({"status":"finished_without_text"})")},
         R"({"kind":"final","html":"","partial":false})",
         1},
        {"unreadable",
         {json_answer(R"({"answer":"no status"})")},
         R"({"kind":"failed","code":"server"})",
         1},
        {"a key twice",
         {json_answer(R"({"status":"completed","status":"running"})")},
         R"({"kind":"failed","code":"server"})",
         1},
        {"402", {ApiError{ApiErrorKind::Server, 402}}, R"({"kind":"failed","code":"credits"})", 1},
        {"900 s running", {running}, R"({"kind":"failed","code":"timeout"})", 301},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime time;
        Scripted script(time.clock());
        script.statuses = c.statuses;
        follow_chat_task("t", std::nullopt, script.services());
        auto seen = script.events_seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.back(), c.last_event);
        EXPECT_EQ(script.requests.size(), c.polls);
        for (std::size_t i = 1; i < script.requests.size(); ++i)
            EXPECT_EQ(script.requests[i].at - script.requests[i - 1].at, 3s);
    }
}

// A saved answer names its task in task_lifecycle, which is how the follow tells its own message
// from those of other tasks.
std::string assistant(std::string_view task, std::string_view content) {
    return nlohmann::json{{"id", "m"},
                          {"role", "assistant"},
                          {"content", content},
                          {"task_lifecycle", {{"task_id", task}, {"status", "completed"}}}}
        .dump();
}

// The latest message of the followed task counts. If that one is blank the status answer is used,
// not the older text. A blank conversation id means there is none to read.
TEST_F(Follower, SavedAnswers) {
    const std::string older = assistant("task 1/é", "Older text");
    struct Case {
        const char* name;
        std::optional<std::string> conversation;
        ApiResult<ApiResponse> session;
        std::string html;
        std::size_t session_reads;
    } cases[] = {
        {"the saved copy wins", "c-1",
         json_answer(R"({"id":"c-1","messages":[)" + older + "," +
                     assistant("task 1/é", "Saved *copy*") + "," + assistant("other", "No") + "]}"),
         "<p>Saved <em>copy</em></p>\n", 1},
        {"a blank latest message falls back to the status answer", "c-1",
         json_answer(R"({"id":"c-1","messages":[)" + older + "," + assistant("task 1/é", "  \n") +
                     "]}"),
         "<p>Plain <strong>answer</strong></p>\n", 1},
        {"an unreadable conversation falls back", "c-1", json_answer(R"({"messages":[]})"),
         "<p>Plain <strong>answer</strong></p>\n", 1},
        {"no conversation, no request", "  ", json_answer("{}"),
         "<p>Plain <strong>answer</strong></p>\n", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime time;
        Scripted script(time.clock());
        script.session = c.session;
        follow_chat_task("task 1/é", c.conversation, script.services());
        auto seen = script.events_seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(seen[0])["html"], c.html);
        std::size_t reads = 0;
        for (const auto& r : script.requests) reads += r.path == "/api/sessions/c-1";
        EXPECT_EQ(reads, c.session_reads);
    }
}

// Three steps fix the order: the older follow is inside its connection, the newer has opened its
// own, and then the older is let go on and finds itself unwanted.
TEST_F(Follower, ANewerFollowEndsAStreamingOneSilently) {
    std::promise<void> newer_started;
    auto started = newer_started.get_future().share();
    script_.connections = {{std::nullopt, {frame(R"({"type":"chunk","content":"old"})")}, {}}};
    script_.before_chunks = [started](std::size_t) { started.wait(); };
    std::thread older([&] { follow(); });

    while (script_.stream_count() == 0) std::this_thread::sleep_for(1ms);
    Scripted newer(time_.clock());
    std::thread newest([&] { follow_chat_task("t2", std::nullopt, newer.services()); });
    while (newer.stream_count() == 0) std::this_thread::sleep_for(1ms);
    newer_started.set_value();
    older.join();
    newest.join();
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(script_.requests.empty());
    EXPECT_EQ(newer.events_seen(), std::vector<std::string>{kFinalPlain});
}

TEST_F(Follower, ANewerFollowEndsAConnectingOneAtOnceWithoutAnEvent) {
    FollowServices services = script_.services();
    // A network error otherwise gives a "reconnecting" and a 2 s wait. Here the newer follow has
    // run to its end before the error comes back, so neither may happen and the clock stands
    // still.
    services.open_stream = [&](const ApiRequest&, const BodyChunkFn&) -> ApiResult<ApiResponse> {
        Scripted newer(time_.clock());
        std::thread([&] { follow_chat_task("t2", std::nullopt, newer.services()); }).join();
        // The client gives the connection up once it is no longer wanted.
        return ApiError{ApiErrorKind::Network, 0};
    };
    const auto before = time_.clock().now();
    follow_chat_task("t", std::nullopt, services);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(time_.clock().now(), before);
    EXPECT_TRUE(script_.requests.empty());
}

// Once a follow is polling, a newer one no longer silences it: the newer runs to its end during
// the first poll, and the older still polls again and delivers.
TEST_F(Follower, APollingFollowStillSendsItsFinalAnswer) {
    std::promise<void> newer_done;
    auto done = newer_done.get_future().share();
    bool first = true;
    script_.statuses = {json_answer(R"({"status":"running"})"),
                        json_answer(R"({"status":"completed","answer":"Plain **answer**"})")};
    FollowServices services = script_.services();
    // Copied before request is replaced, so the wrapper calls the scripted one and not itself.
    auto poll = services.request;
    services.request = [&, poll, done](const ApiRequest& request) {
        // Touched by the older follow alone; the newer has its own services and does not come
        // through here.
        if (first) {
            first = false;
            std::thread([&] {
                Scripted newer(time_.clock());
                follow_chat_task("t2", std::nullopt, newer.services());
                newer_done.set_value();
            }).detach();
            done.wait();
        }
        return poll(request);
    };
    follow_chat_task("t", std::nullopt, services);
    EXPECT_EQ(events(), std::vector<std::string>{kFinalPlain});
}

}  // namespace
}  // namespace quov
