/*
 * Runs the chat commands as the main page would, against a fake service on a local port, and
 * checks both the answer to the page and the requests that reached the service. Settings, sign-in
 * cookie, port and recorded scripts are shared by the whole process, so SetUp puts them back, and
 * most table tests call it again for each row. A follow command itself answers null; its events
 * arrive as scripts run in the main window, which channel_events reads back. Tests with reconnect
 * waits use VirtualTime.
 */
#include "online/chat_commands.h"

#include "core/commands.h"
#include "platform/fake/cookies_fake.h"
#include "platform/fake/web_fake.h"
#include "support/command_call.h"
#include "support/fake_service/fake_service.h"
#include "support/settings_support.h"
#include "support/test_build.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace quov {
namespace {

using namespace testing_support;
using nlohmann::json;
using nlohmann::ordered_json;

// Made on first use and not deleted, so its destructor does not run while the process exits. The
// tests share this one instance, and with it the requests it has seen, until reset() clears them.
fake_service::FakeService& fake() {
    static auto* instance = new fake_service::FakeService;
    return *instance;
}

// Kept for the whole process like fake(), because XDG_CONFIG_HOME goes on pointing here between
// tests.
const std::filesystem::path& config_home() {
    static auto* folder = new TempFolder;
    return folder->path();
}

// A null region writes an empty settings object, the state in which no region is chosen. The
// doubled braces are fmt's escapes: "china" gives {"region": "china"}.
void use_region(const char* region) {
    std::filesystem::create_directories(config_home() / "com.quov.desktop");
    write_file(config_home() / "com.quov.desktop" / "settings.json",
               region ? fmt::format(R"({{"region": "{}"}})", region) : "{}");
}

// value holds the parsed answer when ok is true. Otherwise error holds the text as it came,
// unparsed, because errors are bare words such as busy and not JSON.
struct Answer {
    bool ok = false;
    json value;
    std::string error;
};

Answer call(std::string_view name, const ordered_json& args) {
    auto answer = call_from_main_page(name, args.dump());
    if (!answer.ok) return {false, {}, answer.json};
    return {true, json::parse(answer.json), ""};
}

class ChatCommands : public ::testing::Test {
protected:
    // Also called by hand inside table tests, so its steps have to bear repeating,
    // register_chat_commands included. The port is written anew because one case points it at port
    // 1.
    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
        ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(fake().port()).c_str(), 1);
        ::setenv("LANGUAGE", "en_US", 1);
        use_region("global");
        fake().reset();
        fake_cookies::reset();
        fake_cookies::set_cookies(
            "main",
            {web::Cookie{"quov_token", std::string(fake_service::kFakeToken), "127.0.0.1"}});
        {
            // channel_events searches all recorded scripts, so events left from an earlier row
            // with the same channel number would be counted again.
            std::lock_guard lock(fake_web::lock());
            fake_web::recorded().scripts.clear();
        }
        register_chat_commands();
    }

    // Matches the decoded path: %2F and %C3%A9 appear there as / and é, but + stays +. The target
    // field keeps the encoded form together with the query.
    std::vector<fake_service::SeenRequest> requests_to(std::string_view path) {
        std::vector<fake_service::SeenRequest> found;
        for (auto& seen : fake().requests())
            if (seen.path == path) found.push_back(seen);
        return found;
    }
};

