// Shapes that files written by other programs take, read through the real reader child: mail
// that starts with blank lines or holds undeclared 8-bit text, breaks written with content, a PDF
// page whose text holds a NUL character, and UTF-16 text files.
#include "readers/extract.h"
#include "support/fixtures_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quov {
namespace {

using testing::TempDir;

// Every read in this file goes through this one child setup, so a case passes only when the path,
// the child's parsing and its answer all work together. A read gets at most ninety seconds.
const ReaderChild kRealChild{QUOV_EXECUTABLE, std::chrono::seconds(90)};

// Each section's name (when it has one) and text, one per line, as the child answered them.
std::string read_text(const std::string& path) {
    // A result other than a read comes back as its JSON instead of failing here. The comparison in
    // the test then fails with the child's own reason in the message.
    const Outcome outcome = extract_in_child(path, kRealChild);
    const auto* read = std::get_if<OutcomeRead>(&outcome);
    if (read == nullptr) return outcome_json(outcome);
    std::string out;
    // A section without a name still gets its brackets, so "marked text" reads as "[] marked text"
    // and a newline. The byte order mark case needs this: a mark left at the start of the text
    // would sit between "[] " and the word and break the match.
    for (const Section& section : read->sections)
        out += fmt::format("[{}] {}\n", section.name.value_or(""), section.text);
    return out;
}

// The lines end in CRLF as mail does on the wire, while the expected text has bare newlines. The
// subject appears twice in the result, once as the section's name and once among the header lines.
constexpr std::string_view kMail =
    "From: Ann Lee <ann@example.com>\r\nSubject: Quarterly numbers\r\n\r\nRevenue grew.\r\n";

// Writes the smallest deck that leads to a slide: the presentation lists rId2, the relationships
// turn rId2 into slides/slide1.xml, and that part holds the body. The two ids and the target must
// stay in step or the slide is not reached. The body goes in unescaped, so it must be well-formed
// XML using the prefix "a".
std::string slide_deck(const std::string& dir_file, std::string_view slide_body) {
    testing::write_zip(
        dir_file,
        {{"ppt/presentation.xml",
          R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst><p:sldId id="256" r:id="rId2"/>)"
          R"(</p:sldIdLst></p:presentation>)"},
         {"ppt/_rels/presentation.xml.rels",
          R"(<Relationships><Relationship Id="rId2" Type="t" Target="slides/slide1.xml"/>)"
          R"(</Relationships>)"},
         {"ppt/slides/slide1.xml",
          fmt::format(R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody>{})"
                      R"(</p:txBody></p:sp></p:spTree></p:cSld></p:sld>)",
                      slide_body)}});
    return dir_file;
}

// The archive holds the document part alone, without content types or relationships, so the reader
// has to find the text by the part's name. The body is inserted as it stands and must be
// well-formed, with the prefix "w".
std::string word_zip(const std::string& dir_file, std::string_view body) {
    testing::write_zip(dir_file,
                       {{"word/document.xml", fmt::format(R"(<w:document xmlns:w="w"><w:body>{})"
                                                          R"(</w:body></w:document>)",
                                                          body)}});
    return dir_file;
}

// A page of Helvetica text whose "~" stands for a full stop and a NUL character, as a broken
// character map may say.
std::string pdf_with_nul() {
    // The code space is one byte wide, so each byte of the page's strings is one code. Only 7E is
    // mapped, to the two UTF-16 units 002E and 0000.
    const std::string map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Broken def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <7E> <002E0000> "
        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    // The ' operator moves down by the leading before it shows its string, so with 12 TL and a
    // start at 800 the lines land at 788 and 776. Both the rest of the first line and the whole
    // second line follow the NUL, so text cut off there would lose them.
    const std::string content =
        "BT /F1 10 Tf 12 TL 50 800 Td (First sentence~ second sentence here) ' "
        "(and a whole paragraph after it) ' ET";
    // The length is counted from the body, so a changed string needs no other edit. The newline
    // before endstream is not part of it.
    const auto stream = [](const std::string& body) {
        return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", body.size(), body);
    };
    // References go by position in this list, counted from 1: catalog 1, pages 2, font 3, page 4,
    // content 5, character map 6. Moving an entry means renumbering each "n 0 R" that points to
    // it.
    return testing::hand_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
         ">> >> /Contents 5 0 R >>",
         stream(content), stream(map)});
}

// Writes the byte order mark and then each 16-bit unit in the order asked for. A character outside
// the basic plane is already two units in the input, so U+1F600 becomes D8 3D DE 00 in big-endian
// order.
std::string utf16(std::u16string_view text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    }
    return out;
}

TEST(RealWorldFiles, MailStartingWithBlankLinesReadsAsWithout) {
    TempDir dir;
    testing::write_file(dir.file("plain.eml"), kMail);
    const std::string expected = read_text(dir.file("plain.eml"));
    // Checked against fixed text first and with ASSERT, because the loop below only compares with
    // this result: a wrong baseline would make its comparisons worthless.
    ASSERT_EQ(expected,
              "[Quarterly numbers] From: Ann Lee <ann@example.com>\nSubject: Quarterly "
              "numbers\n\nRevenue grew.\n");
    const std::vector<std::pair<std::string, std::string>> leads = {
        {"empty line", "\n"},         {"empty CRLF line", "\r\n"},
        {"line of spaces", "    \n"}, {"spaces and tab, CRLF", "  \t \r\n"},
        {"several", "\r\n \r\n\n"},
    };
    for (const auto& [label, lead] : leads) {
        testing::write_file(dir.file("lead.eml"), lead + std::string(kMail));
        EXPECT_EQ(read_text(dir.file("lead.eml")), expected) << label;
    }
    // No header after the blank lines: read as the library reads it, headers or not.
    testing::write_file(dir.file("bare.eml"), "\n\nJust a note, no headers.\n");
    testing::write_file(dir.file("bare-unskipped.eml"), "\nJust a note, no headers.\n");
    // The two reads are compared with each other, not with fixed text, so the case pins only that
    // one blank line more makes no difference.
    EXPECT_EQ(read_text(dir.file("bare.eml")), read_text(dir.file("bare-unskipped.eml")));
}

