// Argument decoding. No value is converted: a kind accepts only its own JSON type and range, and
// a refusal carries the reader's reason in the wording below.
#include "core/commands.h"

#include "base/strict_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quov {

namespace {

// Filled with key, command name and reason, in that order, for each refusal built here. A string
// "7" for the Integer `id` of deals_files gives: invalid args `id` for command `deals_files`:
// invalid type: string "7", expected i64.
constexpr std::string_view invalid_args_text = "invalid args `{}` for command `{}`: {}";
constexpr std::string_view missing_key_text = "command {} missing required key {}";
constexpr std::string_view bytes_payload_text =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
constexpr std::string_view channel_prefix = "__CHANNEL__:";
constexpr char too_long_text[] = "the arguments are longer than {} MiB";
constexpr char too_deep_text[] = "the arguments nest deeper than {} levels";

// An optional kind shares the wording of its plain kind, so a refusal never mentions that null
// would also have been accepted.
const char* expected_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText:
            return "a string";
        case ArgKind::Integer:
        case ArgKind::OptionalInteger:
            return "i64";
        case ArgKind::Count:
        case ArgKind::OptionalCount:
            return "u32";
        case ArgKind::Flag:
            return "a boolean";
        case ArgKind::RegionWord:
            return "a region word";
        case ArgKind::Channel:
            return "a channel reference";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return "";
}

// How the reader names the value it did not want: `invalid type: string "7"`.
std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case nlohmann::json::value_t::number_integer:
            // The parser stores negative numbers as signed and the rest as unsigned, so both cases
            // are needed to print the full range of either.
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", v.get<double>());
        case nlohmann::json::value_t::string:
            // dump adds the quotes and escapes. With `replace`, bytes that are not UTF-8 become a
            // replacement character instead of an exception; decoding runs outside the
            // dispatcher's try blocks, so a throw here would leave the call unanswered.
            return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unknown value";
    }
}

// For a value of the wrong JSON type; wrong_value is for the right type with a number out of range
// or a string of the wrong form.
Error wrong_type(const nlohmann::json& v, ArgKind kind) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected_name(kind)));
}

Error wrong_value(const nlohmann::json& v, ArgKind kind) {
    return fail(fmt::format("invalid value: {}, expected {}", describe(v), expected_name(kind)));
}

Result<CommandArgs::Value> decode_integer(const nlohmann::json& v, ArgKind kind) {
    // is_number_integer is also true for unsigned numbers, so the second test is what singles out
    // the signed ones, which fit as they are.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return CommandArgs::Value{v.get<std::int64_t>()};
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Checked before the cast, which would otherwise wrap to a negative number.
        // 9223372036854775807 passes; 9223372036854775808 is one too large and is refused as an
        // invalid value.
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return wrong_value(v, kind);
        return CommandArgs::Value{std::int64_t(n)};
    }
    return wrong_type(v, kind);
}

Result<CommandArgs::Value> decode_count(const nlohmann::json& v, ArgKind kind) {
    // Refuses floats too, even whole ones: 3.0 is a floating point value to the JSON library, so
    // it is a wrong type rather than a count of 3.
    if (!v.is_number_integer()) return wrong_type(v, kind);
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return wrong_value(v, kind);
        return CommandArgs::Value{std::uint32_t(n)};
    }
    // Parsed text gets here only with negative numbers, so -1 is an invalid value. JSON built in
    // code may hold a non-negative number as signed, which is why the upper bound is tested as
    // well.
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return wrong_value(v, kind);
    return CommandArgs::Value{std::uint32_t(n)};
}

Result<CommandArgs::Value> decode_region(const nlohmann::json& v) {
    if (!v.is_string()) return wrong_type(v, ArgKind::RegionWord);
    const auto& word = v.get_ref<const std::string&>();
    // The match is exact, so "China" is refused. The word is stored as a string, which is what
    // region() reads back.
    if (word == "china" || word == "global") return CommandArgs::Value{word};
    return fail(fmt::format("unknown variant `{}`, expected `china` or `global`", word));
}

