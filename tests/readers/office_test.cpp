// Word, PowerPoint and Excel files written with libzip from minimal XML, read back through
// extract_file: sections, units, numbers and names.
#include "base/unicode_text.h"
#include "readers/extract.h"
#include "readers/read_office.h"
#include "support/fixtures_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

namespace quov {
namespace {

using testing::TempDir;
using testing::write_zip;

// Small Office archives are built from XML fragments, read back, and flattened to rows of this
// type, so that sections and failures can be compared and printed in the same way. Helpers nest to
// make the input: run inside para inside read_docx for Word, slide and presentation for
// PowerPoint, sheet and workbook for Excel. Most checks go through extract_file, while some hand
// XML straight to the parsing functions. The cases also cover cut and malformed XML, archives with
// a wrong checksum or a missing part, and the limits on rows, cells, names and part size.
struct Expected {
    // The written form of the section's unit, or "failed" for an outcome that is a failure.
    std::string unit;
    std::uint32_t number;
    std::optional<std::string> name;
    // The section's text, or the reason when the unit is "failed".
    std::string text;
};

// A failure becomes one row with number 0 and the reason as its text, so a test that expected
// sections shows the reason when it fails. An outcome that is neither a failure nor a read gives
// an empty list.
std::vector<Expected> sections_of(const Outcome& outcome) {
    std::vector<Expected> out;
    // std::get_if returns a null pointer when the variant holds another alternative, which makes
    // each branch both the test and the access.
    if (const auto* failed = std::get_if<OutcomeFailed>(&outcome)) {
        out.push_back(Expected{"failed", 0, std::nullopt, failed->reason});
    } else if (const auto* read = std::get_if<OutcomeRead>(&outcome)) {
        for (const Section& s : read->sections) {
            out.push_back(Expected{std::string(write_unit(s.unit)), s.number, s.name, s.text});
        }
    }
    return out;
}

// Comparing two vectors of Expected needs this operator for their elements.
bool operator==(const Expected& a, const Expected& b) {
    return a.unit == b.unit && a.number == b.number && a.name == b.name && a.text == b.text;
}

// GoogleTest finds this function by its argument's type and uses it in failure messages; without
// it the struct would be printed as raw bytes. The name is put in quotes, so a section named none
// differs from one without a name.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{" << e.unit << " " << e.number << " " << (e.name ? "\"" + *e.name + "\"" : "none")
        << " \"" << e.text << "\"}";
}

// Only the prefix w is declared, though some bodies below also use mc, wps and v. Those cases
// therefore need a reader that accepts prefixes nobody declared.
constexpr std::string_view kWordHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
constexpr std::string_view kWordTail = "<w:sectPr/></w:body></w:document>";

// The text goes in unescaped, so a caller can pass references or a character data section, and has
// to escape a literal ampersand or angle bracket itself. The preserve attribute marks spaces at
// the ends as part of the text.
std::string run(std::string_view text, bool bold = false) {
    return fmt::format("<w:r>{}<w:t xml:space=\"preserve\">{}</w:t></w:r>",
                       bold ? "<w:rPr><w:b/></w:rPr>" : "", text);
}
// Takes finished run XML, not plain text. The cases rely on this to put page markers, shapes and
// hand-written runs inside a paragraph.
std::string para(std::string_view runs, std::string_view style = "") {
    // Without a style the properties element is left out altogether, so the paragraph names no
    // style.
    const std::string props =
        style.empty() ? "" : fmt::format("<w:pPr><w:pStyle w:val=\"{}\"/></w:pPr>", style);
    return fmt::format("<w:p>{}{}</w:p>", props, runs);
}
std::string plain(std::string_view text) {
    return para(run(text));
}

// The body is inserted as it stands and may be broken on purpose. Each call uses the same path in
// dir, so an outcome belongs to the body of its own call.
Outcome read_docx(const TempDir& dir, std::string_view body) {
    const std::string path = dir.file("doc.docx");
    write_zip(path, {{"[Content_Types].xml", "<Types/>"},
                     {"word/document.xml",
                      std::string(kWordHead) + std::string(body) + std::string(kWordTail)}});
    return extract_file(path);
}

// Without page marks, a heading style or a short bold paragraph starts a section: 90 styled
// characters are a heading, 81 bold ones are not. Once the document has page marks it is divided
// by page instead, and the bold "Six" stays inside page 2.
TEST(ReadWord, SectionsByHeadingOrPage) {
    TempDir dir;
    // Three paragraphs before the marker, so that it falls in the fourth.
    const std::string p1_3 = plain("one") + plain("two") + plain("three");
    struct Case {
        std::string label;
        std::string body;
        std::vector<Expected> sections;
    };
    // Page numbers count the breaks, not the sections returned. In the row with two page breaks in
    // a row, "a", "b" and "c" are on page 1, page 2 has no text and is left out, and "p3" is page
    // 3. A marker in the middle of a paragraph does not split it: "four more" stays whole on page
    // 1 and page 2 begins with "five". In the table row, the empty middle cell keeps its place
    // between two bars, while the row of blank cells disappears.
    const std::vector<Case> cases = {
        {"bold one-liner starts a section",
         plain("Body text first.") + para(run("Summary", true)) + plain("After."),
         {{"section", 1, std::nullopt, "Body text first."},
          {"section", 2, "Summary", "Summary\nAfter."}}},
        {"heading styles, whatever their length or weight",
         para(run(std::string(90, 'h')), "Heading1") + plain("a") + para(run("T"), "Title") +
             para(run("C"), "\u6807\u9898 2"),
         {{"section", 1, std::string(90, 'h'), std::string(90, 'h') + "\na"},
          {"section", 2, "T", "T"},
          {"section", 3, "C", "C"}}},
        {"no heading: 81 bold characters, or a run with b val 0",
         plain("x") + para(run(std::string(81, 'b'), true)) +
             para(run("bold", true) +
                  "<w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>not</w:t></w:r>") +
             para("<w:r><w:rPr><w:b w:val=\"false\"/></w:rPr><w:t>plain</w:t></w:r>"),
         {{"section", 1, std::nullopt, "x\n" + std::string(81, 'b') + "\nboldnot\nplain"}}},
        {"page marker at the start of the fourth paragraph",
         p1_3 + para("<w:r><w:lastRenderedPageBreak/><w:t>four</w:t></w:r>") + plain("five") +
             para(run("Six", true)),
         {{"page", 1, std::nullopt, "one\ntwo\nthree"},
          {"page", 2, std::nullopt, "four\nfive\nSix"}}},
        {"page marker after the fourth paragraph's first words",
         p1_3 + para("<w:r><w:t>four</w:t><w:lastRenderedPageBreak/><w:t> more</w:t></w:r>") +
             plain("five") + plain("six"),
         {{"page", 1, std::nullopt, "one\ntwo\nthree\nfour more"},
          {"page", 2, std::nullopt, "five\nsix"}}},
        {"page breaks, line breaks and tabs",
         para("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r>") +
             para("<w:r><w:br w:type=\"page\"/></w:r>") +
             para("<w:r><w:br w:type=\"page\"/></w:r>") + plain("p3"),
         {{"page", 1, std::nullopt, "a\nb\tc"}, {"page", 3, std::nullopt, "p3"}}},
        {"table rows, empty cells kept, empty rows dropped, nested tables in their cell",
         "<w:tbl><w:tr><w:tc>" + plain("Phase") + "</w:tc><w:tc>" + plain("") + "</w:tc><w:tc>" +
             plain("Status") + "</w:tc></w:tr><w:tr><w:tc>" + plain(" ") +
             "</w:tc><w:tc/></w:tr><w:tr><w:tc>" + plain("outer") + "<w:tbl><w:tr><w:tc>" +
             plain("inner") + "</w:tc></w:tr></w:tbl>" + plain("last") + "</w:tc></w:tr></w:tbl>",
         {{"section", 1, std::nullopt, "Phase |  | Status\nouter inner last"}}},
        {"references in text, text outside w:t ignored",
         para("<w:r><w:t>A&amp;B &#x4e34;&#24202; "
              "&bogus;&lt;</w:t><w:instrText>PAGE</w:instrText></w:r>"),
         {{"section", 1, std::nullopt, "A&B \u4e34\u5e8a <"}}},
        {"cut document: the blocks before the damage",
         plain("kept") + "<w:p><w:r><w:t>lost</w:x>",
         {{"section", 1, std::nullopt, "kept"}}},
        {"a text box anchored inside a paragraph: its own block, read once, the paragraph whole",
         "<w:p>" + run("Before the box, ") +
             "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx>"
             "<w:txbxContent>" +
             plain("Boxed note") +
             "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>"
             "<w:txbxContent>" +
             plain("Boxed note") + "</w:txbxContent></v:textbox></w:pict></mc:Fallback>" +
             "</mc:AlternateContent></w:r>" + run("after it.") + "</w:p>",
         {{"section", 1, std::nullopt, "Boxed note\nBefore the box, after it."}}},
        {"a heading keeps its style and text around a shape, moved-away text is not read",
         para(run("Outlook") + "<w:r><w:drawing><w:txbxContent>" + plain("shape text") +
                  "</w:txbxContent></w:drawing></w:r>",
              "Heading1") +
             "<w:p><w:moveFrom><w:r><w:t>old place</w:t></w:r></w:moveFrom><w:moveTo>" +
             run("new place") +
             "</w:moveTo><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>",
         {{"section", 1, std::nullopt, "shape text"},
          {"section", 2, "Outlook", "Outlook\nnew place"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sections_of(read_docx(dir, c.body)), c.sections) << c.label;
}

// A writer may put a text in a character data section instead of escaping it.
TEST(ReadOffice, CharacterDataIsText) {
    // Inside a character data section nothing is decoded, so the reference at the end must come
    // out as its five literal characters, not as an ampersand.
    const std::string data = "<![CDATA[R&D <draft> &amp;]]>";
    const std::string expected = "R&D <draft> &amp;";
    // The parsing functions are called directly from here on, so one text can be checked in all of
    // the places that hold it: a Word run, a slide, the shared strings and a cell.
    const auto sections =
        word_sections(std::string(kWordHead) + para(run(data)) + std::string(kWordTail));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].text, expected);
    EXPECT_EQ(slide_text("<p:sld><a:p><a:r><a:t>" + data + "</a:t></a:r></a:p></p:sld>"), expected);
    EXPECT_EQ(shared_strings_from_xml("<sst><si><t>" + data + "</t></si></sst>"),
              std::vector<std::string>{expected});
    // The cell carries its own text, so the list of shared strings, the second argument, can be
    // empty.
    const auto rows = sheet_rows("<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>" +
                                     data + "</t></is></c></row></sheetData></worksheet>",
                                 {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells, std::vector<std::string>{expected});
}

// The cut applies to the name only; the section text still holds all 5,000 characters.
TEST(ReadWord, HeadingNameIsCut) {
    TempDir dir;
    const std::string heading(5'000, 'h');
    const auto sections = sections_of(read_docx(dir, para(run(heading), "Heading1")));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, std::string(kSectionNameMaxChars, 'h'));
    EXPECT_EQ(sections[0].text, heading);
}

// The three targets are written in different ways: relative, relative with dot segments, and
// absolute from the root of the archive. The last also uses a closing tag where the others close
// themselves. All three lead to parts under ppt/slides/.
constexpr std::string_view kPresentationRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId2" Type="t" Target="slides/slide1.xml"/>)"
    R"(<Relationship Id="rId3" Type="t" Target="./slides/../slides/slide2.xml"/>)"
    R"(<Relationship Id="rId4" Type="t" Target="/ppt/slides/slide3.xml"></Relationship>)"
    R"(</Relationships>)";

// The order of the entries in ids decides the slide numbers, not the numbers in the part names.
std::string presentation(std::string_view ids) {
    return fmt::format(
        R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst>{}</p:sldIdLst></p:presentation>)",
        ids);
}

std::string slide(std::string_view paragraphs) {
    return fmt::format(
        R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sld>)",
        paragraphs);
}

// A slide that cannot be found still uses up its number. rId3 leads to slide2.xml, which the
// archive does not hold, and rId9 has no relationship, so slides 1 and 3 come back with their own
// numbers and nothing stands for 2 and 4.
TEST(ReadPowerPoint, SlidesByTheirPlaceInTheList) {
    TempDir dir;
    const std::string ids =
        R"(<p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/><p:sldId id="258" r:id="rId4"/>)"
        R"(<p:sldId id="259" r:id="rId9"/>)";
    // The third slide ends inside its second paragraph. The text before the cut, "cut" included,
    // is still expected.
    write_zip(dir.file("deck.pptx"),
              {{"ppt/presentation.xml", presentation(ids)},
               {"ppt/_rels/presentation.xml.rels", std::string(kPresentationRels)},
               {"ppt/slides/slide1.xml",
                slide("<a:p><a:r><a:t>Pipeline  "
                      "review</a:t></a:r></a:p><a:p><a:r><a:t>\u4e34\u5e8a</a:t></a:r></a:p>"
                      "<a:p><a:r><a:t>\u8bd5\u9a8c</a:t></a:r><a:br/"
                      "><a:r><a:t>\uff30\uff24\uff0d\uff11</a:t></a:r></a:p>")},
               {"ppt/slides/slide3.xml",
                slide("<a:p><a:r><a:t>Third</a:t></a:r></a:p><a:p><a:r><a:t>cut")}});
    // The double space becomes one. The second and third paragraphs are joined without a line
    // break, because one ends and the next begins with a Chinese character, while the a:br before
    // the Latin text stays a line break. The full-width letters, sign and digit become plain PD-1.
    EXPECT_EQ(sections_of(extract_file(dir.file("deck.pptx"))),
              (std::vector<Expected>{
                  {"slide", 1, std::nullopt, "Pipeline review\n\u4e34\u5e8a\u8bd5\u9a8c\nPD-1"},
                  {"slide", 3, std::nullopt, "Third\ncut"}}));

    // Here the list of slides itself is malformed by an extra closing tag. Unlike the cut slide
    // above, this fails the whole file, even though slide1.xml is intact.
    write_zip(dir.file("bad.pptx"),
              {{"ppt/presentation.xml", presentation(ids) + "</p:sldIdLst>"},
               {"ppt/_rels/presentation.xml.rels", std::string(kPresentationRels)},
               {"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>x</a:t></a:r></a:p>")}});
    const auto bad = sections_of(extract_file(dir.file("bad.pptx")));
    // Stops the test before bad[0] is read from a list that might be empty.
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].unit, "failed");
    // Only the start of the reason is compared; the detail after the colon is left open and
    // printed on failure.
    EXPECT_TRUE(bad[0].text.starts_with("the PowerPoint file is damaged: ")) << bad[0].text;
}

