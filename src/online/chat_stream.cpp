/*
 * Turns the raw bytes of a chat event stream into the events the chat screen shows.
 * ChatEventCutter gathers chunks until a blank line completes an event, read_event_block makes a
 * frame of it, and handle_chat_frames translates frames into events, moves the sequence number on
 * and says whether to keep reading. ChatAnswerCap limits the answer text, and chat_event_json
 * gives an event the form the page receives. The cutter holds an unfinished event between chunks,
 * so it belongs to one connection, while the cap counts one answer across connections.
 */
#include "online/chat_stream.h"

#include "base/log.h"
#include "base/strict_json.h"
#include "base/unicode_text.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quov {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kTarget = "quov_desktop::chat";
constexpr std::string_view kEventEnd = "\n\n";
constexpr std::string_view kDataField = "data:";
constexpr std::string_view kIdField = "id:";
constexpr std::chrono::seconds kDefaultPause{5};
constexpr std::chrono::seconds kLongestPause{30};

const char* kind_word(ChatEvent::Kind kind) {
    switch (kind) {
        case ChatEvent::Kind::Text:
            return "text";
        case ChatEvent::Kind::Snapshot:
            return "snapshot";
        case ChatEvent::Kind::Step:
            return "step";
        case ChatEvent::Kind::Report:
            return "report";
        case ChatEvent::Kind::Reconnecting:
            return "reconnecting";
        case ChatEvent::Kind::Final:
            return "final";
        case ChatEvent::Kind::NeedsInput:
            return "needs_input";
        case ChatEvent::Kind::Stopped:
            return "stopped";
        case ChatEvent::Kind::Failed:
            return "failed";
        case ChatEvent::Kind::Cut:
            return "cut";
    }
    return "failed";
}

