// The dispatcher called by name with JSON exactly as a page calls it.
#include "core/commands.h"
#include "app/command_bodies.h"
#include "platform/fake/web_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quov {
namespace {

using nlohmann::ordered_json;

// Callers that pass the origin check. They differ in the window alone, so a refusal for one of
// them comes from the window.
const Caller main_page{"main", "quov://localhost"};
const Caller panel_page{"panel", "quov://localhost"};
const Caller lookup_page{"lookup", "quov://localhost"};

// A body that answers every decoded argument by key (null for an absent optional), so a test
// sees what the body would have received.
CommandBody echo_body(const CommandSpec& spec) {
    // The spec is held by reference and must outlive the attached body. Bodies may run later on
    // another thread, so a spec local to a test would not do.
    return [&spec](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
        ordered_json out = ordered_json::object();
        for (const auto& arg : spec.args) {
            // Looking the key up creates it with null. The optional kinds below assign only when
            // there is a value, so an absent one stays null instead of vanishing. Keys keep the
            // order of the table, which the expected texts rely on.
            ordered_json& v = out[arg.key];
            switch (arg.kind) {
                case ArgKind::Text:
                    v = args.text(arg.key);
                    break;
                case ArgKind::Integer:
                    v = args.integer(arg.key);
                    break;
                case ArgKind::Count:
                    v = args.count(arg.key);
                    break;
                case ArgKind::Flag:
                    v = args.flag(arg.key);
                    break;
                case ArgKind::OptionalText:
                    if (auto t = args.optional_text(arg.key)) v = *t;
                    break;
                case ArgKind::OptionalInteger:
                    if (auto n = args.optional_integer(arg.key)) v = *n;
                    break;
                case ArgKind::OptionalCount:
                    if (auto n = args.optional_count(arg.key)) v = *n;
                    break;
                case ArgKind::RegionWord:
                    v = args.region(arg.key);
                    break;
                case ArgKind::Channel: {
                    const Channel& c = args.channel(arg.key);
                    // Shows the window as well as the number: a reference ending in 42 sent by the
                    // main page comes out as main#42, so the window is taken from the caller and
                    // not from the text.
                    v = c.window + "#" + std::to_string(c.id);
                    break;
                }
            }
        }
        return out;
    };
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        // Bodies are registered for the whole process, so each test starts from none and gives
        // every command in the table an echo. A test that needs another body attaches it over the
        // echo.
        detach_all_command_bodies();
        for (const auto& spec : command_table()) attach_command_body(spec.name, echo_body(spec));
        // Forgets the scripts recorded earlier, which lets tests compare the full list of recorded
        // scripts.
        fake_web::reset();
    }
    void TearDown() override { detach_all_command_bodies(); }
};

// Makes one call and waits for its answer, so tests can treat commands that run at once and those
// that run on the pool alike.
CommandAnswer call(const Caller& caller, std::string_view name, std::string_view args) {
    // The promise and the counter are shared with the callback. If the wait below gives up, an
    // answer that comes late still finds both alive.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    call_command(caller, name, args, [promise, answered](CommandAnswer a) {
        // fetch_add returns the count before adding, so only the first answer sees 0. Setting a
        // promise twice would throw inside the dispatcher and hide what the counter is there to
        // show.
        if (answered->fetch_add(1) == 0) promise->set_value(std::move(a));
    });
    // A lost answer becomes an ordinary failed answer after ten seconds, so the test reports it
    // instead of hanging.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {false, "no answer"};
    auto answer = future.get();
    // One answer per call, never a second one later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answered->load(), 1);
    return answer;
}

struct Case {
    std::string name;
    std::string args;
    bool ok;
    std::string answer;  // the JSON value, or the refusal text
};

// Answers are compared as exact text, so the order of keys, the spacing and the wording of a
// refusal all count.
void expect_cases(const Caller& caller, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Names the row in each failure, which is needed because one test runs many rows.
        SCOPED_TRACE(c.name + " " + c.args);
        auto a = call(caller, c.name, c.args);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.json, c.answer);
    }
}