TEST(OfficeRels, TargetsResolvedAgainstTheBase) {
    // The base is "xl/". Dot segments that climb above the root stop there, so ../../../x.xml
    // becomes x.xml. Of two entries with the Id "a" the later one wins. An entry lacking an Id or
    // a Target is dropped, references in a target are decoded, and the unclosed element at the end
    // does not lose what came before it.
    const auto rels = rels_from_xml(
        R"(<Relationships><Relationship Id="a" Target="slides/slide1.xml"/>)"
        R"(<Relationship Id="b" Target="worksheets/../worksheets/sheet2.xml"/>)"
        R"(<Relationship Id="c" Target="/xl/worksheets/sheet3.xml"/><Relationship Id="d" Target="../../../x.xml"/>)"
        R"(<Relationship Id="a" Target="again.xml"/><Relationship Target="no-id.xml"/><Relationship Id="e"/>)"
        R"(<Relationship Id="f" Target="x&amp;y.xml"/><broken></Relationships>)",
        "xl/");
    const std::map<std::string, std::string> expected = {{"a", "xl/again.xml"},
                                                         {"b", "xl/worksheets/sheet2.xml"},
                                                         {"c", "xl/worksheets/sheet3.xml"},
                                                         {"d", "x.xml"},
                                                         {"f", "xl/x&y.xml"}};
    EXPECT_EQ(rels, expected);
}

