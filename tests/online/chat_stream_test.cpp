/*
 * Follows a chat stream from raw bytes to what the screen receives. A cutter turns bytes into JSON
 * frames and keeps the unfinished rest, frames become events plus a next move and a sequence
 * number, events are printed as JSON, and a cap bounds the answer's text. The cutter and the cap
 * carry state between calls, so each table row that uses one starts with a new object.
 */
#include "online/chat_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quov {
namespace {

using nlohmann::json;

struct Seen {
    std::vector<std::string> frames;  // compact JSON of each frame
    std::vector<std::optional<std::uint64_t>> seqs;
    bool overflow = false;
    std::size_t pending = 0;
};

// One cutter takes all the pieces, so an event or character that spans two of them comes out whole
// only if the cutter keeps the rest between feeds. `piece` must be above zero, or `at` would not
// advance.
Seen feed_in_pieces(std::string_view bytes, std::size_t piece) {
    ChatEventCutter cutter;
    Seen seen;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        auto cut = cutter.feed(bytes.substr(at, piece));
        for (const auto& frame : cut.frames) {
            seen.frames.push_back(frame.value.dump());
            seen.seqs.push_back(frame.seq);
        }
        seen.overflow = seen.overflow || cut.overflow;
    }
    seen.pending = cutter.pending();
    return seen;
}

constexpr std::optional<std::uint64_t> none = std::nullopt;

// The same bytes must give the same frames however they arrive. An event ends at two LF bytes in a
// row, so CR LF followed by a lone LF ends one and CR LF CR LF does not. Data lines join with
// nothing between them: `Hel` and `lo` make `Hello`. Blocks without data, with text that is not
// JSON or with a repeated key give no frame, yet leave nothing pending.
TEST(ChatEventCutter, CutsAlikeWholeAndByteByByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> frames;
        // An unsigned `seq` in the data comes first, then the last `id` line. An `id` may carry a
        // plus sign; a minus, a fraction, no digits or a value past 64 bits leaves the frame
        // without a number.
        std::vector<std::optional<std::uint64_t>> seqs;
        // Bytes still waiting for their separator. `data: {"a":1}` is 13 bytes and CR LF CR LF
        // adds 4, hence 17; in the last row `data: 2` and its LF leave 8.
        std::size_t pending;
    } cases[] = {
        {"two events",
         "data: {\"a\":1}\n\ndata: {\"a\":2}\n\n",
         {R"({"a":1})", R"({"a":2})"},
         {none, none},
         0},
        {"a character split between chunks",
         "data: \"\xC3\xA9t\xC3\xA9\"\n\n",
         {"\"été\""},
         {none},
         0},
        {"an ill-formed byte becomes U+FFFD",
         "data: \"a\xFF\"\n\n",
         {"\"a\xEF\xBF\xBD\""},
         {none},
         0},
        {"data over two lines, cut inside a text",
         "data: {\"content\":\"Hel\ndata: lo\"}\n\n",
         {R"({"content":"Hello"})"},
         {none},
         0},
        {"tabs and blanks after data:", "data:\t  \t{\"a\":1}\n\n", {R"({"a":1})"}, {none}, 0},
        {"CR LF line ends inside a block",
         "id: 4\r\ndata: {\"a\":1}\r\n\n",
         {R"({"a":1})"},
         {4},
         0},
        {"CR LF CR LF is no separator", "data: {\"a\":1}\r\n\r\n", {}, {}, 17},
        {"id +42", "id: +42\ndata: {}\n\n", {"{}"}, {42}, 0},
        {"id -3", "id: -3\ndata: {}\n\n", {"{}"}, {none}, 0},
        {"id 4.5", "id: 4.5\ndata: {}\n\n", {"{}"}, {none}, 0},
        {"empty id", "id:\ndata: {}\n\n", {"{}"}, {none}, 0},
        {"lone +", "id: +\ndata: {}\n\n", {"{}"}, {none}, 0},
        {"id past 64 bits", "id: 18446744073709551616\ndata: {}\n\n", {"{}"}, {none}, 0},
        {"largest id",
         "id: 18446744073709551615\ndata: {}\n\n",
         {"{}"},
         {18446744073709551615u},
         0},
        {"a later id line wins", "id: 3\nid: 5\ndata: {}\n\n", {"{}"}, {5}, 0},
        {"seq wins over id", "id: 42\ndata: {\"seq\":7}\n\n", {R"({"seq":7})"}, {7}, 0},
        {"negative seq falls back to id",
         "id: 9\ndata: {\"seq\":-1}\n\n",
         {R"({"seq":-1})"},
         {9},
         0},
        {"text seq counts as absent", "data: {\"seq\":\"7\"}\n\n", {R"({"seq":"7"})"}, {none}, 0},
        {"other fields are ignored",
         "event: x\nretry: 5\n: comment\ndata: 1\n\n",
         {"1"},
         {none},
         0},
        {"no data is dropped", "id: 5\nevent: x\n\n", {}, {}, 0},
        {"not JSON is dropped", "data: {oops\n\ndata: 2\n\n", {"2"}, {none}, 0},
        {"a key twice is dropped", "data: {\"a\":1,\"a\":2}\n\n", {}, {}, 0},
        {"data: only at the line start", " data: 1\n\n", {}, {}, 0},
        {"an unfinished event stays", "data: 1\n\ndata: 2\n", {"1"}, {none}, 8},
    };
    for (const auto& c : cases) {
        // No row is empty, so its full size is a valid step. Single bytes split each separator and
        // each multi-byte character.
        for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Seen seen = feed_in_pieces(c.bytes, piece);
            EXPECT_EQ(seen.frames, c.frames);
            EXPECT_EQ(seen.seqs, c.seqs);
            EXPECT_EQ(seen.pending, c.pending);
            EXPECT_FALSE(seen.overflow);
        }
    }
}