TEST_F(Dispatcher, DecodesEachArgumentKindAndRefusesWhatDoesNotFit) {
    // Each refusal starts with the argument and the command it concerns; the decoder's reason
    // follows. A missing key repeats the command name in that reason.
    const std::string frame_history = "invalid args `id` for command `deals_history`: ";
    const std::string frame_entity = "invalid args `page` for command `app_entity_list`: ";
    const std::string frame_prep = "invalid args `on` for command `app_set_meeting_prep`: ";
    const std::string frame_ask = "invalid args `question` for command `app_ask_quov`: ";
    // A piece of JSON with its trailing comma, good only when put between an opening brace and the
    // page argument.
    const std::string entity = R"("link":"l","list":"x",)";
    // Integers reach both ends of the signed 64-bit range; one above the top is an invalid value,
    // not an invalid type. A number with a decimal point is refused even when whole: 7.0 is
    // reported as `7`. Counts run from 0 to 4294967295. Unknown keys are ignored, and an array has
    // no keys, so [7] reads as a missing id. Null fits an optional argument but no required one. A
    // channel reference needs digits alone after its prefix, and a number that isn't too large.
    expect_cases(
        main_page,
        {
            // integer
            {"deals_history", R"({"id":7})", true, R"({"id":7})"},
            {"deals_history", R"({"id":-9223372036854775808})", true,
             R"({"id":-9223372036854775808})"},
            {"deals_history", R"({"id":9223372036854775807})", true,
             R"({"id":9223372036854775807})"},
            {"deals_history", "{}", false,
             frame_history + "command deals_history missing required key id"},
            {"deals_history", R"({"id":"7"})", false,
             frame_history + R"(invalid type: string "7", expected i64)"},
            {"deals_history", R"({"id":7.5})", false,
             frame_history + "invalid type: floating point `7.5`, expected i64"},
            {"deals_history", R"({"id":7.0})", false,
             frame_history + "invalid type: floating point `7`, expected i64"},
            {"deals_history", R"({"id":9223372036854775808})", false,
             frame_history + "invalid value: integer `9223372036854775808`, expected i64"},
            {"deals_history", R"({"id":null})", false,
             frame_history + "invalid type: null, expected i64"},
            {"deals_history", R"({"id":true})", false,
             frame_history + "invalid type: boolean `true`, expected i64"},
            {"deals_history", R"({"id":[7]})", false,
             frame_history + "invalid type: sequence, expected i64"},
            {"deals_history", R"({"ID":7})", false,
             frame_history + "command deals_history missing required key id"},
            {"deals_history", R"({"id":7,"extra":"x"})", true, R"({"id":7})"},
            {"deals_history", "[7]", false,
             frame_history + "command deals_history missing required key id"},
            // count
            {"app_entity_list", "{" + entity + R"("page":0})", true,
             R"({"link":"l","list":"x","page":0})"},
            {"app_entity_list", "{" + entity + R"("page":4294967295})", true,
             R"({"link":"l","list":"x","page":4294967295})"},
            {"app_entity_list", "{" + entity + R"("page":-1})", false,
             frame_entity + "invalid value: integer `-1`, expected u32"},
            {"app_entity_list", "{" + entity + R"("page":4294967296})", false,
             frame_entity + "invalid value: integer `4294967296`, expected u32"},
            {"app_entity_list", "{" + entity + R"("page":"1"})", false,
             frame_entity + R"(invalid type: string "1", expected u32)"},
            // flag
            {"app_set_meeting_prep", R"({"on":false})", true, R"({"on":false})"},
            {"app_set_meeting_prep", R"({"on":"true"})", false,
             frame_prep + R"(invalid type: string "true", expected a boolean)"},
            {"app_set_meeting_prep", R"({"on":1})", false,
             frame_prep + "invalid type: integer `1`, expected a boolean"},
            // text, unchanged
            {"app_ask_quov", R"({"question":"  a \"b\" \u00e9 "})", true,
             R"({"question":"  a \"b\" é "})"},
            {"app_ask_quov", R"({"question":""})", true, R"({"question":""})"},
            {"app_ask_quov", R"({"question":5})", false,
             frame_ask + "invalid type: integer `5`, expected a string"},
            {"app_ask_quov", R"({"question":{}})", false,
             frame_ask + "invalid type: map, expected a string"},
            // optional integer
            {"deals_sent", "{}", true, R"({"id":null})"},
            {"deals_sent", R"({"id":null})", true, R"({"id":null})"},
            {"deals_sent", R"({"id":3})", true, R"({"id":3})"},
            {"deals_sent", R"({"id":"3"})", false,
             R"(invalid args `id` for command `deals_sent`: invalid type: string "3", expected i64)"},
            // optional count and optional text
            {"deals_open_source", R"({"id":1,"path":"a.pdf"})", true,
             R"({"id":1,"path":"a.pdf","page":null,"quote":null})"},
            {"deals_open_source", R"({"id":1,"path":"a.pdf","page":2,"quote":"q"})", true,
             R"({"id":1,"path":"a.pdf","page":2,"quote":"q"})"},
            {"deals_open_source", R"({"id":1,"path":"a.pdf","page":-2})", false,
             "invalid args `page` for command `deals_open_source`: invalid value: integer `-2`, "
             "expected u32"},
            {"deals_open_source", R"({"id":1,"path":"a.pdf","quote":false})", false,
             "invalid args `quote` for command `deals_open_source`: invalid type: boolean `false`, "
             "expected a string"},
            // region word
            {"choose_region", R"({"region":"china"})", true, R"({"region":"china"})"},
            {"choose_region", R"({"region":"global"})", true, R"({"region":"global"})"},
            {"choose_region", R"({"region":"europe"})", false,
             "invalid args `region` for command `choose_region`: unknown variant `europe`, "
             "expected `china` or `global`"},
            {"choose_region", R"({"region":"China"})", false,
             "invalid args `region` for command `choose_region`: unknown variant `China`, expected "
             "`china` or `global`"},
            {"choose_region", R"({"region":1})", false,
             "invalid args `region` for command `choose_region`: invalid type: integer `1`, "
             "expected a region word"},
            // channel (async)
            {"chat_follow", R"({"taskId":"t","onEvent":"__CHANNEL__:42"})", true,
             R"({"taskId":"t","conversationId":null,"onEvent":"main#42"})"},
            {"chat_follow", R"({"taskId":"t","onEvent":"__CHANNEL__:"})", false,
             R"(invalid args `onEvent` for command `chat_follow`: invalid value: string "__CHANNEL__:", expected a channel reference)"},
            {"chat_follow", R"({"taskId":"t","onEvent":"__CHANNEL__:4x"})", false,
             R"(invalid args `onEvent` for command `chat_follow`: invalid value: string "__CHANNEL__:4x", expected a channel reference)"},
            {"chat_follow", R"({"taskId":"t","onEvent":"__CHANNEL__:99999999999999999999"})", false,
             R"(invalid args `onEvent` for command `chat_follow`: invalid value: string "__CHANNEL__:99999999999999999999", expected a channel reference)"},
            {"chat_follow", R"({"taskId":"t","onEvent":42})", false,
             "invalid args `onEvent` for command `chat_follow`: invalid type: integer `42`, "
             "expected a channel reference"},
        });
}