// An empty bytes field means the test has already written the file under file_name, as for the
// deck and the Word document. Each entry of words is looked for as a substring of the read_text
// result, so it may include the section's brackets.
struct FixtureCase {
    std::string label;
    std::string file_name;
    std::string bytes;
    std::vector<std::string> words;  // each must come out as written
};

TEST(RealWorldFiles, WordsComeOut) {
    TempDir dir;
    // Some literals are split, as in "\x80" followed by "5", because a hex escape takes in every
    // hex digit after it. Byte 80 must come out as the euro sign, which is its Windows-1252
    // meaning; in Latin-1 it would be a control character.
    const std::vector<FixtureCase> cases = {
        {"8-bit mail without a character set",
         "latin.eml",
         "From: ann@example.com\r\nSubject: Caf\xE9 menu\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain\r\n\r\nCaf\xE9 au lait for \x80"
         "5.\r\n",
         {"[Café menu]", "Subject: Café menu", "Café au lait for €5."}},
        {"8-bit mail in a character set nobody knows",
         "unknown.eml",
         "Subject: Cr\xE8me\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=x-made-up\r\n\r\nCr\xE8me br\xFBl\xE9"
         "e\r\n",
         {"Subject: Crème", "Crème brûlée"}},
        {"UTF-8 mail without a character set",
         "utf8.eml",
         "Subject: Caf\xC3\xA9\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
         "Na\xC3\xAFve caf\xC3\xA9\r\n",
         {"Subject: Café", "Naïve café"}},
        {"8-bit attachment name",
         "attached.eml",
         "Subject: CV\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
         "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=\"r\xE9sum\xE9.pdf\"\r\n\r\nx\r\n--b--\r\n",
         {"See attached.", "Attachments: résumé.pdf"}},
        {"slide break holding its run's properties",
         "deck.pptx",
         "",
         {"shape\nwith text", "one\nmore"}},
        {"Word breaks and tabs written with end tags",
         "doc.docx",
         "",
         {"first\nsecond\nthird\tfourth"}},
        {"PDF page text past a NUL character",
         "nul.pdf",
         pdf_with_nul(),
         {"First sentence.", "second sentence here", "and a whole paragraph after it"}},
        {"UTF-16 little endian text",
         "le.txt",
         utf16(u"Phase 2 \u00e9tude\r\nresults", false),
         {"Phase 2 étude\r\nresults"}},
        {"UTF-16 big endian text",
         "be.txt",
         utf16(u"\U0001F600 big end", true),
         {"\U0001F600 big end"}},
        {"UTF-8 text with its mark", "mark.txt", "\xEF\xBB\xBFmarked text", {"[] marked text"}},
    };
    // The first break holds run properties and the second is an empty start and end pair. Each
    // must give one newline, not none and not two.
    slide_deck(dir.file("deck.pptx"),
               "<a:p><a:r><a:t>shape</a:t></a:r><a:br><a:rPr lang=\"en-US\" dirty=\"0\"/></a:br>"
               "<a:r><a:t>with text</a:t></a:r></a:p><a:p><a:r><a:t>one</a:t></a:r><a:br></a:br>"
               "<a:r><a:t>more</a:t></a:r></a:p>");
    // Mixes breaks and a tab written as start and end pairs with a self-closing w:cr, so both
    // forms must give the same single character.
    word_zip(dir.file("doc.docx"),
             "<w:p><w:r><w:t>first</w:t><w:br w:clear=\"all\"></w:br><w:t>second</w:t><w:cr/>"
             "<w:t>third</w:t><w:tab></w:tab><w:t>fourth</w:t></w:r></w:p>");
    for (const FixtureCase& c : cases) {
        if (!c.bytes.empty()) testing::write_file(dir.file(c.file_name), c.bytes);
        const std::string text = read_text(dir.file(c.file_name));
        // Looks for the replacement character in the whole result, so a byte that was decoded
        // badly outside the listed words is caught too.
        EXPECT_EQ(text.find("\uFFFD"), std::string::npos) << c.label << ": " << text;
        for (const std::string& word : c.words)
            EXPECT_NE(text.find(word), std::string::npos) << c.label << ": " << text;
    }
}

// The page break has a start and an end tag, and it must be counted once: two pages, not one or
// three. The whole JSON is compared, so a stray newline after "one" would fail as well.
TEST(RealWorldFiles, WordPageBreakWithEndTagStillCountsAPage) {
    TempDir dir;
    word_zip(dir.file("pages.docx"),
             "<w:p><w:r><w:t>one</w:t><w:br w:type=\"page\"></w:br></w:r></w:p>"
             "<w:p><w:r><w:t>two</w:t></w:r></w:p>");
    const Outcome outcome = extract_in_child(dir.file("pages.docx"), kRealChild);
    EXPECT_EQ(outcome_json(outcome),
              R"({"result":"read","sections":[{"unit":"page","number":1,"name":null,"text":"one"},)"
              R"({"unit":"page","number":2,"name":null,"text":"two"}]})");
}

}  // namespace
}  // namespace quov
