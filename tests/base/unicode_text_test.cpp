// The two ways of decoding UTF-8 that callers choose between: strict, where a byte that starts no
// well-formed sequence is one U+FFFD, and lenient, where it stands for itself.
#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quov {
namespace {

std::u32string lenient(std::string_view bytes) {
    std::u32string out;
    for (std::size_t pos = 0; pos < bytes.size();)
        out.push_back(next_code_point_keeping_bytes(bytes, pos));
    return out;
}

TEST(UnicodeText, StrictAndLenientDecodingPartWaysOnlyOnIllFormedBytes) {
    struct Case {
        std::string bytes;
        std::u32string strict;
        std::u32string lenient;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"a\u00E9\u4E2D\U0001F600",
         U"a\u00E9\u4E2D\U0001F600"},
        {"\x85x", U"\uFFFDx", U"\u0085x"},    // a stray continuation byte
        {"\xC0\xA0", U"\uFFFD\uFFFD", U" "},  // an overlong space
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD",
         std::u32string(1, char32_t{0xD800})},           // a surrogate
        {"\xE4\xB8", U"\uFFFD\uFFFD", U"\u00E4\u00B8"},  // cut short
        {"\xF8\x80", U"\uFFFD\uFFFD", U"\u00F8\u0080"},  // no lead byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(code_points(c.bytes), c.strict);
        EXPECT_EQ(lenient(c.bytes), c.lenient);
    }
    EXPECT_EQ(utf8_of(U"a\u00E9\u4E2D\U0001F600"), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// UTF-16 normalised directly gives what the same text in UTF-8 gives; a lone surrogate is U+FFFD.
TEST(UnicodeText, NfkcOfUtf16IsNfkcOfTheSameText) {
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"\uFB01le \uFF21\u3000x", "\xEF\xAC\x81le \xEF\xBC\xA1\xE3\x80\x80x"},  // ligature, wide
        {u"e\u0301 \u4E2D\U0001D400",
         "e\xCC\x81 \xE4\xB8\xAD\xF0\x9D\x90\x80"},  // combining, a pair
        {std::u16string{u'a', char16_t{0xD835}, u'b', char16_t{0xDC00}}, "a\uFFFDb\uFFFD"},
        {std::u16string{char16_t{0xDC00}, char16_t{0xD835}}, "\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(nfkc_utf16(c.units), nfkc(c.utf8));
    }
    EXPECT_EQ(nfkc_utf16(u"\uFB01"), "fi");
}

}  // namespace
}  // namespace quov