TEST_F(Dispatcher, FirstFailingArgumentInTableOrderIsReported) {
    // With id present and name missing, name is reported. In the last row two arguments are wrong,
    // a missing question and a number as conversationId, and the question wins because the table
    // lists it first. Keys must match exactly: turn_id doesn't stand in for turnId, nor taskid for
    // taskId.
    expect_cases(main_page, {
                                {"deals_link_company", R"({"id":1,"detail":"d"})", false,
                                 "invalid args `name` for command `deals_link_company`: command "
                                 "deals_link_company missing required key name"},
                                {"deals_save_answer", R"({"turn_id":1,"format":"docx"})", false,
                                 "invalid args `turnId` for command `deals_save_answer`: command "
                                 "deals_save_answer missing required key turnId"},
                                {"app_open_report", R"({"taskid":"t"})", false,
                                 "invalid args `taskId` for command `app_open_report`: command "
                                 "app_open_report missing required key taskId"},
                                // Async commands decode in their task with the same texts.
                                {"chat_ask", R"({"question":"q","conversationId":7})", false,
                                 "invalid args `conversationId` for command `chat_ask`: invalid "
                                 "type: integer `7`, expected a string"},
                                {"chat_ask", R"({"conversationId":7})", false,
                                 "invalid args `question` for command `chat_ask`: command chat_ask "
                                 "missing required key question"},
                            });
}