TEST_F(ChatCommands, AskRejections) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string question;
        std::string error;
        // Requests the fake service saw: 1 when the refusal comes from its answer, 0 when the
        // command gave up earlier or could not connect.
        std::size_t asked;
    } cases[] = {
        {"blank question", [] {}, " \t\n ", "empty", 0},
        {"422", [] { fake().fail("/api/chat/ask", "422"); }, "Q", "invalid", 1},
        {"400", [] { fake().answer("/api/chat/ask", 400, "{}"); }, "Q", "server", 1},
        {"429", [] { fake().fail("/api/chat/ask", "429"); }, "Q", "busy", 1},
        {"402", [] { fake().fail("/api/chat/ask", "402"); }, "Q", "credits", 1},
        {"no conversation in the answer",
         [] { fake().answer("/api/chat/ask", 200, R"({"task_id":"t"})"); }, "Q", "server", 1},
        {"a key twice",
         [] {
             // nlohmann's parser by itself accepts a repeated key and keeps one of the values, so
             // the command needs a check of its own to answer "server" here.
             fake().answer("/api/chat/ask", 200,
                           R"({"task_id":"t","conversation_id":"c","task_id":"u"})");
         },
         "Q", "server", 1},
        {"signed out", [] { fake_cookies::reset(); }, "Q", "signed_out", 0},
        {"no region", [] { use_region(nullptr); }, "Q", "no_region", 0},
        {"no service", [] { ::setenv("QUOV_TEST_SERVICE_PORT", "1", 1); }, "Q", "network", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row's arrangement, such as missing cookies or a failing path, which
        // would otherwise decide this row too.
        SetUp();
        c.arrange();
        auto answer = call("chat_ask",
                           {{"question", c.question}, {"conversationId", nullptr}, {"key", "k-1"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(requests_to("/api/chat/ask").size(), c.asked);
    }
}

// The question goes out trimmed but the conversation id unchanged: a blank id is left out of the
// body, while " c-9 " keeps its spaces.
TEST_F(ChatCommands, AskSendsTheTrimmedQuestionWithThePagesKey) {
    struct Case {
        json conversation;
        json body;
    } cases[] = {
        {nullptr, {{"question", "What is new?"}}},
        {"   ", {{"question", "What is new?"}}},
        {" c-9 ", {{"question", "What is new?"}, {"conversation_id", " c-9 "}}},
    };
    for (const auto& c : cases) {
        SetUp();
        auto answer = call("chat_ask", {{"question", "  What is new?\n"},
                                        {"conversationId", c.conversation},
                                        {"key", "page-key-1"}});
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value["task_id"], "task-1");
        EXPECT_TRUE(answer.value["conversation_id"].is_string());
        EXPECT_EQ(answer.value.size(), 2u);
        auto asked = requests_to("/api/chat/ask");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(json::parse(asked[0].body), c.body);
        EXPECT_EQ(asked[0].headers["idempotency-key"], "page-key-1");
    }
    // The same key is the same question to the service.
    auto again =
        call("chat_ask", {{"question", "Q"}, {"conversationId", nullptr}, {"key", "page-key-1"}});
    EXPECT_EQ(again.value["task_id"], "task-1");
}

// The archived row and the blank id go, a null title becomes an empty one, and a time that cannot
// be read gives null without losing its row.
TEST_F(ChatCommands, ListLeavesOutArchivedAndBlankIdsAndReadsTimesByRegion) {
    fake().answer("/api/sessions/", 200, R"([
        {"id":"a","title":"  Bispecifics  ","updated_at":"2026-03-01 09:00:00"},
        {"id":"b","title":null,"updated_at":"2026-03-01T09:00:00Z","extra":1},
        {"id":"c","archived":true},
        {"id":"  "},
        {"id":"d","updated_at":"2026-03-01T09:00:00+08:00"},
        {"id":"e","updated_at":"soon"}
    ])");
    const std::int64_t nine_utc = 1772355600000;  // 2026-03-01T09:00:00Z
    const std::int64_t eight_hours = 8 * 3600 * 1000;
    struct Case {
        const char* region;
        // What a time without a zone means: 09:00 is read as UTC for global and as UTC+8 for
        // china, which is 01:00 UTC, 28800000 ms earlier.
        std::int64_t zoneless;
    } cases[] = {{"global", nine_utc}, {"china", nine_utc - eight_hours}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        // The settings file changes but the commands are not registered again, so the region has
        // to be read anew for each call.
        use_region(c.region);
        auto answer = call("chat_list", json::object());
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value,
                  json::parse(fmt::format(R"([
            {{"id":"a","title":"Bispecifics","at":{}}},
            {{"id":"b","title":"","at":{}}},
            {{"id":"d","title":"","at":{}}},
            {{"id":"e","title":"","at":null}}])",
                                          c.zoneless, nine_utc, nine_utc - eight_hours)));
    }
    auto list = requests_to("/api/sessions/");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().query, "limit=60");
}

// The service here pays no heed to the limit and sends 500 rows, so the cut has to be made on this
// side: s0 to s59 remain.
TEST_F(ChatCommands, TheListStopsAtTheSixtyAskedFor) {
    json sessions = json::array();
    for (int i = 0; i < 500; ++i) sessions.push_back({{"id", "s" + std::to_string(i)}});
    fake().answer("/api/sessions/", 200, sessions.dump());
    auto answer = call("chat_list", json::object());
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_EQ(answer.value.size(), 60u);
    EXPECT_EQ(answer.value.back()["id"], "s59");
}

