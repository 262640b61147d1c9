// The answer's shape: kinds by extension, the JSON the child writes and the parent accepts, the
// text budget, and the frame around the readers.
#include "readers/extract.h"
#include "support/fixtures_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <thread>

namespace quov {
namespace {

using testing::TempDir;

// Folds the missing kind into the word "none", so that one table can hold supported and
// unsupported paths alike.
std::string kind_word(std::string_view path) {
    const auto kind = file_kind(path);
    return kind ? std::string(file_kind_word(*kind)) : "none";
}

// Only what follows the last dot of the last path component counts. A name that is nothing but a
// leading dot and a word, such as .eml, has no extension, whereas .hidden.eml has one. Stray bytes
// after the extension spoil it, but the same bytes in front of the dot do no harm.
TEST(FileKind, ByExtensionAloneIgnoringAsciiCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "pdf"},    {"REPORT.PDF", "pdf"},  {"a/b.c/Deck.PptX", "powerpoint"},
        {"x.docx", "word"},       {"x.docm", "word"},     {"x.pptm", "powerpoint"},
        {"x.xlsx", "excel"},      {"x.xlsm", "excel"},    {"notes.TXT", "text"},
        {"x.md", "text"},         {"x.markdown", "text"}, {"x.csv", "text"},
        {"x.tsv", "text"},        {"mail.eml", "email"},  {".hidden.eml", "email"},
        {"deck.key", "none"},     {"scan.tif", "none"},   {"archive", "none"},
        {".eml", "none"},         {"x.", "none"},         {"old.doc", "none"},
        {"dir.pdf/file", "none"}, {"x.\xff\xfe", "none"}, {"x.PDF\xc3\xa9", "none"},
        {"\xff\xfe.txt", "text"},
    };
    for (const auto& [path, word] : cases) EXPECT_EQ(kind_word(path), word) << path;
}

// Decodes and then encodes again, so the table compares answers in one fixed form: unknown keys
// vanish, keys fall into the usual order and a missing name shows up as null.
std::string decoded(std::string_view answer) {
    const std::optional<Outcome> outcome = decode_outcome(answer);
    return outcome ? outcome_json(*outcome) : "no answer";
}

TEST(OutcomeJson, CompactWithFixedKeyOrder) {
    // 4294967295 is the largest 32-bit unsigned value, so it has to be written in full and without
    // a sign.
    const OutcomeRead read{{Section{Unit::Sheet, 2, "Cap table \u00b7 1\u201340", "a\"b\\c\n\x01"},
                            Section{Unit::Page, 4294967295u, std::nullopt, "临床"}}};
    EXPECT_EQ(
        outcome_json(read),
        R"({"result":"read","sections":[{"unit":"sheet","number":2,"name":"Cap table · 1–40",)"
        R"("text":"a\"b\\c\n\u0001"},{"unit":"page","number":4294967295,"name":null,"text":"临床"}]})");
    EXPECT_EQ(outcome_json(OutcomeNoText{}), R"({"result":"no_text"})");
    EXPECT_EQ(outcome_json(OutcomeFailed{"file is too large"}),
              R"({"result":"failed","reason":"file is too large"})");
    // The encoder writes an empty read as it stands; turning it into no text is the work of
    // finish_sections.
    EXPECT_EQ(outcome_json(OutcomeRead{}), R"({"result":"read","sections":[]})");
    // Bytes that are not UTF-8 are replaced rather than losing the whole answer.
    EXPECT_EQ(outcome_json(OutcomeFailed{"caf\xe9"}),
              "{\"result\":\"failed\",\"reason\":\"caf\uFFFD\"}");
    // A byte that can never start a character and a sequence cut off after its first byte each
    // become one replacement character. Passing the result through the decoder shows that the
    // answer is still accepted.
    EXPECT_EQ(
        decoded(outcome_json(OutcomeRead{{Section{Unit::Section, 1, "\xff", "a\xc3"}}})),
        R"({"result":"read","sections":[{"unit":"section","number":1,"name":"�","text":"a�"}]})");
}