TEST_F(Dispatcher, CommandsWithoutArgumentsIgnoreWhateverIsPassed) {
    // Some of these are no JSON at all. They pass because the arguments of such a command are not
    // parsed, so there is nothing to refuse.
    for (std::string args : {"", "{}", R"({"x":1})", "null", "[1,2]", "\"text\"", "not json"}) {
        SCOPED_TRACE(args);
        auto a = call(main_page, "app_state", args);
        EXPECT_TRUE(a.ok);
        // The echo has no arguments to show, hence the empty object.
        EXPECT_EQ(a.json, "{}");
    }
}

TEST_F(Dispatcher, ArgumentsTooLongOrTooDeepAreRefusedUnread) {
    // {"markdown":"…"} of exactly the cap's length, and one byte more.
    const std::string frame = R"({"markdown":""})";
    // The frame without text is 15 bytes, so the filling is the cap minus 15 and the whole comes
    // to exactly the cap.
    const std::string longest =
        R"({"markdown":")" + std::string(kLargestCallArguments - frame.size(), 'a') + R"("})";
    auto a = call(main_page, "chat_render", longest);
    EXPECT_TRUE(a.ok);
    // Compared inside EXPECT_TRUE so that a failure doesn't print two texts of this length.
    EXPECT_TRUE(a.json == longest);  // the echo answers the object it read
    std::string too_long = longest;
    // Two characters from the end is just before the closing quote and brace, so the text stays
    // valid JSON and length is the only thing wrong with it.
    too_long.insert(too_long.size() - 2, "a");
    a = call(main_page, "chat_render", too_long);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json,
              "invalid args `markdown` for command `chat_render`: the arguments are longer than 1 "
              "MiB");

    // Arrays inside the object: the object is the first level.
    auto nested = [](std::size_t arrays) {
        // The object counts as a level, so n arrays make n + 1 levels. With a limit of 64, 63
        // arrays are read and 64 are refused.
        return R"({"id":1,"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // Brackets inside a string open no level, so a hundred of them, well past the limit, must
    // pass.
    const std::string brackets_in_text = R"({"id":1,"x":")" + std::string(100, '[') + R"("})";
    // 400,000 arrays take about 800 kB, which is below the length cap, so it is the depth that
    // gets them refused. The million arrays for app_state break both limits and still pass. A
    // refusal of the arguments as a whole names the first argument of the command.
    expect_cases(main_page,
                 {
                     {"deals_history", nested(kDeepestCallArguments - 1), true, R"({"id":1})"},
                     {"deals_history", brackets_in_text, true, R"({"id":1})"},
                     {"deals_history", nested(kDeepestCallArguments), false,
                      "invalid args `id` for command `deals_history`: the arguments nest deeper "
                      "than 64 levels"},
                     {"chat_ask", nested(400'000), false,
                      "invalid args `question` for command `chat_ask`: the arguments nest deeper "
                      "than 64 levels"},
                     // A command that reads no arguments never looks at them.
                     {"app_state", nested(1'000'000), true, "{}"},
                 });
}

TEST_F(Dispatcher, RawPayloadHasNoKeys) {
    // A payload that is not JSON text has its own refusal. It also applies to deals_sent, whose id
    // is optional: a raw payload is not the same as leaving the argument out, which would give
    // null.
    expect_cases(main_page, {
                                {"deals_history", "\x01\x02 binary", false,
                                 "invalid args `id` for command `deals_history`: command "
                                 "deals_history expected a value for key id "
                                 "but the IPC call used a bytes payload"},
                                {"deals_sent", "\x01\x02", false,
                                 "invalid args `id` for command `deals_sent`: command deals_sent "
                                 "expected a value for key id "
                                 "but the IPC call used a bytes payload"},
                            });
}

// An unknown name, a window outside the list and a foreign origin all get the same text, so the
// caller can't tell from it which rule refused the call.
TEST_F(Dispatcher, RefusesWhatTheWindowOrOriginMayNotCall) {
    const Caller web_site{"web", "https://quov.example"};
    const Caller remote_in_main{"main", "https://quov.example"};
    const Caller popup{"popup-1", "quov://localhost"};
    // Begins with the right origin and goes on, so comparing the beginning alone would let it
    // through.
    const Caller lookalike{"main", "quov://localhost.evil"};
    struct Refusal {
        Caller caller;
        std::string name;
    };
    for (const auto& r : std::vector<Refusal>{
             {panel_page, "deals_files"},
             {main_page, "app_stat"},
             {main_page, "APP_STATE"},
             {main_page, "app_quit"},
             {main_page, "lookup_close"},
             {lookup_page, "app_state"},
             {web_site, "app_state"},
             {remote_in_main, "app_state"},
             {lookalike, "app_state"},
             {popup, "app_state"},
             {main_page, "shell:start_dragging"},
             {main_page, ""},
         }) {
        SCOPED_TRACE(r.caller.window + " " + r.caller.origin + " " + r.name);
        // Every row passes the same arguments, whether or not the command takes them. The
        // allowance is checked before the arguments, so no row ends in a decoding refusal.
        auto a = call(r.caller, r.name, R"({"id":1})");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, "Command " + r.name + " not allowed by ACL");
    }
    // The counterpart: the same dispatcher does let these windows call what their lists contain,
    // including app_quit, which the main window was refused above.
    expect_cases(panel_page, {{"app_quit", "{}", true, "{}"}, {"deals_overview", "", true, "{}"}});
    expect_cases(lookup_page, {{"lookup_search", R"({"query":"q"})", true, R"({"query":"q"})"}});
}