constexpr std::string_view kWorkbookRels =
    R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Target="worksheets/sheet2.xml"/></Relationships>)";

// The part's CRC-32 changed where the archive records it (its local header and the central
// directory), so that reading it fails the check at its end.
void break_checksum(const std::string& path, std::string_view part) {
    // Opened in binary mode so that no byte is translated; the archive is later written back with
    // the same length.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ZIP records the CRC-32 of the uncompressed content, so part has to be exactly the string
    // that was given to write_zip.
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size()));
    std::string recorded(4, '\0');
    // ZIP stores numbers with the low byte first. A checksum of 0x12345678 is searched for as the
    // bytes 78 56 34 12.
    for (int i = 0; i < 4; ++i) recorded[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    int changed = 0;
    // The search goes on 4 bytes after each match, past the value just changed.
    for (std::size_t at = bytes.find(recorded); at != std::string::npos;
         at = bytes.find(recorded, at + 4)) {
        // An exclusive or with a value other than zero always changes the byte, so the recorded
        // checksum can no longer match.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        ++changed;
    }
    // Exactly the two records must have been found. A third match would mean that the same four
    // bytes also occur elsewhere and that other data was changed. The assertion leaves this helper
    // only, before the file is written, and the calling test goes on.
    ASSERT_EQ(changed, 2);
    testing::write_file(path, bytes);
}

