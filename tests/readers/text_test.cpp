// tidy_text and plain-text files.
#include "readers/extract.h"
#include "readers/read_text.h"
#include "support/fixtures_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        {"  \u03b1  \u03b2\u03b3\u2003\u03b4\vx ", "\u03b1 \u03b2\u03b3 \u03b4 x"},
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
        // UTF-32 marks begin with the UTF-16 little-endian one.
        {std::string("\xFF\xFE\0\0a\0\0\0\x00\xF6\x01\0", 12), "a\U0001F600"},
        {std::string("\0\0\xFE\xFF\0\0\0b\0\x11\0\0", 12), "b\uFFFD"},
        // UTF-16 without a mark, told by its zero bytes; a lone zero byte is no sign of it.
        {std::string("N\0o\0 \0m\0a\0r\0k\0 \0\xE9\0", 18), "No mark \u00e9"},
        {std::string("\0N\0o\0 \0m\0a\0r\0k", 14), "No mark"},
        {std::string("a\0bc", 4), std::string("a\0bc", 4)},
        // Chinese UTF-16 has zeros only in its few ASCII characters; unmarked UTF-32 in every
        // character; both are told by them and by reading as text in that order.
        {std::string("4N\x8A^\xD5\x8B\x8C\x9A\n\0\x2C\x7B", 12),
         "\u4e34\u5e8a\u8bd5\u9a8c\n\u7b2c"},
        {std::string("N4^\x8A\x8B\xD5\x9A\x8C\0 \x7B\x2C", 12), "\u4e34\u5e8a\u8bd5\u9a8c \u7b2c"},
        {std::string("4N\0\0a\0\0\0\x00\xF6\x01\0", 12), "\u4e34a\U0001F600"},
        {std::string("\0\0N4\0\0\0 \0\0\0b", 12), "\u4e34 b"},
        // UTF-8 text with a couple of NUL bytes stays 8-bit, though its pairs read as CJK.
        {std::string("hello\0world\0here", 17), std::string("hello\0world\0here", 17)},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_text_section(c.bytes).text, c.text) << c.text;

    testing::TempDir dir;
    testing::write_file(dir.file("blank.txt"), " \n\t\n  \r\n");
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(extract_file(dir.file("blank.txt"))));
    testing::write_file(dir.file("notes.md"), "# Notes\n");
    const auto read = std::get<OutcomeRead>(extract_file(dir.file("notes.md")));
    EXPECT_EQ(
        outcome_json(read),
        R"({"result":"read","sections":[{"unit":"section","number":1,"name":null,"text":"# Notes"}]})");
}

// Only what can be kept is decoded: the first kTextBytesEnough bytes after the leading marks
// and blanks, each ill-formed byte becoming three.
TEST(PlainText, BadBytesPastTheBudgetAreNotDecoded) {
    const std::string bytes = "\xEF\xBB\xBF  " + std::string(kTextBytesEnough + 4096, '\xFF');
    const Section section = plain_text_section(bytes);
    EXPECT_EQ(section.text.size(), 3 * kTextBytesEnough);
}

TEST(ReadFile, OnlyRegularFilesAndNeverPastTheLimit) {
    testing::TempDir dir;
    const std::string fifo = dir.file("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::write_file(dir.file("real.txt"), "real text");
    ASSERT_EQ(::symlink(dir.file("real.txt").c_str(), dir.file("link.txt").c_str()), 0);
    const auto reason = [](const Outcome& outcome) {
        const auto* failed = std::get_if<OutcomeFailed>(&outcome);
        return failed ? failed->reason : outcome_json(outcome);
    };
    // A pipe with a document's name would block the reader until its time is up.
    EXPECT_EQ(reason(extract_file(fifo)), "could not open the file: not a regular file");
    EXPECT_EQ(reason(extract_file(dir.file("link.txt"))),
              "could not open the file: Too many levels of symbolic links");

    // A file that grows past the limit after its size was checked is not read on.
    const std::string grown = dir.file("grown.txt");
    const int fd = ::open(grown.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kFileSizeLimit + 1)), 0);
    ::close(fd);
    const Result<std::string> bytes = read_whole_file(grown);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error_text(), "file is too large");
}

}  // namespace
}  // namespace quov