TEST(ChatEventCutter, AnEventReachingTheCapOverflows) {
    ChatEventCutter cutter;
    const std::string head = "data: {\"seq\":1}\n\ndata: \"";
    auto first = cutter.feed(head);
    EXPECT_EQ(first.frames.size(), 1u);
    EXPECT_FALSE(first.overflow);
    const std::string block(64 * 1024, 'x');
    bool overflow = false;
    std::size_t fed = head.size();
    // Twice the cap bounds the loop itself: without an overflow the test fails at the check below
    // instead of running forever.
    while (!overflow && fed < 2 * kLargestChatEvent) {
        overflow = cutter.feed(block).overflow;
        fed += block.size();
    }
    EXPECT_TRUE(overflow);
    // The feed before the overflow left less than the cap and one more block came on top, which
    // gives both bounds. The bytes are still held after the overflow.
    EXPECT_GE(cutter.pending(), kLargestChatEvent);
    EXPECT_LT(cutter.pending(), kLargestChatEvent + block.size());
}

// A blank or non-text `name` gives way to `agent_name` or `agent_type`. Underscores and dots
// become blanks, blanks and dashes at the ends go, and the first letter is raised: ` -x- ` gives
// `X`, and `ß_x` gives `SS x`, one letter becoming two. `éclair` and `Reading PDF` stay as they
// are. With nothing left, or a frame that is no object, the label is empty.
TEST(ChatStepLabel, Table) {
    struct Case {
        json frame;
        std::string label;
    } cases[] = {
        {{{"name", "web_search"}}, "Web search"},
        {{{"name", "agent.planner"}}, "Agent planner"},
        {{{"name", "summarize"}}, "Summarize"},
        {{{"name", "Searching filings"}}, "Searching filings"},
        {{{"name", "检索"}}, "检索"},
        {{{"name", "  "}, {"agent_name", "code_interpreter"}}, "Code interpreter"},
        {{{"name", "Reading PDF"}, {"agent_name", "other"}}, "Reading PDF"},
        {{{"agent_type", "ß_x"}}, "SS x"},
        {{{"name", 3}, {"agent_type", "éclair"}}, "éclair"},
        {{{"name", "__"}}, ""},
        {{{"name", " -x- "}}, "X"},
        {{{"other", "x"}}, ""},
        {json::array(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_step_label(c.frame), c.label) << c.frame.dump();
}

// Makes frames without the cutter, so the number comes from `seq` alone. It has to be unsigned in
// these texts, since `get` throws on a text and would wrap a negative number.
std::vector<ChatFrame> frames_of(std::initializer_list<const char*> texts) {
    std::vector<ChatFrame> frames;
    for (const char* text : texts) {
        json value = json::parse(text);
        std::optional<std::uint64_t> seq;
        if (value.is_object() && value.contains("seq")) seq = value["seq"].get<std::uint64_t>();
        frames.push_back({value, seq});
    }
    return frames;
}

std::vector<std::string> events_of(const FramesHandled& handled) {
    std::vector<std::string> out;
    for (const auto& event : handled.events) out.push_back(chat_event_json(event).dump());
    return out;
}

// Frames are handled in order until one ends the batch: `done` at 3 leaves the chunk at 4
// unhandled. A chunk without content still gives an empty text, but a step without a label, a
// report whose `task_id` is not text and an unknown type give no event.
TEST(ChatFrames, Table) {
    using Next = FramesHandled::Next;
    struct Case {
        std::vector<ChatFrame> frames;
        std::vector<std::string> events;
        Next next;
        // The highest number among the handled frames, even those without an event: 9 followed by
        // 4 stays 9.
        std::uint64_t since;
        // Compared only when `next` is Pause. Whole seconds from zero up are taken and held to 30,
        // so 120 gives 30 and 0 gives 0; a text, a negative number or a fraction gives 5.
        std::chrono::seconds pause{0};
    } cases[] = {
        {frames_of({R"({"seq":1,"type":"chunk","content":"a"})", R"({"seq":2,"type":"chunk"})"}),
         {R"({"kind":"text","content":"a"})", R"({"kind":"text","content":""})"},
         Next::Read,
         2},
        {frames_of({R"({"type":"partial_snapshot","content":"all"})"}),
         {R"({"kind":"snapshot","content":"all"})"},
         Next::Read,
         0},
        {frames_of({R"({"type":"tool_call","name":"web_search"})", R"({"type":"agent_start"})"}),
         {R"({"kind":"step","label":"Web search"})"},
         Next::Read,
         0},
        {frames_of(
             {R"({"type":"report_task","task_id":""})", R"({"type":"report_task","task_id":17})"}),
         {R"({"kind":"report","task_id":""})"},
         Next::Read,
         0},
        {frames_of({R"({"type":"plan_proposal"})", R"({"type":"user_input_required"})"}),
         {R"({"kind":"needs_input"})", R"({"kind":"needs_input"})"},
         Next::Read,
         0},
        {frames_of({R"({"seq":9,"type":"mystery"})", R"({"seq":4,"type":"Chunk"})"}),
         {},
         Next::Read,
         9},
        {frames_of({R"({"seq":3,"type":"done"})", R"({"seq":4,"type":"chunk","content":"x"})"}),
         {},
         Next::Finished,
         3},
        {frames_of({R"({"type":"error"})"}), {}, Next::Finished, 0},
        {frames_of({R"({"type":"cancelled"})", R"({"type":"chunk","content":"x"})"}),
         {R"({"kind":"stopped"})"},
         Next::Cancelled,
         0},
        {frames_of({R"({"type":"transport_pause","retry_after_seconds":120})"}),
         {},
         Next::Pause,
         0,
         std::chrono::seconds(30)},
        {frames_of({R"({"type":"transport_pause","retry_after_seconds":"10"})"}),
         {},
         Next::Pause,
         0,
         std::chrono::seconds(5)},
        {frames_of({R"({"type":"transport_pause","retry_after_seconds":-1})"}),
         {},
         Next::Pause,
         0,
         std::chrono::seconds(5)},
        {frames_of({R"({"type":"transport_pause","retry_after_seconds":2.5})"}),
         {},
         Next::Pause,
         0,
         std::chrono::seconds(5)},
        {frames_of({R"({"type":"transport_pause","retry_after_seconds":0})"}),
         {},
         Next::Pause,
         0,
         std::chrono::seconds(0)},
    };
    for (const auto& c : cases) {
        std::uint64_t since = 0;
        FramesHandled handled = handle_chat_frames(c.frames, since);
        SCOPED_TRACE(c.frames.front().value.dump());
        EXPECT_EQ(events_of(handled), c.events);
        EXPECT_EQ(handled.next, c.next);
        EXPECT_EQ(since, c.since);
        if (c.next == Next::Pause) {
            EXPECT_EQ(handled.pause, c.pause);
        }
    }
}

TEST(ChatFrames, SinceNeverMovesBack) {
    std::uint64_t since = 42;
    handle_chat_frames(frames_of({R"({"seq":7,"type":"chunk","content":"x"})"}), since);
    EXPECT_EQ(since, 42u);
}

// Compared byte for byte, so key order counts: sorted keys would put `html` and `code` before
// `kind`. The kind decides the name under which the text goes out.
TEST(ChatEventJson, KeysInOrder) {
    using Kind = ChatEvent::Kind;
    EXPECT_EQ(chat_event_json({Kind::Final, "<p>a</p>", true}).dump(),
              R"({"kind":"final","html":"<p>a</p>","partial":true})");
    EXPECT_EQ(chat_event_json({Kind::Failed, "timeout", false}).dump(),
              R"({"kind":"failed","code":"timeout"})");
    EXPECT_EQ(chat_event_json({Kind::Reconnecting, "", false}).dump(),
              R"({"kind":"reconnecting"})");
    EXPECT_EQ(chat_event_json({Kind::Cut, "", false}).dump(), R"({"kind":"cut"})");
}

TEST(ChatAnswerCap, KeepsTheScreensAnswerWithinTheCap) {
    using Kind = ChatEvent::Kind;
    constexpr std::size_t cap = kLargestChatAnswer;
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // `kept` is looked at only for events that are sent. `cut` is true just for the step that
    // first loses text.
    struct Step {
        Kind kind;
        std::string text;
        std::size_t kept;  // bytes of the event's text that go on
        bool send, cut;
    };
    struct Case {
        const char* name;
        // Steps of a row share one cap. With one byte left, `bc` goes on as `b`; with two left,
        // the three-byte sign is dropped whole, and then even `x`, which would fit, is held back.
        // A snapshot starts the count afresh, so 10 bytes of it leave room for cap - 10 more. A
        // Step event passes even after a cut.
        std::vector<Step> steps;
    } cases[] = {
        {"text up to the cap exactly",
         {{Kind::Text, std::string(cap - 1, 'a'), cap - 1, true, false},
          {Kind::Text, "b", 1, true, false},
          {Kind::Text, "", 0, false, false},
          {Kind::Text, "c", 0, false, true}}},
        {"one byte past the cap",
         {{Kind::Text, std::string(cap - 1, 'a'), cap - 1, true, false},
          {Kind::Text, "bc", 1, true, true},
          {Kind::Text, "d", 0, false, false},
          {Kind::Step, "Searching", 9, true, false}}},
        {"a character is never cut in two",
         {{Kind::Text, std::string(cap - 2, 'a'), cap - 2, true, false},
          {Kind::Text, euro, 0, false, true},
          {Kind::Text, "x", 0, false, false}}},
        {"a snapshot replaces what is shown",
         {{Kind::Text, std::string(cap, 'a'), cap, true, false},
          {Kind::Snapshot, std::string(10, 's'), 10, true, false},
          {Kind::Text, std::string(cap - 10, 't'), cap - 10, true, false},
          {Kind::Snapshot, std::string(cap + 1, 's'), cap, true, true},
          {Kind::Snapshot, std::string(cap + 1, 's'), cap, true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatAnswerCap answer;
        for (const auto& step : c.steps) {
            ChatEvent event{step.kind, step.text, false};
            auto fit = answer.fit(event);
            EXPECT_EQ(fit.send, step.send);
            if (fit.send) {
                // EXPECT_EQ would print both texts on a failure, and they can be as long as the
                // cap.
                EXPECT_TRUE(event.text == step.text.substr(0, step.kept));
            }
            EXPECT_EQ(fit.cut, step.cut);
        }
    }

    // The finished answer: the cap exactly stays whole; one byte more is cut, and said once.
    ChatAnswerCap final_answer;
    std::string whole(cap, 'a');
    EXPECT_FALSE(final_answer.fit_final(whole).cut);
    EXPECT_EQ(whole.size(), cap);
    // One byte is left for a three-byte character, so it goes whole and cap - 1 bytes remain, not
    // cap.
    std::string longer = std::string(cap - 1, 'a') + euro;
    EXPECT_TRUE(final_answer.fit_final(longer).cut);
    EXPECT_EQ(longer, std::string(cap - 1, 'a'));
    std::string again(cap + 1, 'a');
    EXPECT_FALSE(final_answer.fit_final(again).cut);
    EXPECT_EQ(again.size(), cap);
}

}  // namespace
}  // namespace quov