TEST(ReadOffice, ContainerFailures) {
    TempDir dir;
    // Office writes a protected document as a compound file, which is no ZIP archive.
    std::string compound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // Grows the string to 4,096 bytes, keeping the 8 signature bytes at the front and filling the
    // rest with zeros.
    compound.resize(4096, '\0');
    testing::write_file(dir.file("protected.docx"), compound);
    write_zip(dir.file("empty.docx"), {{"word/other.xml", "<x/>"}});
    write_zip(dir.file("empty.pptx"), {{"ppt/other.xml", "<x/>"}});
    // The part name differs from the real one only in the case of its W, and that is enough for it
    // not to be found.
    write_zip(dir.file("empty.xlsx"), {{"xl/Workbook.xml", "<x/>"}});
    // The part exists, but the byte 0xE9 followed by an angle bracket is not valid UTF-8. The
    // reason expected below is the same as for a missing part.
    write_zip(dir.file("latin1.docx"), {{"word/document.xml", "<w:document>caf\xE9</w:document>"}});
    // Parts whose checksum does not match what they hold, as a damaged copy's may not.
    const std::string document = std::string(kWordHead) + plain("text") + std::string(kWordTail);
    write_zip(dir.file("broken.docx"), {{"word/document.xml", document}});
    // Has to follow write_zip, as it changes the finished archive, and needs the same document
    // string to find the checksum.
    break_checksum(dir.file("broken.docx"), document);
    const std::string slide1 = slide("<a:p><a:r><a:t>x</a:t></a:r></a:p>");
    // The presentation and its relationships stay intact, so the reader gets as far as the slide,
    // and the failure comes from there.
    write_zip(dir.file("broken.pptx"),
              {{"ppt/presentation.xml", presentation(R"(<p:sldId id="256" r:id="rId2"/>)")},
               {"ppt/_rels/presentation.xml.rels", std::string(kPresentationRels)},
               {"ppt/slides/slide1.xml", slide1}});
    break_checksum(dir.file("broken.pptx"), slide1);
    const std::string sheet1 =
        "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>";
    write_zip(
        dir.file("broken.xlsx"),
        {{"xl/workbook.xml",
          R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels", std::string(kWorkbookRels)},
         {"xl/worksheets/sheet1.xml", sheet1}});
    break_checksum(dir.file("broken.xlsx"), sheet1);
    // File names with the full reason expected for each. The three broken files must report the
    // checksum rather than return the text that was read before the check failed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"protected.docx",
         "the file is damaged, or password-protected (Office encrypts protected files)"},
        {"empty.docx", "not a Word file (no document part)"},
        {"empty.pptx", "not a PowerPoint file (no presentation part)"},
        {"empty.xlsx", "not an Excel file (no workbook part)"},
        {"latin1.docx", "not a Word file (no document part)"},
        {"broken.docx", "the Word file is damaged: CRC error"},
        {"broken.pptx", "the PowerPoint file is damaged: CRC error"},
        {"broken.xlsx", "the Excel file is damaged: CRC error"},
    };
    for (const auto& [name, reason] : cases) {
        EXPECT_EQ(sections_of(extract_file(dir.file(name))),
                  (std::vector<Expected>{{"failed", 0, std::nullopt, reason}}))
            << name;
    }
}