// Turns "__CHANNEL__:7" into channel 7 of the calling window. The window comes from the caller and
// not from the argument, so a page can only name channels of its own window.
Result<CommandArgs::Value> decode_channel(const nlohmann::json& v, const std::string& window) {
    if (!v.is_string()) return wrong_type(v, ArgKind::Channel);
    std::string_view s = v.get_ref<const std::string&>();
    if (!s.starts_with(channel_prefix)) return wrong_value(v, ArgKind::Channel);
    std::string_view digits = s.substr(channel_prefix.size());
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Each test catches something: no digits at all, a character that is not a digit, or, through
    // ec, a number above 64 bits such as 18446744073709551616. Leading zeros are accepted, so
    // "007" is channel 7.
    bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
    if (!all_digits || ec != std::errc() || end != digits.data() + digits.size())
        return wrong_value(v, ArgKind::Channel);
    return CommandArgs::Value{Channel{window, id}};
}

Result<CommandArgs::Value> decode_value(const nlohmann::json& v, ArgKind kind,
                                        const std::string& window) {
    // Null is settled first and only for optional kinds, where it becomes the empty variant. For
    // any other kind null goes on to the second switch and is refused as an invalid type.
    switch (kind) {
        case ArgKind::OptionalText:
        case ArgKind::OptionalInteger:
        case ArgKind::OptionalCount:
            if (v.is_null()) return CommandArgs::Value{};
            break;
        default:
            break;
    }
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText:
            if (!v.is_string()) return wrong_type(v, kind);
            return CommandArgs::Value{v.get<std::string>()};
        case ArgKind::Integer:
        case ArgKind::OptionalInteger:
            return decode_integer(v, kind);
        case ArgKind::Count:
        case ArgKind::OptionalCount:
            return decode_count(v, kind);
        case ArgKind::Flag:
            if (!v.is_boolean()) return wrong_type(v, kind);
            return CommandArgs::Value{v.get<bool>()};
        case ArgKind::RegionWord:
            return decode_region(v);
        case ArgKind::Channel:
            return decode_channel(v, window);
    }
    return wrong_type(v, kind);
}

// Must name the same kinds as the first switch in decode_value: this one covers an absent key,
// that one an explicit null, and the two are meant to give the same empty value.
bool is_optional(ArgKind kind) {
    return kind == ArgKind::OptionalText || kind == ArgKind::OptionalInteger ||
           kind == ArgKind::OptionalCount;
}

// The reason one argument did not decode, or its value.
Result<CommandArgs::Value> decode_one(const CommandSpec& command, const ArgSpec& arg,
                                      const nlohmann::json* args, const std::string& window) {
    // Tested before the optional kinds, so a raw bytes payload is refused even when the argument
    // could have been left out.
    if (args == nullptr)
        return fail(fmt::format(fmt::runtime(bytes_payload_text), command.name, arg.key));
    const nlohmann::json* value = nullptr;
    // JSON that is not an object, such as [1], has no keys: required arguments are then reported
    // missing and optional ones come out empty.
    if (args->is_object()) {
        auto it = args->find(arg.key);
        if (it != args->end()) value = &*it;
    }
    if (value == nullptr) {
        if (is_optional(arg.kind)) return CommandArgs::Value{};
        return fail(fmt::format(fmt::runtime(missing_key_text), command.name, arg.key));
    }
    return decode_value(*value, arg.kind, window);
}

// Being noreturn lets entry() end without a return value. The key is printed with an explicit
// length because a string_view need not end in a null byte.
[[noreturn]] void misuse(std::string_view key) {
    std::fprintf(stderr, "command body asked for undeclared argument %.*s\n", int(key.size()),
                 key.data());
    std::abort();
}

}  // namespace

