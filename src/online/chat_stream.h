// The chat answer's server-sent event stream, without any network: cutting events out of the bytes
// as they arrive, reading each event's JSON frame, and deciding what each frame means for the chat
// screen (the `ChatEvent`s to send) and for the connection (read on, finished, stopped, pause).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

// One unfinished event may hold at most this many bytes; past it the connection counts as broken
// off (and is reopened from `since`), so an event that never ends cannot fill memory.
inline constexpr std::size_t kLargestChatEvent = 4u << 20;
// What the chat screen holds of one answer: Markdown past this many bytes (some 80,000 words) is
// left out and the screen is told once (a Cut event). Nobody reads further, and every redraw
// carries all the screen holds across the bridge and back as HTML on the main thread, which
// costs about a quarter of a second per megabyte on a busy machine.
inline constexpr std::size_t kLargestChatAnswer = 500'000;

// The one message type of a chat answer's channel.
struct ChatEvent {
    enum class Kind {
        Text,
        Snapshot,
        Step,
        Report,
        Reconnecting,
        Final,
        NeedsInput,
        Stopped,
        Failed,
        Cut
    };
    Kind kind = Kind::Text;
    std::string text;  // content (Text, Snapshot), label (Step), task_id (Report), html (Final),
                       // code (Failed)
    bool partial = false;  // Final
};

// {"kind": ..., then the kind's own keys in their order}.
nlohmann::ordered_json chat_event_json(const ChatEvent& event);

// The JSON value of one event, with its sequence number: the frame's `seq` when that is a
// non-negative integer, else the event's `id:` line.
struct ChatFrame {
    nlohmann::json value;
    std::optional<std::uint64_t> seq;
};

// The id of an `id:` line's rest: an optional "+" and decimal digits fitting 64 bits unsigned,
// white space at both ends ignored; anything else is none.
std::optional<std::uint64_t> read_event_id(std::string_view rest);

// The frame of one event block (the bytes up to and including its "\n\n"); none when the block
// carries no data or its data is not JSON.
std::optional<ChatFrame> read_event_block(std::string_view block);

// Cuts events out of one connection's bytes. Only the bytes that arrived since the last feed are
// searched for the end of an event.
class ChatEventCutter {
public:
    struct Cut {
        std::vector<ChatFrame> frames;  // of the blocks this chunk completed, in order
        std::size_t blocks = 0;         // blocks completed, frames or not (comments, empty data)
        bool overflow = false;          // the unfinished event reached kLargestChatEvent
    };
    Cut feed(std::string_view chunk);
    std::size_t pending() const { return buffer_.size(); }

private:
    std::string buffer_;
    std::size_t searched_ = 0;  // bytes of buffer_ known to hold no "\n\n"
};

// Keeps one answer on the chat screen within kLargestChatAnswer, as the screen builds it: text
// events append, a snapshot replaces.
class ChatAnswerCap {
public:
    struct Fit {
        bool send = true;  // false: nothing of the event is left to show
        bool cut = false;  // the screen is to be told now that the answer was cut
    };
    // Cuts a Text or Snapshot event's content at a character to what the cap leaves; other events
    // pass as they are.
    Fit fit(ChatEvent& event);
    // The same for the finished answer's Markdown.
    Fit fit_final(std::string& markdown);

private:
    bool cut_once();

    std::size_t shown_ = 0;  // bytes of Markdown the screen holds
    bool told_ = false;
};

// The step label of a "tool_call" or "agent_start" frame; empty when it has none.
std::string chat_step_label(const nlohmann::json& frame);

// What the frames of one chunk mean.
struct FramesHandled {
    enum class Next { Read, Finished, Cancelled, Pause };
    std::vector<ChatEvent> events;  // to send, in order
    Next next = Next::Read;
    std::chrono::seconds pause{0};  // Pause
};

// Handles frames in order, moving `since` to the highest sequence number seen, until one ends the
// connection; the frames after it are not looked at.
FramesHandled handle_chat_frames(const std::vector<ChatFrame>& frames, std::uint64_t& since);

}  // namespace quov
