// tidy_text and plain-text files.
#include "readers/extract.h"
#include "readers/read_text.h"
#include "support/fixtures_support.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

TEST(TidyText, CleansPageText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u4e34\u5e8a\n\u8bd5\u9a8c", "\u4e34\u5e8a\u8bd5\u9a8c"},
        {"Phase  2\n\n\n\n  results ", "Phase 2\n\nresults"},
        {"\uff30\uff24\uff0d\uff11 \u6297\u4f53", "PD-1 \u6297\u4f53"},
        {"end.\n\u5f00\u59cb", "end.\n\u5f00\u59cb"},
        {"\n\n  \nfirst\r\nsecond\r\n", "first\nsecond"},
        {"a\t\u3000 b\u00a0c", "a b c"},
        {"\u4e34\n\n\u5e8a", "\u4e34\n\n\u5e8a"},  // an empty line keeps CJK lines apart
        {"\u30da\n\u30fc\n\u30b8 x", "\u30da\u30fc\u30b8 x"},
        {"", ""},
        {" \n \n", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tidy_text(text), expected) << text;
}

TEST(PlainText, BytesAsTheyAreButTrimmed) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF Title\n\n  body  keeps  spacing\n",
         "Title\n\n  body  keeps  spacing"},
        {"bad \xFF\xC3 bytes \xE2\x82", "bad \uFFFD\uFFFD bytes \uFFFD"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is three bad bytes
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},      // a mark that is not at the start stays
    };
    for (const auto& c : cases) EXPECT_EQ(plain_text_section(c.bytes).text, c.text);

    testing::TempDir dir;
    testing::write_file(dir.file("blank.txt"), " \n\t\n  \r\n");
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(extract_file(dir.file("blank.txt"))));
    testing::write_file(dir.file("notes.md"), "# Notes\n");
    const auto read = std::get<OutcomeRead>(extract_file(dir.file("notes.md")));
    EXPECT_EQ(
        outcome_json(read),
        R"({"result":"read","sections":[{"unit":"section","number":1,"name":null,"text":"# Notes"}]})");
}

}  // namespace
}  // namespace quov