// Surrounding whitespace, any key order, unknown keys and a missing name are accepted. Anything
// else after the object is refused, as are words in another case, missing or mistyped fields, and
// repeated keys even when both values agree. For section numbers 4294967295 passes, while
// 4294967296, -1 and 1.5 do not.
TEST(DecodeOutcome, AcceptsOnlyOneValidOutcome) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"result":"no_text"})", R"({"result":"no_text"})"},
        {" \t\r\n{\"result\":\"no_text\"}\n", R"({"result":"no_text"})"},
        {R"({"reason":"x","result":"failed","extra":[1,2]})",
         R"({"result":"failed","reason":"x"})"},
        {R"({"result":"read","sections":[]})", R"({"result":"read","sections":[]})"},
        {R"({"result":"read","sections":[{"text":"t","number":3,"unit":"slide"}]})",
         R"({"result":"read","sections":[{"unit":"slide","number":3,"name":null,"text":"t"}]})"},
        {R"({"result":"read","sections":[{"unit":"sheet","number":4294967295,"name":"n","text":"t","x":1}]})",
         R"({"result":"read","sections":[{"unit":"sheet","number":4294967295,"name":"n","text":"t"}]})"},
        {"{}", "no answer"},
        {"", "no answer"},
        {"   ", "no answer"},
        {R"({"result":"no_text"} x)", "no answer"},
        {R"({"result":"no_text"}{})", "no answer"},
        {R"({"result":"NO_TEXT"})", "no answer"},
        {R"({"result":"failed"})", "no answer"},
        {R"({"result":"failed","reason":7})", "no answer"},
        {R"({"result":"read"})", "no answer"},
        {R"({"result":"no_text","result":"no_text"})", "no answer"},
        {R"({"result":"read","sections":[{"unit":"page","unit":"page","number":1,"text":"t"}]})",
         "no answer"},
        {R"({"result":"read","sections":[{"unit":"Page","number":1,"text":"t"}]})", "no answer"},
        {R"({"result":"read","sections":[{"unit":"page","number":-1,"text":"t"}]})", "no answer"},
        {R"({"result":"read","sections":[{"unit":"page","number":4294967296,"text":"t"}]})",
         "no answer"},
        {R"({"result":"read","sections":[{"unit":"page","number":1.5,"text":"t"}]})", "no answer"},
        {R"({"result":"read","sections":[{"unit":"page","number":1}]})", "no answer"},
        {R"({"result":"read","sections":[{"unit":"page","number":1,"text":"t","name":3}]})",
         "no answer"},
        {R"(["result","no_text"])", "no answer"},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(decoded(answer), expected) << answer;
}

TEST(UnitWords, WrittenAndReadAlike) {
    // The units are listed by hand, so a new one is covered only once it is added here.
    for (Unit unit : {Unit::Page, Unit::Slide, Unit::Sheet, Unit::Section}) {
        EXPECT_EQ(read_unit(write_unit(unit)), unit);
    }
    EXPECT_EQ(read_unit("Page"), std::nullopt);
}

// Leaves the name empty so that only the text draws on the budget, which keeps the sums in the
// tests below simple.
Section text_section(std::string text) {
    return Section{Unit::Page, 1, std::nullopt, std::move(text)};
}

TEST(FinishSections, BudgetCutsAndBlankSectionsGo) {
    // The budget counts characters, not bytes.
    std::string cjk;
    // The <= makes the text exactly one character longer than the budget. Each of these characters
    // takes three bytes in UTF-8, so cutting that one leaves 3 * kTextBudget bytes.
    for (std::size_t i = 0; i <= kTextBudget; ++i) cjk += "字";
    auto read = std::get<OutcomeRead>(finish_sections({text_section(cjk)}));
    ASSERT_EQ(read.sections.size(), 1u);
    EXPECT_EQ(read.sections[0].text.size(), 3 * kTextBudget);

    // Later sections are dropped once the budget is spent, even when they have text.
    read = std::get<OutcomeRead>(finish_sections({text_section(std::string(kTextBudget - 2, 'a')),
                                                  text_section("  \n"), text_section("late")}));
    // The first section leaves two characters of budget, and the blank one, three characters long,
    // uses them up before it is dropped. If blank text cost nothing, "late" would still come
    // through as "la".
    ASSERT_EQ(read.sections.size(), 1u);

    // The blank leader uses the whole budget and takes everything after it along.
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(
        finish_sections({text_section(std::string(kTextBudget, ' ')), text_section("text")})));

    // Kept text is not trimmed; blank sections between others are dropped, numbers kept.
    read = std::get<OutcomeRead>(finish_sections({Section{Unit::Page, 1, std::nullopt, " one "},
                                                  Section{Unit::Page, 2, std::nullopt, "\u3000"},
                                                  Section{Unit::Page, 3, std::nullopt, "three"}}));
    // The second section holds only U+3000, the ideographic space, which counts as blank although
    // it is not ASCII whitespace.
    ASSERT_EQ(read.sections.size(), 2u);
    EXPECT_EQ(read.sections[0].text, " one ");
    EXPECT_EQ(read.sections[1].number, 3u);
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(finish_sections({})));
}