// An updated_at of null spoils the whole list, although a missing one is accepted (the 500-row
// test sends none) and so is a null title.
TEST_F(ChatCommands, ListRejections) {
    struct Case {
        const char* body;
        const char* failure;
        std::string error;
    } cases[] = {
        {R"({"items":[]})", nullptr, "server"},
        {R"([{"id":"a","updated_at":null}])", nullptr, "server"},
        {R"([{"title":"no id"}])", nullptr, "server"},
        {nullptr, "404", "not_found"},
        {nullptr, "503", "busy"},
        {nullptr, "401", "signed_out"},
        {nullptr, "dropped", "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body ? c.body : c.failure);
        SetUp();
        if (c.body) fake().answer("/api/sessions/", 200, c.body);
        if (c.failure) fake().fail("/api/sessions/", c.failure);
        auto answer = call("chat_list", json::object());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, c.error);
    }
}

// Gives one message as JSON text, to be spliced into a conversation body. With the default null
// the task_lifecycle member is absent, not null.
std::string message(std::string_view id, std::string_view role, std::string_view content,
                    json lifecycle = nullptr) {
    json m{
        {"id", id}, {"role", role}, {"content", content}, {"created_at", "2026-03-01T09:00:00Z"}};
    if (!lifecycle.is_null()) m["task_lifecycle"] = lifecycle;
    return m.dump();
}

// A blank assistant message survives when its task is still live: a2 stays, a3 is completed and
// goes, a4 goes because the status is compared with its case, and a5 goes as it names no task. a6
// has both text and a waiting task, so it keeps both.
TEST_F(ChatCommands, OpenKeepsUserAndLiveAssistantMessages) {
    const std::string messages =
        "[" + message("u1", "user", "  What is *new*?  ") + "," +
        message("a1", "assistant", "It **is** this.") + "," +
        message("a2", "assistant", " ", {{"task_id", "t-run"}, {"status", "running"}}) + "," +
        message("a3", "assistant", " ", {{"task_id", "t-done"}, {"status", "completed"}}) + "," +
        message("a4", "assistant", "", {{"task_id", "t-cap"}, {"status", "Running"}}) + "," +
        message("a5", "assistant", "", {{"status", "queued"}}) + "," +
        message("a6", "assistant", "Text", {{"task_id", "t-q"}, {"status", "waiting_resource"}}) +
        "," + message("s1", "system", "hidden") + "," + message("t1", "tool", "hidden") + "]";
    fake().answer("/api/sessions/c+1/é", 200,
                  R"({"id":"c 1/é","title":"  Deals ","messages":)" + messages + "}");
    auto answer = call("chat_open", {{"id", "c 1/é"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["id"], "c 1/é");
    EXPECT_EQ(answer.value["title"], "Deals");
    EXPECT_EQ(answer.value["can_write"], true);
    const std::int64_t at = 1772355600000;
    // User text goes out raw in text, spaces included; assistant text goes out as rendered HTML in
    // html. The other of the two fields is empty.
    EXPECT_EQ(answer.value["messages"], json::parse(fmt::format(R"([
        {{"id":"u1","role":"user","text":"  What is *new*?  ","html":"","at":{0},"running_task":null}},
        {{"id":"a1","role":"assistant","text":"","html":"<p>It <strong>is</strong> this.</p>\n","at":{0},
          "running_task":null}},
        {{"id":"a2","role":"assistant","text":"","html":"","at":{0},"running_task":"t-run"}},
        {{"id":"a6","role":"assistant","text":"","html":"<p>Text</p>\n","at":{0},"running_task":"t-q"}}
    ])",
                                                                at)));
    auto opened = requests_to("/api/sessions/c+1/é");
    ASSERT_EQ(opened.size(), 1u);
    // The id is one path segment: its slash is sent as %2F, so it cannot be taken for a separator,
    // and its space as +.
    EXPECT_EQ(opened[0].target, "/api/sessions/c+1%2F%C3%A9?view=chat");
}