TEST_F(Dispatcher, DeclaredCommandWithoutBodyIsNotFound) {
    // Takes away the echoes from SetUp. The commands remain declared and allowed, so what is
    // missing is the body alone.
    detach_all_command_bodies();
    expect_cases(main_page, {
                                {"app_state", "{}", false, "Command app_state not found"},
                                {"app_brief", "{}", false, "Command app_brief not found"},
                                // The allowance still comes first.
                                {"app_quit", "{}", false, "Command app_quit not allowed by ACL"},
                            });
}

TEST_F(Dispatcher, AnswersBodyValuesAndErrorTexts) {
    // The keys are in no alphabetical order, which shows that the answer keeps the order of the
    // body, and a null member is written out instead of being dropped.
    attach_command_body("app_state", [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
        return ordered_json{{"region", "china"}, {"site", nullptr}, {"a", 1}};
    });
    attach_command_body("app_sign_in",
                        [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
                            // Null is a value: the call succeeds and answers the text null.
                            return ordered_json(nullptr);
                        });
    attach_command_body("app_finish_setup",
                        [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
                            // A body's error text reaches the page word for word, without the
                            // frame that argument refusals get.
                            return fail("could not save settings: disk full");
                        });
    attach_command_body(
        "chat_render", [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
            return ordered_json(std::string("\xff\xfe"));  // not UTF-8: the writer refuses it
        });
    attach_command_body("app_brief", [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
        return fail("signed_out");
    });
    expect_cases(main_page,
                 {
                     {"app_state", "{}", true, R"({"region":"china","site":null,"a":1})"},
                     {"app_sign_in", "{}", true, "null"},
                     {"app_finish_setup", "{}", false, "could not save settings: disk full"},
                     {"app_brief", "{}", false, "signed_out"},
                 });
    // The body succeeds here and writing its value fails. The writer's exception has to turn into
    // a failed answer, or the page would wait without end. Only a part of the text is checked,
    // because the rest comes from the JSON library.
    auto a = call(main_page, "chat_render", R"({"markdown":"x"})");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("UTF-8"), std::string::npos) << a.json;
}

