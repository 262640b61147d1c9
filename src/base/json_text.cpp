#include "base/json_text.h"

#include "base/unicode_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quov {
namespace {

using nlohmann::ordered_json;

// The bytes a JSON text cannot hold as they are: the control characters, '"' and '\'.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

// The short escapes dump() uses; the other control characters are "\u00xx" in lower case.
void append_escape(std::string& out, unsigned char c) {
    constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
    }
}

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether one of the eight bytes is a byte of kEscaped: below 0x20, '"' or '\'. Each test is
// exact: a borrow runs only out of a byte that already matched.
bool word_has_escaped(std::uint64_t word) {
    const auto has_zero = [](std::uint64_t w) { return (w - kEachByte) & ~w & kHighBits; };
    const std::uint64_t below_space = (word - 0x20 * kEachByte) & ~word & kHighBits;
    return below_space | has_zero(word ^ ('"' * kEachByte)) | has_zero(word ^ ('\\' * kEachByte));
}

// The first byte at or after `from` that needs an escape, or the text's size.
std::size_t next_escaped(std::string_view text, std::size_t from) {
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word_has_escaped(word)) break;
    }
    for (; i < text.size(); ++i)
        if (kEscaped[static_cast<unsigned char>(text[i])]) return i;
    return i;
}

void append_text(std::string& out, std::string_view text) {
    if (!is_well_formed_utf8(text)) {
        // dump() is the one to refuse it, with its own words; the text alone is enough for that.
        out += ordered_json(std::string(text)).dump();
        return;
    }
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = next_escaped(text, 0); i < text.size(); i = next_escaped(text, run)) {
        out.append(text, run, i - run);
        append_escape(out, static_cast<unsigned char>(text[i]));
        run = i + 1;
    }
    out.append(text, run);
    out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A value that holds no other.
void append_scalar(std::string& out, const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::string:
            append_text(out, value.get_ref<const std::string&>());
            return;
        case ordered_json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case ordered_json::value_t::null:
            out += "null";
            return;
        case ordered_json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case ordered_json::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        default:
            // Rare in an answer, and their forms are dump()'s own: it writes them.
            out += value.dump();
            return;
    }
}

// An array or object being written, and its next member.
struct OpenValue {
    const ordered_json* value;
    ordered_json::const_iterator next;
};

}  // namespace

// Without recursion: a value nested a million levels deep is written with a stack of its own
// rather than the thread's.
std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    std::vector<OpenValue> open;
    const ordered_json* next = &value;
    while (true) {
        if (next != nullptr) {
            if (next->is_object() || next->is_array()) {
                out += next->is_object() ? '{' : '[';
                open.push_back({next, next->cbegin()});
            } else {
                append_scalar(out, *next);
            }
            next = nullptr;
        }
        if (open.empty()) return out;
        OpenValue& innermost = open.back();
        const bool object = innermost.value->is_object();
        if (innermost.next == innermost.value->cend()) {
            out += object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (innermost.next != innermost.value->cbegin()) out += ',';
        if (object) {
            append_text(out, innermost.next.key());
            out += ':';
        }
        next = &*innermost.next;
        ++innermost.next;
    }
}

}  // namespace quov