std::string workbook(std::string_view sheets) {
    return fmt::format(R"(<workbook xmlns:r="r"><sheets>{}</sheets></workbook>)", sheets);
}

std::string sheet(std::string_view rows) {
    return fmt::format("<worksheet><sheetData>{}</sheetData></worksheet>", rows);
}

// Both ends are included. The cells have no type attribute, so their value is taken as written:
// row 7 holds "v7". Neither do they have a reference such as A7, which leaves their place to their
// order in the row.
std::string numbered_rows(int first, int last) {
    std::string rows;
    for (int r = first; r <= last; ++r)
        rows += fmt::format(R"(<row r="{0}"><c><v>v{0}</v></c></row>)", r);
    return rows;
}

// The first sheet holds nothing but empty cells, so it gives no section. The tests still expect
// number 2 for "Data", which shows that a sheet's number is its place in the workbook and not a
// count of the sections.
Outcome read_xlsx(const TempDir& dir, const std::string& sheet2, std::string_view shared = "") {
    const std::string path = dir.file("book.xlsx");
    testing::ZipParts parts = {
        {"xl/workbook.xml",
         workbook(
             R"(<sheet name="Summary" sheetId="1" r:id="rId1"/><sheet name="Data" r:id="rId2"/>)")},
        {"xl/_rels/workbook.xml.rels", std::string(kWorkbookRels)},
        {"xl/worksheets/sheet1.xml", sheet(R"(<row r="1"><c r="A1"/></row><row r="2"/>)")},
        {"xl/worksheets/sheet2.xml", sheet2}};
    // Without shared strings the part is left out of the archive, so these calls also cover a
    // workbook that has none.
    if (!shared.empty()) parts.emplace_back("xl/sharedStrings.xml", std::string(shared));
    write_zip(path, parts);
    return extract_file(path);
}

