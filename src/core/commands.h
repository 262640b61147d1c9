// The command table: every command a page may call, as data (name, ordered arguments with their
// kinds, sync or async), and the dispatcher that answers each call exactly once.
//
// A module attaches its bodies from its `register_<module>_commands()` (listed in
// command_bodies.cpp):
//
//     attach_command_body("deals_history", [](const CommandArgs& args, const Caller&)
//                                               -> Result<nlohmann::ordered_json> {
//         std::int64_t id = args.integer("id");
//         ...
//         return nlohmann::ordered_json::array();   // or fail("the error text")
//     });
//
// A body sees only arguments that decoded: the accessor of each declared key answers the decoded
// value (the optional ones std::nullopt when absent or null). Asking for a key the command does
// not declare, or with the wrong kind, is a programming error and aborts. `null` answers
// nothing-to-report. Sync bodies run on the main thread, async ones on the worker pool.
#pragma once

#include "base/result.h"
#include "core/capabilities.h"

#include <nlohmann/json.hpp>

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

// ok: the value as JSON text; !ok: the error text itself, not JSON-quoted.
struct CommandAnswer {
    bool ok = true;
    std::string json;
};
using AnswerFn = std::function<void(CommandAnswer)>;

// A call's argument text is refused unread when it is longer than this or nests deeper than
// kDeepestCallArguments: sync commands read it on the main thread, and even carrying it there
// costs about a quarter of a second per megabyte on a busy machine. The longest a page sends is
// chat_render's answer, which the chat follower cuts at kLargestChatAnswer (500,000 bytes), so
// its JSON text fits unless half of it is escaped.
inline constexpr std::size_t kLargestCallArguments = std::size_t{1} << 20;
// Arguments are an object of plain values: two levels; the rest is room to spare.
inline constexpr std::size_t kDeepestCallArguments = 64;

// Allowance, name, argument decoding, then the body; `answer` is called exactly once, from any
// thread. args_json is the page's argument object as JSON text; empty means none was passed, and
// text that is not JSON at all is treated as a raw bytes payload, which has no keys.
void call_command(const Caller& caller, std::string_view name, std::string_view args_json,
                  AnswerFn answer);

// A channel a page created; messages sent through it reach its onmessage in that window.
struct Channel {
    std::string window;
    std::uint64_t id = 0;
};
Result<void> channel_send(const Channel& channel, const nlohmann::json& message);
Result<void> channel_send(const Channel& channel, const nlohmann::ordered_json& message);

enum class ArgKind {
    Text,
    Integer,  // 64-bit signed
    Count,    // 32-bit unsigned
    Flag,
    OptionalText,
    OptionalInteger,
    OptionalCount,
    RegionWord,  // "china" or "global", handed to the body as the word
    Channel,
};

enum class Runs { Sync, Async };

struct ArgSpec {
    std::string key;
    ArgKind kind;
};

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    Runs runs;
};

// The 64 commands (plus the test commands in a test build), in the table's order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

class CommandArgs {
public:
    using Value =
        std::variant<std::monostate, std::string, std::int64_t, std::uint32_t, bool, Channel>;

    const std::string& text(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::uint32_t count(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<std::int64_t> optional_integer(std::string_view key) const;
    std::optional<std::uint32_t> optional_count(std::string_view key) const;
    const std::string& region(std::string_view key) const;  // "china" or "global"
    const Channel& channel(std::string_view key) const;

    // Filled by the dispatcher (and by tests that call a body directly).
    void set(std::string key, ArgKind kind, Value value);

private:
    struct Entry {
        std::string key;
        ArgKind kind;
        Value value;
    };
    const Entry& entry(std::string_view key, ArgKind kind) const;
    std::vector<Entry> entries_;
};

using CommandBody =
    std::function<Result<nlohmann::ordered_json>(const CommandArgs&, const Caller&)>;

// A body that answers later, exactly once and from any thread, through the function it is handed:
// for a call that waits on something without holding a thread meanwhile. It runs on the calling
// thread, after the arguments decoded, and returns at once.
using LaterAnswer = std::function<void(Result<nlohmann::ordered_json>)>;
using DeferredCommandBody = std::function<void(const CommandArgs&, const Caller&, LaterAnswer)>;

// Attaches the body of a declared command (replacing any earlier one). Until a body is attached a
// declared command answers "Command {} not found".
void attach_command_body(std::string_view name, CommandBody body);
void attach_deferred_command_body(std::string_view name, DeferredCommandBody body);
// Forgets every attached body; tests start from a clean table with it.
void detach_all_command_bodies();

// The dispatcher's refusal of a call whose argument text is not even read: longer than
// kLargestCallArguments or nesting deeper than kDeepestCallArguments, refused as a malformed first
// argument. None for a call that may be read, and for a command without arguments, which reads
// none.
std::optional<std::string> unread_args_refusal(const CommandSpec& command,
                                               std::string_view args_json);

// Decodes the call's arguments as the dispatcher does; the error is the full refusal text.
// args is null when the call carried a raw bytes payload.
Result<CommandArgs> decode_command_args(const CommandSpec& command, const nlohmann::json* args,
                                        const std::string& caller_window);

}  // namespace quov