TEST_F(Dispatcher, SyncRunsOnTheCallingThreadAsyncOnThePool) {
    std::thread::id body_thread;
    attach_command_body("app_state",
                        [&](const CommandArgs&, const Caller&) -> Result<ordered_json> {
                            body_thread = std::this_thread::get_id();
                            return ordered_json(nullptr);
                        });
    bool answered_inline = false;
    // The callback writes to a local variable by reference, and the flag is read right after the
    // call without waiting. That works only because the body and the answer both run before
    // call_command returns.
    call_command(main_page, "app_state", "{}", [&](CommandAnswer) { answered_inline = true; });
    EXPECT_TRUE(answered_inline);
    EXPECT_EQ(body_thread, std::this_thread::get_id());

    std::promise<std::thread::id> async_thread;
    std::promise<void> release;
    // A shared future can be copied along with the body that captures it; a plain future can only
    // be moved.
    auto released = release.get_future().share();
    attach_command_body("app_brief",
                        [&, released](const CommandArgs&, const Caller&) -> Result<ordered_json> {
                            // Reported before waiting, so the test learns the thread while the
                            // body is still held back.
                            async_thread.set_value(std::this_thread::get_id());
                            released.wait();
                            return ordered_json("done");
                        });
    std::promise<CommandAnswer> answer;
    // If this command ran on the calling thread, the test would hang here, because the release
    // comes further down.
    call_command(main_page, "app_brief", "{}", [&](CommandAnswer a) { answer.set_value(a); });
    // The call returned while the body still waits.
    EXPECT_NE(async_thread.get_future().get(), std::this_thread::get_id());
    release.set_value();
    // Waits for the pool before the test ends. The body and the callback hold references to local
    // promises, which must live until the answer is there.
    auto a = answer.get_future().get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "\"done\"");
}

// The payload holds a closing script tag and a quote. The tag goes through unchanged, since the
// text is run as a script and not placed in a page, and the quote is escaped as JSON requires.
TEST_F(Dispatcher, ChannelSendRunsTheDeliveryScriptInTheChannelsWindow) {
    Channel channel{"main", 12};
    ASSERT_TRUE(
        channel_send(channel, nlohmann::json{{"kind", "delta"}, {"text", "a</script>\"b"}}));
    // Sending to a window that doesn't exist reports false and records nothing, which is why one
    // script is expected below.
    EXPECT_FALSE(channel_send(Channel{"gone", 3}, nlohmann::json(nullptr)));
    // The record is shared with other threads, so the lock is held for as long as the reference
    // into it is used.
    std::lock_guard lock(fake_web::lock());
    const auto& scripts = fake_web::recorded().scripts;
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].first, "main");
    // The script first tests for the page's object, so a page that hasn't set it up skips the
    // delivery instead of raising an error.
    EXPECT_EQ(
        scripts[0].second,
        R"(window.__QUOV__&&window.__QUOV__.deliver(12,{"kind":"delta","text":"a</script>\"b"}))");
}

#ifdef QUOV_TEST_BUILD
TEST_F(Dispatcher, TestCommandsAnswerToTheMainWindowOnly) {
    // This test needs the program's own bodies, so the echoes from SetUp have to go before the
    // real ones are registered.
    detach_all_command_bodies();
    register_command_bodies();
    expect_cases(main_page,
                 {
                     {"test_echo", R"({"value":"hi"})", true, "\"hi\""},
                     {"test_echo_async", R"({"value":"hé"})", true, "\"hé\""},
                     {"test_fail", "{}", false, "test failure"},
                     {"test_channel", R"({"onEvent":"__CHANNEL__:5","count":3})", true, "null"},
                 });
    // The same call that succeeded for the main window, now refused for the window, and below for
    // the origin of a page served over HTTP.
    expect_cases(panel_page, {{"test_echo", R"({"value":"hi"})", false,
                               "Command test_echo not allowed by ACL"}});
    expect_cases(Caller{"main", "http://127.0.0.1:9"}, {{"test_echo", R"({"value":"hi"})", false,
                                                         "Command test_echo not allowed by ACL"}});
    std::lock_guard lock(fake_web::lock());
    std::vector<std::string> sent;
    for (const auto& [window, script] : fake_web::recorded().scripts)
        sent.push_back(window + " " + script);
    // A count of 3 sends the numbers 0 to 2, in that order, to the channel given in the call. The
    // refused calls and the plain echoes leave no script behind.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"(main window.__QUOV__&&window.__QUOV__.deliver(5,{"n":0}))",
                        R"(main window.__QUOV__&&window.__QUOV__.deliver(5,{"n":1}))",
                        R"(main window.__QUOV__&&window.__QUOV__.deliver(5,{"n":2}))",
                    }));
}
#endif

}  // namespace
}  // namespace quov