TEST(ReadExcel, SheetsRowsAndCells) {
    TempDir dir;
    std::string shared = "<sst>";
    // Ten plain strings, s0 to s9, so that the one made of two runs is at index 10.
    for (int i = 0; i < 10; ++i) shared += fmt::format("<si><t>s{}</t></si>", i);
    // The two runs join to "Taro". The phonetic text in rPh is a reading aid and must not be added
    // to it.
    shared += "<si><r><t>Ta</t></r><r><t>ro</t></r><rPh><t>PHONETIC</t></rPh></si></sst>";
    // Index 17 is past the 11 shared strings, and the last cell of the row is blank. Both are
    // absent from the expected row, without an empty place between bars. Index " +3 " is accepted
    // with its spaces and sign and gives s3.
    const std::string rows =
        R"(<row r="1"><c t="s"><v>10</v></c><c t="s"><v> +3 </v></c><c t="s"><v>17</v></c><c t="b"><v>0</v></c>)"
        R"(<c t="b"><v> 1 </v></c><c t="inlineStr"><is><t>in  line</t></is></c><c><f>SUM(A1)</f><v>42</v></c>)"
        R"(<c t="str"><v>  </v></c></row>)"
        R"(<row><c><v>two</v></c></row><row r="+5"><c><v>a
b</v></c></row><row r="x"><c><v>six</v></c></row>)";
    // A row without a usable number takes the one after the previous row: the second has none and
    // becomes 2, "+5" is read as 5, and "x" becomes 6. The range in the name runs from the first
    // number to the last, although 3 and 4 do not occur.
    EXPECT_EQ(sections_of(read_xlsx(dir, sheet(rows), shared)),
              (std::vector<Expected>{
                  {"sheet", 2, "Data \u00b7 1\u20136",
                   "1: Taro | s3 | FALSE | TRUE | in line | 42\n2: two\n5: a b\n6: six"}}));
}

TEST(ReadExcel, FortyRowsASectionHeaderRepeated) {
    TempDir dir;
    // 45 rows make one full section of 40 and a second one of 5.
    const auto sections = sections_of(read_xlsx(dir, sheet(numbered_rows(1, 45))));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name, "Data \u00b7 1\u201340");
    EXPECT_TRUE(sections[0].text.starts_with("1: v1\n2: v2\n"));
    EXPECT_TRUE(sections[0].text.ends_with("\n40: v40"));
    // Row 1 is repeated at the top of the second section as its header. The range in the name
    // leaves it out and counts rows 41 to 45 only.
    EXPECT_EQ(sections[1], (Expected{"sheet", 2, "Data \u00b7 41\u201345",
                                     "1: v1\n41: v41\n42: v42\n43: v43\n44: v44\n45: v45"}));
}