// Of the accepted values only false takes writing away; null reads as true. One malformed message
// rejects the whole conversation.
TEST_F(ChatCommands, OpenCanWriteAndRejections) {
    struct Case {
        const char* body;
        json can_write;  // null: rejected
        std::string error;
    } cases[] = {
        {R"({"id":"c","can_write":false})", false, ""},
        {R"({"id":"c","can_write":null})", true, ""},
        {R"({"id":"c","can_write":true,"messages":[]})", true, ""},
        {R"({"id":"c","messages":{}})", nullptr, "server"},
        {R"({"id":"c","messages":[{"id":"m","role":"user","content":null}]})", nullptr, "server"},
        {R"({"id":"c","messages":[{"id":"m","role":"user","task_lifecycle":[]}]})", nullptr,
         "server"},
        {R"({"id":"c","title":1})", nullptr, "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        SetUp();
        fake().answer("/api/sessions/c", 200, c.body);
        auto answer = call("chat_open", {{"id", "c"}});
        if (c.can_write.is_null()) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error, c.error);
        } else {
            ASSERT_TRUE(answer.ok) << answer.error;
            EXPECT_EQ(answer.value["can_write"], c.can_write);
        }
    }
    SetUp();
    auto missing = call("chat_open", {{"id", "gone"}});
    EXPECT_EQ(missing.error, "not_found");
}

TEST_F(ChatCommands, StopPostsTheCancelAndAnswersNull) {
    auto answer = call("chat_stop", {{"taskId", "t 1/é"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    // An empty answer would not do: call() parses the text, and json::parse throws on an empty
    // string.
    EXPECT_TRUE(answer.value.is_null());
    auto stops = requests_to("/api/chat/tasks/t+1/é/cancel");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].target, "/api/chat/tasks/t+1%2F%C3%A9/cancel");
    EXPECT_EQ(stops[0].method, "POST");
    EXPECT_EQ(stops[0].body, "");
    EXPECT_EQ(stops[0].headers.count("idempotency-key"), 0u);

    fake().fail("/api/chat/tasks/t/cancel", "409");
    EXPECT_EQ(call("chat_stop", {{"taskId", "t"}}).error, "busy");
}

// The events delivered to the page's channel `id` in the main window, in order.
std::vector<json> channel_events(std::uint64_t id) {
    // The comma belongs to the marker: without it channel 4 would also match the scripts of
    // channel 41.
    const std::string marker = fmt::format(".deliver({},", id);
    std::vector<json> events;
    std::lock_guard lock(fake_web::lock());
    for (const auto& [window, script] : fake_web::recorded().scripts) {
        auto at = script.find(marker);
        if (window != "main" || at == std::string::npos) continue;
        const std::string body = script.substr(at + marker.size());
        // After the marker come the event's JSON and the closing parenthesis of the call, which is
        // cut off; a script with anything more behind it would not parse.
        events.push_back(json::parse(body.substr(0, body.size() - 1)));
    }
    return events;
}

std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event["kind"]);
    return out;
}

TEST_F(ChatCommands, FollowPicksAStreamCutInsideACharacterUpAgain) {
    VirtualTime time;
    fake_service::ChatStreamScript script;
    script.frames = {R"({"seq":1,"type":"chunk","content":"Caf"})",
                     R"({"seq":2,"type":"chunk","content":"é au lait"})",
                     R"({"seq":3,"type":"done"})"};
    // The first connection ends inside the "é" of the second frame.
    const std::size_t first_event = ("data: " + script.frames[0] + "\n\n").size();
    // The first event takes 48 bytes and the é starts at offset 41 of the second, so drop:90 lets
    // through the first of its two UTF-8 bytes and not the other.
    const std::size_t inside_e = ("data: " + script.frames[1]).find("é") + 1;
    script.endings = {fmt::format("drop:{}", first_event + inside_e), "end"};
    fake().script_chat_stream("task-9", script);
    fake().script_progress({"completed"});

    auto answer =
        call("chat_follow",
             {{"taskId", "task-9"}, {"conversationId", nullptr}, {"onEvent", "__CHANNEL__:41"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
    auto events = channel_events(41);
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"text", "reconnecting", "text", "final"}));
    EXPECT_EQ(events[0]["content"], "Caf");
    // The half event was thrown away and came again whole, because the second connection asked for
    // what follows seq 1.
    EXPECT_EQ(events[2]["content"], "é au lait");
    EXPECT_NE(events[3]["html"].get<std::string>().find("<table>"), std::string::npos);
    auto streams = requests_to("/api/chat/tasks/task-9/stream");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].query, "since=0");
    EXPECT_EQ(streams[1].query, "since=1");
    EXPECT_EQ(streams[0].headers.count("last-event-id"), 0u);
}