TEST(FinishSections, NamesAreCutAndCountTowardTheBudget) {
    std::string long_name;
    // The name has to be longer than kSectionNameMaxChars, or the cut would not show.
    for (int i = 0; i < 1000; ++i) long_name += "名";
    auto read = std::get<OutcomeRead>(
        finish_sections({Section{Unit::Section, 1, long_name, std::string(kTextBudget, 'a')},
                         Section{Unit::Section, 2, "late", "text"}}));
    ASSERT_EQ(read.sections.size(), 1u);
    // The limit is in characters while substr counts bytes, hence the factor of three.
    EXPECT_EQ(read.sections[0].name, long_name.substr(0, 3 * kSectionNameMaxChars));
    // The name is charged before the text: its kSectionNameMaxChars characters are taken off, and
    // the text gets what remains. Nothing is then left for the second section, so it goes
    // entirely.
    EXPECT_EQ(read.sections[0].text.size(), kTextBudget - kSectionNameMaxChars);

    read = std::get<OutcomeRead>(finish_sections({Section{Unit::Section, 1, "ok", "x\xff"}}));
    EXPECT_EQ(read.sections[0].text, "x\uFFFD");
}

// Whatever a reader let through, control characters other than tab and the line ends never
// reach a section; a section of nothing else is blank.
TEST(FinishSections, StrayControlsGo) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes, where a plain literal would end at the first
    // one. The text is split after \x01 because a hex escape swallows every hex digit that
    // follows, so the c would otherwise become part of it.
    auto read = std::get<OutcomeRead>(
        finish_sections({Section{Unit::Section, 1, "na\0me\x1b"s,
                                 "a\0b\x01"
                                 "c\td\r\ne\x0b\x0c\x1f\x7f"s},
                         Section{Unit::Section, 2, std::nullopt, "\0\x02\x03"s}}));
    ASSERT_EQ(read.sections.size(), 1u);
    EXPECT_EQ(read.sections[0].name, "name");
    // Zero, 0x01 and 0x1f are gone, while vertical tab, form feed and 0x7f stay along with tab,
    // carriage return and newline.
    EXPECT_EQ(read.sections[0].text, "abc\td\r\ne\x0b\x0c\x7f");
}

// A writer on the other end of a pipe that goes on for as long as it is read.
struct EndlessWriter {
    EndlessWriter() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end = fds[0];
        // The thread copies the descriptor because the array is gone once the constructor returns.
        // It owns the write end and closes it after the first write that fails.
        writer = std::thread([fd = fds[1]] {
            const std::string chunk(1 << 16, 'x');
            while (::write(fd, chunk.data(), chunk.size()) > 0) {
            }
            ::close(fd);
        });
    }
    // The thread stops only when a write fails, which needs the read end to be closed. Nothing in
    // this struct closes it, so read_child_output has to; otherwise the join would wait forever.
    ~EndlessWriter() { writer.join(); }
    int read_end = -1;
    std::thread writer;
};

TEST(ReadChildOutput, AnAnswerPastTheLimitIsNone) {
    // Must come before the writer starts: by default, writing to a pipe whose read end is closed
    // kills the process, whereas with the signal ignored write returns -1 and the loop ends. The
    // setting holds for the whole process and is not restored.
    std::signal(SIGPIPE, SIG_IGN);
    EndlessWriter endless;
    // The result is empty, not the part read so far, and the decoder takes an empty string as no
    // answer.
    EXPECT_EQ(read_child_output(endless.read_end), "");
}

std::string reason(const Outcome& outcome) {
    const auto* failed = std::get_if<OutcomeFailed>(&outcome);
    return failed ? failed->reason : outcome_json(outcome);
}

TEST(ExtractFile, FrameReasonsAndSizeLimit) {
    TempDir dir;
    // The file does not exist, yet the reason concerns its type, so the extension is judged before
    // the disk is touched.
    EXPECT_EQ(reason(extract_file(dir.file("absent.tif"))), "not a supported file type");
    EXPECT_EQ(reason(extract_file(dir.file("vanished.txt"))),
              "could not open the file: No such file or directory");

    // Sparse files: the size limit is inclusive and checked before the file is opened.
    const auto sparse = [&](const std::string& path, off_t size) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        // A failed ASSERT leaves only the lambda, not the test, and it compiles here because the
        // lambda returns void.
        ASSERT_GE(fd, 0);
        // Growing a file this way stores no data, so even the largest size costs little disk
        // space, and the gap reads back as zero bytes.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    sparse(dir.file("over.pdf"), static_cast<off_t>(kFileSizeLimit + 1));
    // One byte over is the smallest size refused. The content is no valid PDF, so this reason also
    // shows that the PDF reader never got to judge it.
    EXPECT_EQ(reason(extract_file(dir.file("over.pdf"))), "file is too large");

    // Read, not refused; its zero bytes are no text.
    sparse(dir.file("limit.txt"), static_cast<off_t>(kFileSizeLimit));
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(extract_file(dir.file("limit.txt"))));
}

}  // namespace
}  // namespace quov