TEST(ReadExcel, LongSheetNameIsCutBeforeItsRows) {
    const std::string name(1'000, 'n');
    // Calls the two stages directly, rows first and then sections, so no archive is needed for the
    // long name.
    const auto sections = sheet_sections(sheet_rows(sheet(numbered_rows(1, 45)), {}), name, 1);
    ASSERT_EQ(sections.size(), 2u);
    const std::string rows = " \u00b7 41\u201345";
    // The row range is 8 characters long: a space, the dot, a space, two digits, the dash and two
    // digits. The sheet name gives way by that amount, so the part that tells the sections apart
    // is never cut.
    EXPECT_EQ(sections[1].name, std::string(kSectionNameMaxChars - 8, 'n') + rows);
    // Counts characters, not bytes; the dot and the dash take more than one byte each in UTF-8.
    EXPECT_EQ(count_chars(*sections[1].name), kSectionNameMaxChars);
}

// Parts of many small text nodes, as real workbooks and long documents are: each node costs the
// same whatever follows it in the part (these parts once took minutes).
TEST(ReadOffice, LargePartsAreReadWhole) {
    std::string rows;
    // One row more than is kept, so the limit on rows is reached as well.
    for (int r = 1; r <= 20'001; ++r) {
        rows += fmt::format(R"(<row r="{}">)", r);
        for (int c = 0; c < 40; ++c) rows += fmt::format("<c><v>{}</v></c>", r * 100 + c);
        rows += "</row>";
    }
    const auto tall = sheet_rows(sheet(rows), {});
    ASSERT_EQ(tall.size(), 20'000u);
    EXPECT_EQ(tall.back().cells.size(), 40u);
    // The last row kept is 20,000 and its last column is 39, so the value is 20,000 × 100 + 39 =
    // 2000039.
    EXPECT_EQ(tall.back().cells.back(), "2000039");

    std::string body;
    // The reference in the middle of each paragraph makes the parser deal with more than one piece
    // of text per run.
    for (int p = 1; p <= 200'000; ++p) body += plain(fmt::format("Note {} &amp; more", p));
    const auto sections = word_sections(std::string(kWordHead) + body + std::string(kWordTail));
    // The document has neither a heading nor a page mark, so all 200,000 paragraphs belong to one
    // section.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_TRUE(sections[0].text.ends_with("\nNote 200000 & more"));
}

TEST(ReadExcel, RowAndCellLimits) {
    // 250 cells are written and the first 200 are kept. Each holds its own column number, so the
    // last value shows where the cut was made.
    std::string wide = "<row r=\"1\">";
    for (int c = 1; c <= 250; ++c) wide += fmt::format("<c><v>{}</v></c>", c);
    wide += "</row>";
    const auto wide_rows = sheet_rows(sheet(wide), {});
    ASSERT_EQ(wide_rows.size(), 1u);
    ASSERT_EQ(wide_rows[0].cells.size(), 200u);
    EXPECT_EQ(wide_rows[0].cells.back(), "200");

    const auto tall = sheet_rows(sheet(numbered_rows(1, 20'001)), {});
    ASSERT_EQ(tall.size(), 20'000u);
    // The row beyond the limit is dropped from the end, not from the start.
    EXPECT_EQ(tall.back().number, 20'000u);
    // 20,000 rows at 40 to a section give 500 sections. The repeated header row does not count
    // towards the 40.
    EXPECT_EQ(sheet_sections(tall, "T", 1).size(), 500u);
}

TEST(ReadOffice, PartCutAtTheReadLimit) {
    TempDir dir;
    // 120 MiB after decompression: the first 100 MiB are read, so the part ends inside its body.
    std::string document = std::string(kWordHead) + plain("Hello");
    // Pads with spaces up to 120 × 1,048,576 bytes in total. They stand between elements of the
    // body, so they add no text, and they compress to a small archive.
    document.resize(120u << 20, ' ');
    // The closing tags lie beyond the first 100 MiB, so the reader never sees them.
    document += kWordTail;
    const std::string path = dir.file("huge.docx");
    write_zip(path, {{"word/document.xml", document}});
    document.clear();
    // clear alone keeps the memory. This asks for about 120 MiB to be given back before
    // extract_file needs its own, and the archive on disk no longer depends on the string.
    document.shrink_to_fit();
    // A part cut at the limit is treated like a cut document: the paragraph that was complete
    // before the cut is returned, and the outcome is not a failure.
    EXPECT_EQ(sections_of(extract_file(path)),
              (std::vector<Expected>{{"section", 1, std::nullopt, "Hello"}}));
}

}  // namespace
}  // namespace quov