std::string_view trim_white_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(next_code_point_or_replacement(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

bool starts_with(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

std::optional<std::uint64_t> non_negative_integer(const json& value) {
    // The unsigned test has to come first: is_number_integer() holds for unsigned numbers as well,
    // and one above the int64_t range would come out negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::uint64_t> frame_number(const json& frame, const char* key) {
    if (!frame.is_object()) return std::nullopt;
    auto found = frame.find(key);
    if (found == frame.end()) return std::nullopt;
    return non_negative_integer(*found);
}

// A missing key, a wrong type and an empty text all come back empty; report_task has to tell them
// apart and looks up its key itself.
std::string string_field(const json& frame, const char* key) {
    if (!frame.is_object()) return {};
    auto found = frame.find(key);
    if (found == frame.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// A service word as a label: "web_search" reads "Web search".
std::string label_of_word(std::string_view trimmed) {
    std::string spaced(trimmed);
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == '_' || c == '-' || c == '.'; }, ' ');
    // Trimmed after the replacement, since "_run" has become " run" and is to end as "Run". A word
    // made of separators only gives an empty label.
    std::string_view rest = trim_white(spaced);
    if (rest.empty()) return {};
    std::size_t after_first = 0;
    const char32_t first = next_code_point_or_replacement(rest, after_first);
    return upper_full(first) + std::string(rest.substr(after_first));
}

std::chrono::seconds pause_of(const json& frame) {
    auto seconds = frame_number(frame, "retry_after_seconds");
    if (!seconds) return kDefaultPause;
    // Compared before the conversion, so a huge number does not reach the signed seconds. 12 gives
    // 12 s, 45 gives 30 s, 0 means no wait, and -1 or a quoted "12" gives the default 5 s.
    if (*seconds > static_cast<std::uint64_t>(kLongestPause.count())) return kLongestPause;
    return std::chrono::seconds(*seconds);
}

}  // namespace

ordered_json chat_event_json(const ChatEvent& event) {
    ordered_json out = ordered_json::object();
    out["kind"] = kind_word(event.kind);
    switch (event.kind) {
        case ChatEvent::Kind::Text:
        case ChatEvent::Kind::Snapshot:
            out["content"] = event.text;
            break;
        case ChatEvent::Kind::Step:
            out["label"] = event.text;
            break;
        case ChatEvent::Kind::Report:
            out["task_id"] = event.text;
            break;
        case ChatEvent::Kind::Final:
            out["html"] = event.text;
            out["partial"] = event.partial;
            break;
        case ChatEvent::Kind::Failed:
            out["code"] = event.text;
            break;
        case ChatEvent::Kind::Reconnecting:
        case ChatEvent::Kind::NeedsInput:
        case ChatEvent::Kind::Stopped:
        case ChatEvent::Kind::Cut:
            break;
    }
    return out;
}

std::optional<std::uint64_t> read_event_id(std::string_view rest) {
    rest = trim_white(rest);
    if (starts_with(rest, "+")) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests whether value * 10 + digit would pass kMax without computing it. After
        // 1844674407370955161 a 5 is still taken, as (kMax - 5) / 10 equals that value; a 6 lowers
        // the bound by one and gives none.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ChatFrame> read_event_block(std::string_view block) {
    // Done on a complete block, so a character split over two chunks has its bytes together again.
    // The views below point into `text`.
    const std::string text = utf8_replacing_subparts(block);
    std::string data;
    std::optional<std::uint64_t> id;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (starts_with(line, kDataField)) {
            // Several data lines are joined with nothing between them: `{"a":` and `1}` parse as
            // `{"a":1}`.
            data += trim_white_start(line.substr(kDataField.size()));
        } else if (starts_with(line, kIdField)) {
            // The last id line counts, and an unreadable one clears the id before it.
            id = read_event_id(line.substr(kIdField.size()));
        }
    }
    // Comments and blocks with only an id end here; feed() still counts them in `blocks`, which
    // keeps a quiet connection alive.
    if (data.empty()) return std::nullopt;
    auto value = parse_json_strictly(data);
    if (!value) {
        log_info(kTarget, "skipped an unreadable chat frame");
        return std::nullopt;
    }
    ChatFrame frame{std::move(value.value()), std::nullopt};
    frame.seq = frame_number(frame.value, "seq");
    // The number inside the JSON goes before the id line.
    if (!frame.seq) frame.seq = id;
    return frame;
}

ChatEventCutter::Cut ChatEventCutter::feed(std::string_view chunk) {
    Cut cut;
    buffer_.append(chunk);
    std::size_t taken = 0;
    // A "\n\n" may straddle the old bytes and the new: look again from the last old byte.
    std::size_t from = searched_ > 0 ? searched_ - 1 : 0;
    for (;;) {
        const std::size_t end = buffer_.find(kEventEnd, from);
        if (end == std::string::npos) break;
        const std::size_t block_end = end + kEventEnd.size();
        // The view into buffer_ holds only until the erase below, which therefore waits until the
        // complete events have been read.
        auto frame = read_event_block(std::string_view(buffer_).substr(taken, block_end - taken));
        if (frame) cut.frames.push_back(std::move(*frame));
        ++cut.blocks;
        taken = block_end;
        from = block_end;
    }
    buffer_.erase(0, taken);
    // The rest has no event end in it, so the next search can skip these bytes. With "data:1\n"
    // left, searched_ is 7 and the search restarts at 6, where a "\n" arriving next completes the
    // event.
    searched_ = buffer_.size();
    // Measures only the unfinished rest; events completed by this chunk are returned along with
    // the overflow.
    cut.overflow = buffer_.size() >= kLargestChatEvent;
    return cut;
}

bool ChatAnswerCap::cut_once() {
    return !std::exchange(told_, true);
}

ChatAnswerCap::Fit ChatAnswerCap::fit(ChatEvent& event) {
    Fit fit;
    if (event.kind == ChatEvent::Kind::Snapshot) {
        // A snapshot replaces the text shown so far, so the count starts again; a cut already told
        // is not told twice.
        shown_ = 0;
    } else if (event.kind != ChatEvent::Kind::Text) {
        return fit;
    } else if (shown_ == kLargestChatAnswer) {
        // The answer is full: later text has no place.
        fit.send = false;
        // The order matters: an empty text must not use up the one notice.
        fit.cut = !event.text.empty() && cut_once();
        return fit;
    }
    // shown_ does not pass the cap, so the subtraction cannot wrap. A text that fills the cap
    // exactly goes through without a notice.
    if (event.text.size() <= kLargestChatAnswer - shown_) {
        shown_ += event.text.size();
        return fit;
    }
    event.text = std::string(first_bytes_whole(event.text, kLargestChatAnswer - shown_));
    // Set to the cap even if keeping a character whole left a few bytes unused, or a later short
    // text would appear after the gap.
    shown_ = kLargestChatAnswer;
    // A snapshot is sent even when nothing of it is left, because it still replaces the older
    // text.
    fit.send = !event.text.empty() || event.kind == ChatEvent::Kind::Snapshot;
    fit.cut = cut_once();
    return fit;
}

ChatAnswerCap::Fit ChatAnswerCap::fit_final(std::string& markdown) {
    Fit fit;
    // The final text is measured by itself, whatever the stream has shown, but shares the single
    // notice with fit().
    if (markdown.size() > kLargestChatAnswer) {
        markdown = std::string(first_bytes_whole(markdown, kLargestChatAnswer));
        fit.cut = cut_once();
    }
    return fit;
}

std::string chat_step_label(const json& frame) {
    for (const char* key : {"name", "agent_name", "agent_type"}) {
        const std::string value = string_field(frame, key);
        const std::string_view trimmed = trim_white(value);
        if (trimmed.empty()) continue;
        // "planner" becomes "Planner" and "SQL.run" becomes "SQL run", while "Data Agent" is kept
        // as it stands.
        const bool word_like = trimmed.find_first_of("_-.") != std::string_view::npos ||
                               (trimmed.front() >= 'a' && trimmed.front() <= 'z');
        return word_like ? label_of_word(trimmed) : std::string(trimmed);
    }
    return {};
}

FramesHandled handle_chat_frames(const std::vector<ChatFrame>& frames, std::uint64_t& since) {
    using Kind = ChatEvent::Kind;
    FramesHandled handled;
    auto send = [&](Kind kind, std::string text = {}) {
        handled.events.push_back(ChatEvent{kind, std::move(text), false});
    };
    for (const ChatFrame& frame : frames) {
        // Taken before the type is looked at, so frames of unknown types count too. With `since`
        // at 12, a repeated frame 9 leaves it at 12.
        if (frame.seq) since = std::max(since, *frame.seq);
        const std::string type = string_field(frame.value, "type");
        if (type == "chunk") {
            send(Kind::Text, string_field(frame.value, "content"));
        } else if (type == "partial_snapshot") {
            send(Kind::Snapshot, string_field(frame.value, "content"));
        } else if (type == "tool_call" || type == "agent_start") {
            std::string label = chat_step_label(frame.value);
            if (!label.empty()) send(Kind::Step, std::move(label));
        } else if (type == "report_task") {
            auto task = frame.value.find("task_id");
            if (task != frame.value.end() && task->is_string())
                send(Kind::Report, task->get<std::string>());
        } else if (type == "plan_proposal" || type == "user_input_required") {
            send(Kind::NeedsInput);
        } else if (type == "done" || type == "error") {
            // Both words only end the stream; the follower learns the task's outcome from its
            // status afterwards. Frames behind this one are dropped and do not move `since`.
            handled.next = FramesHandled::Next::Finished;
            return handled;
        } else if (type == "cancelled") {
            send(Kind::Stopped);
            handled.next = FramesHandled::Next::Cancelled;
            return handled;
        } else if (type == "transport_pause") {
            handled.next = FramesHandled::Next::Pause;
            handled.pause = pause_of(frame.value);
            return handled;
        }
    }
    return handled;
}

}  // namespace quov