std::optional<std::string> unread_args_refusal(const CommandSpec& command,
                                               std::string_view args_json) {
    // Without declared arguments the text is never parsed, so its size does not matter, and
    // args.front() below would have no element to name.
    if (command.args.empty()) return std::nullopt;
    std::string why;
    // Length goes first, so the nesting scan never runs over more than the limit. Exactly 1048576
    // bytes still pass; the shift by 20 turns that limit into the 1 of "longer than 1 MiB".
    if (args_json.size() > kLargestCallArguments) {
        why = fmt::format(too_long_text, kLargestCallArguments >> 20);
    } else if (json_nests_deeper_than(args_json, kDeepestCallArguments)) {
        why = fmt::format(too_deep_text, kDeepestCallArguments);
    } else {
        return std::nullopt;
    }
    return fmt::format(fmt::runtime(invalid_args_text), command.args.front().key, command.name,
                       why);
}

Result<CommandArgs> decode_command_args(const CommandSpec& command, const nlohmann::json* args,
                                        const std::string& caller_window) {
    CommandArgs decoded;
    // Walks the declared arguments, not the keys sent, so extra keys are ignored. The first
    // failure ends the loop and drops what was decoded before it.
    for (const auto& arg : command.args) {
        auto value = decode_one(command, arg, args, caller_window);
        if (!value)
            return fail(fmt::format(fmt::runtime(invalid_args_text), arg.key, command.name,
                                    value.error_text()));
        decoded.set(arg.key, arg.kind, std::move(value).value());
    }
    return decoded;
}

// Setting a key again replaces both its kind and its value, so a key has at most one entry.
void CommandArgs::set(std::string key, ArgKind kind, Value value) {
    for (auto& e : entries_) {
        if (e.key == key) {
            e.kind = kind;
            e.value = std::move(value);
            return;
        }
    }
    entries_.push_back({std::move(key), kind, std::move(value)});
}

// Key and kind must both match: calling text() on an OptionalText argument aborts even when a
// string was sent. The returned reference lasts only until the next set(), which may move the
// entries.
const CommandArgs::Entry& CommandArgs::entry(std::string_view key, ArgKind kind) const {
    for (const auto& e : entries_)
        if (e.key == key && e.kind == kind) return e;
    misuse(key);
}

const std::string& CommandArgs::text(std::string_view key) const {
    // The kind was matched by entry(), but the variant was not: std::get throws if set() was given
    // a value that does not fit its kind. Decoded values always fit.
    return std::get<std::string>(entry(key, ArgKind::Text).value);
}

std::int64_t CommandArgs::integer(std::string_view key) const {
    return std::get<std::int64_t>(entry(key, ArgKind::Integer).value);
}

std::uint32_t CommandArgs::count(std::string_view key) const {
    return std::get<std::uint32_t>(entry(key, ArgKind::Count).value);
}

bool CommandArgs::flag(std::string_view key) const {
    return std::get<bool>(entry(key, ArgKind::Flag).value);
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    const auto& v = entry(key, ArgKind::OptionalText).value;
    // An absent or null argument is held as std::monostate, so get_if finds no string and the
    // answer is nullopt. An empty string is still a value and is returned as one.
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> CommandArgs::optional_integer(std::string_view key) const {
    const auto& v = entry(key, ArgKind::OptionalInteger).value;
    if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
    return std::nullopt;
}

std::optional<std::uint32_t> CommandArgs::optional_count(std::string_view key) const {
    const auto& v = entry(key, ArgKind::OptionalCount).value;
    if (auto* n = std::get_if<std::uint32_t>(&v)) return *n;
    return std::nullopt;
}

const std::string& CommandArgs::region(std::string_view key) const {
    return std::get<std::string>(entry(key, ArgKind::RegionWord).value);
}

const Channel& CommandArgs::channel(std::string_view key) const {
    return std::get<Channel>(entry(key, ArgKind::Channel).value);
}

}  // namespace quov