// A break sends "reconnecting", a pause does not. Without a done event the sixth break is the
// last, and the follow then polls for the final answer. The text arrives once although six
// connections serve the same script.
TEST_F(ChatCommands, FollowStreamKnobs) {
    struct Case {
        const char* name;
        std::vector<std::string> endings;
        std::vector<std::string> kinds;
        // Streams opened. The last ending serves the later connections too, so a single "end"
        // makes six breaks in the third row.
        std::size_t connections;
    } cases[] = {
        {"401 on open", {"401"}, {"failed"}, 1},
        {"an oversized event is a break",
         {"oversized", "end"},
         {"text", "reconnecting", "final"},
         2},
        {"an end without done",
         {"end"},
         {"text", "reconnecting", "reconnecting", "reconnecting", "reconnecting", "reconnecting",
          "reconnecting", "final"},
         6},
        {"a pause", {"pause:0", "end"}, {"text", "final"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VirtualTime time;
        fake_service::ChatStreamScript script;
        script.frames = {R"({"seq":1,"type":"chunk","content":"a"})"};
        // Rows that finish on "end" get a done frame, except the one about its absence. The 401
        // row needs none, since its stream does not open.
        if (c.endings.back() == "end" && std::string(c.name) != "an end without done")
            script.frames.push_back(R"({"seq":2,"type":"done"})");
        script.endings = c.endings;
        fake().script_chat_stream("t", script);
        auto answer =
            call("chat_follow",
                 {{"taskId", "t"}, {"conversationId", nullptr}, {"onEvent", "__CHANNEL__:7"}});
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(kinds(channel_events(7)), c.kinds);
        EXPECT_EQ(fake().chat_stream_connections("t"), c.connections);
    }
}

// The stop goes first, so it cannot race with the stream: the task is already cancelled when the
// follow connects. Being stopped is an outcome in itself, so the status is not polled.
TEST_F(ChatCommands, StopMakesTheFollowedStreamEndStopped) {
    fake_service::ChatStreamScript script;
    script.frames = {R"({"seq":1,"type":"chunk","content":"a"})"};
    script.endings = {"drop:0"};
    fake().script_chat_stream("t", script);
    ASSERT_TRUE(call("chat_stop", {{"taskId", "t"}}).ok);
    VirtualTime time;
    ASSERT_TRUE(call("chat_follow",
                     {{"taskId", "t"}, {"conversationId", nullptr}, {"onEvent", "__CHANNEL__:8"}})
                    .ok);
    EXPECT_EQ(kinds(channel_events(8)), (std::vector<std::string>{"text", "stopped"}));
    EXPECT_TRUE(requests_to("/api/chat/ask/t").empty());
}

// A newer follow frees an older one held on a stream that says nothing: the older one ends
// silently instead of waiting for the stream, which would end in a "reconnecting".
TEST_F(ChatCommands, ANewerFollowFreesOneOnASilentStream) {
    fake_service::ChatStreamScript silent;
    silent.frames = {};
    silent.endings = {"silence"};
    fake().script_chat_stream("quiet", silent);
    auto older = std::async(std::launch::async, [] {
        return call(
            "chat_follow",
            {{"taskId", "quiet"}, {"conversationId", nullptr}, {"onEvent", "__CHANNEL__:1"}});
    });
    // The older follow has to be connected first; started the other way round, it would be the
    // newer one and free the other.
    while (fake().chat_stream_connections("quiet") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto newer = call("chat_follow",
                      {{"taskId", "t"}, {"conversationId", nullptr}, {"onEvent", "__CHANNEL__:2"}});
    ASSERT_TRUE(newer.ok);
    auto done = older.get();
    // Being replaced is no error to the page: the older command still answers ok.
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_TRUE(channel_events(1).empty());
    EXPECT_EQ(kinds(channel_events(2)), (std::vector<std::string>{"text", "final"}));
}

TEST_F(ChatCommands, ServiceTimes) {
    struct Case {
        const char* text;
        // Seconds east of UTC, for texts without a zone. The row with Z and the all-digit row,
        // read as epoch seconds, pass 28800 and are not moved by it.
        std::int64_t offset;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"2026-03-01 09:00:00", 28800, 1772355600000 - 28800000},
        {"2026-03-01T09:00:00Z", 28800, 1772355600000},
        {"2026-03-01T09:00:00+08:00", 0, 1772355600000 - 28800000},
        {"1772355600", 28800, 1772355600000},
        {"", 0, std::nullopt},
        {"yesterday", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(service_time_ms(c.text, c.offset), c.ms) << c.text;
}

}  // namespace
}  // namespace quov
