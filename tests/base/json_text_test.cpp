// json_text against nlohmann's dump(): the same bytes for every value, the same refusal for text
// that is not UTF-8.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quov {
namespace {

using nlohmann::ordered_json;

// What the dispatcher would answer with either writer: the text, or the refusal's reason.
std::string written_by(std::string (*write)(const ordered_json&), const ordered_json& value) {
    try {
        return "text " + write(value);
    } catch (const nlohmann::json::exception& e) {
        return std::string("refused ") + e.what();
    }
}

std::string dumped(const ordered_json& value) {
    return value.dump();
}

void expect_as_dump(const ordered_json& value, const std::string& what) {
    EXPECT_EQ(written_by(json_text, value), written_by(dumped, value)) << what;
}

const std::vector<std::string> hostile_texts = {
    "",
    "plain",
    std::string("nul \0 inside", 12),
    "\x01\x02\x07\b\t\n\v\f\r\x0e\x1b\x1f\x20\x7f",
    "\"quoted\" back\\slash / solidus",
    "</script><script>alert(1)</script><!--",
    "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
    "\xE4\xB8\xAD\xE6\x96\x87 and \xF0\x9F\x98\x80 and \xC3\xA9",
    "\xEF\xBB\xBF byte order mark, \xEF\xBF\xBF noncharacter, \xF4\x8F\xBF\xBF last",
    // Not UTF-8: a stray byte, a lone continuation, overlong forms, a surrogate, past U+10FFFF,
    // cut short at the end and in the middle.
    "bad \xFF byte",
    "\x80",
    "\xC0\xAF overlong",
    "\xE0\x80\xAF overlong",
    "\xF0\x80\x80\xAF overlong",
    "\xED\xA0\x80 surrogate",
    "\xF4\x90\x80\x80 too high",
    "\xF5\x80\x80\x80",
    "cut at the end \xE2\x82",
    "cut \xE2\x82 in the middle",
    "\xF0\x9F\x98 cut",
};

TEST(JsonText, HostileTextsAsValuesAndKeys) {
    for (const std::string& text : hostile_texts) {
        expect_as_dump(ordered_json(text), text);
        expect_as_dump(ordered_json{{text, 1}, {"after", text}}, "as a key: " + text);
        expect_as_dump(ordered_json::array({"fine", ordered_json::array({text})}),
                       "nested: " + text);
    }
}

// The escapes are found eight bytes at a time: each escape and each multi-byte character at every
// place around a word's edges, beside high bytes a borrow could mistake for a match.
TEST(JsonText, EscapesAtEveryPlaceOfAWord) {
    const std::vector<std::string> inserts = {
        "\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xC3\xA9", "\xE2\x80\xA8", "\xFF"};
    for (const std::string& insert : inserts) {
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string text(20, 'a');
            text.insert(at, insert);
            expect_as_dump(ordered_json(text), "at " + std::to_string(at));
            std::string high(20, '\xA0');
            for (std::size_t i = 0; i < high.size(); i += 2) high[i] = '\xC2';  // 10 x U+00A0
            high.insert(at - at % 2, insert);
            expect_as_dump(ordered_json(high), "among high bytes at " + std::to_string(at));
        }
    }
}

TEST(JsonText, EveryKindOfValue) {
    const std::vector<ordered_json> values = {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(),
        std::uint32_t{4294967295u},
        0.1,
        -0.0,
        1e300,
        3.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        ordered_json::object(),
        ordered_json::array(),
        ordered_json::binary({1, 2, 3}),
        ordered_json::binary({1, 2}, 7),
        ordered_json{{"z", 1}, {"a", {{"nested", ordered_json::array({1, "two", nullptr})}}}},
        ordered_json(ordered_json::value_t::discarded),
    };
    for (const ordered_json& value : values) expect_as_dump(value, value.type_name());
}

// Seeded random texts made of the pieces that matter, the writers compared on each; a third of them
// may hold pieces that are not UTF-8.
TEST(JsonText, RandomTextsOfThePiecesThatMatter) {
    const std::vector<std::string> pieces = {"a", " ", "\"", "\\", "/", "<", "\n", "\t", "\x01",
                                             "\x1f", "\x7f", std::string(1, '\0'), "\xC2\xA0",
                                             "\xE2\x80\xA8", "\xF0\x9F\x98\x80",
                                             // not UTF-8
                                             "\xFF", "\xE2\x80", "\x80"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t kinds = round % 3 == 0 ? pieces.size() : pieces.size() - 3;
        std::uniform_int_distribution<std::size_t> pick(0, kinds - 1);
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
        expect_as_dump(ordered_json{{"t", text}}, text);
    }
}

// The writer keeps its own stack: a value two hundred thousand levels deep, far past what a stack
// frame per level survives, is written whole, and a text that is not UTF-8 at its bottom is
// refused as dump() refuses it.
TEST(JsonText, AnyDepthOfValue) {
    constexpr std::size_t kDepth = 200'000;
    for (const std::string& bottom : {std::string("ok"), std::string("bad \xFF byte")}) {
        ordered_json value = bottom;
        for (std::size_t level = 0; level < kDepth; ++level) {
            ordered_json outer = level % 2 ? ordered_json::array() : ordered_json::object();
            if (outer.is_array())
                outer.push_back(std::move(value));
            else
                outer["k"] = std::move(value);
            value = std::move(outer);
        }
        const std::string written = written_by(json_text, value);
        if (bottom == "ok") {
            std::string opening;
            std::string closing;
            for (std::size_t level = kDepth; level-- > 0;) {
                opening += level % 2 ? "[" : "{\"k\":";
                closing += level % 2 ? ']' : '}';
            }
            std::reverse(closing.begin(), closing.end());
            EXPECT_TRUE(written == "text " + opening + "\"ok\"" + closing) << written.substr(0, 40);
        } else {
            EXPECT_EQ(written, written_by(dumped, ordered_json(bottom)));
        }
    }
}

}  // namespace
}  // namespace quov
