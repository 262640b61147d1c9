// The Word writer: the package's parts, a golden document for a small answer, and the edge cases.
#include "office/docx.h"
#include "support/office_support.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

using namespace quov::testing;

// Runs write_docx on small Markdown answers, unzips the package it returns and compares the XML
// inside with literal text, so even the order of attributes counts wherever a string is compared.
// document_of calls the writer and pulls out word/document.xml, answer_body cuts that down to what
// the Markdown produced, and styled builds expected paragraphs. The tests share nothing but two
// constant strings and can run in any order. An intended change to the markup has to be repeated
// in the expected strings here.
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// Expected both in the TableGrid style of word/styles.xml and in the table's own properties in
// word/document.xml, so the two places must keep the same six edges.
const std::string kBorders =
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="BFC5D2"/><w:left w:val="single" w:sz="4" w:space="0" w:color="BFC5D2"/><w:bottom w:val="single" w:sz="4" w:space="0" w:color="BFC5D2"/><w:right w:val="single" w:sz="4" w:space="0" w:color="BFC5D2"/><w:insideH w:val="single" w:sz="4" w:space="0" w:color="BFC5D2"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="BFC5D2"/>)";

// Builds a paragraph with a named style and a single run that has no properties of its own. The
// text goes in unchanged, so the caller must pass it already escaped, as the title test does.
std::string styled(const std::string& style, const std::string& text) {
    return R"(<w:p><w:pPr><w:pStyle w:val=")" + style +
           R"("/></w:pPr><w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
}

// The subtitle is fixed to "Sub" because answer_body looks for exactly that paragraph to find
// where the answer starts.
std::string document_of(std::string_view title, std::string_view markdown,
                        const std::vector<std::string>& sources = {},
                        std::string_view heading = "Sources") {
    auto docx = write_docx(title, "Sub", markdown, sources, heading);
    EXPECT_TRUE(docx.ok());
    // EXPECT_TRUE records a failure but does not return, so the result is tested again before it
    // is dereferenced. The empty string then makes the caller's own checks fail too.
    return docx.ok() ? part(unzip(*docx), "word/document.xml") : std::string();
}

// The body between the subtitle paragraph and the section properties.
std::string answer_body(const std::string& document) {
    std::string after_subtitle = styled("Subtitle", "Sub");
    std::size_t start = document.find(after_subtitle);
    std::size_t end = document.find("<w:sectPr>");
    // A missing marker must not look like an empty body: "" is the right result for the empty
    // answer, so returning it here would let that case pass on a broken document.
    if (start == std::string::npos || end == std::string::npos) return "?";
    start += after_subtitle.size();
    return document.substr(start, end - start);
}

TEST(WriteDocx, PartsInOrderWithTheirFixedContent) {
    auto docx = write_docx("T", "S", "", {}, "Sources");
    // ASSERT leaves the test on failure, which the dereference on the next line needs.
    ASSERT_TRUE(docx.ok());
    auto entries = unzip(*docx);
    // Vector equality includes order and length, so a moved part fails as well as an added or
    // dropped one.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                                        "word/_rels/document.xml.rels",
                                                        "word/styles.xml", "word/document.xml"}));
    EXPECT_EQ(
        part(entries, "[Content_Types].xml"),
        kDeclaration +
            R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>)");
    EXPECT_EQ(
        part(entries, "_rels/.rels"),
        kDeclaration +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    EXPECT_EQ(
        part(entries, "word/_rels/document.xml.rels"),
        kDeclaration +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
    std::string styles = part(entries, "word/styles.xml");
    // Pins the opening of the stylesheet but not all the styles after it, so those not searched
    // for below can change without touching this test. w:sz counts half-points: 22 is 11 pt.
    EXPECT_TRUE(styles.starts_with(
        kDeclaration +
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="PingFang SC" w:cs="Calibri"/><w:sz w:val="22"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"));
    // Outline levels count from zero, so heading 2 carries outlineLvl 1.
    EXPECT_NE(
        styles.find(
            R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="240" w:after="80"/><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:b/><w:color w:val="1E3A8A"/><w:sz w:val="26"/></w:rPr></w:style>)"),
        std::string::npos);
    // The search text runs on to the closing tag of w:styles, so TableGrid has to stay the last
    // style; one added behind it would fail here.
    EXPECT_NE(
        styles.find(
            R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/><w:tblPr><w:tblBorders>)" +
            kBorders +
            R"(</w:tblBorders><w:tblCellMar><w:left w:w="100" w:type="dxa"/><w:right w:w="100" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style></w:styles>)"),
        std::string::npos);
}

TEST(WriteDocx, GoldenDocumentForASmallAnswer) {
    // One answer covers a heading, a bullet with bold and code, a table and a source line. The
    // bullet line becomes four runs: the marker with a tab, bold "b", the plain space between, and
    // "c" in Menlo at 9.5 pt (19 half-points). The header cell differs from the body cell by its
    // shading and bold text, and an empty paragraph follows the table. The source list comes last,
    // with its heading in Heading2 and its line in the Subtitle style.
    std::string document =
        document_of("T", "# H\n\n- **b** `c`\n\n| A |\n|---|\n| 1 |", {"[L1] a.pdf, p. 2"});
    EXPECT_EQ(
        document,
        kDeclaration +
            R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)" +
            styled("Title", "T") + styled("Subtitle", "Sub") + styled("Heading1", "H") +
            R"(<w:p><w:pPr><w:ind w:left="360" w:hanging="280"/></w:pPr><w:r><w:t xml:space="preserve">•	</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">b</w:t></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r><w:r><w:rPr><w:rFonts w:ascii="Menlo" w:hAnsi="Menlo"/><w:sz w:val="19"/></w:rPr><w:t xml:space="preserve">c</w:t></w:r></w:p>)"
            R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="5000" w:type="pct"/><w:tblBorders>)" +
            kBorders +
            R"(</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/><w:shd w:val="clear" w:color="auto" w:fill="E8EEFC"/></w:tcPr><w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">A</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">1</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)" +
            styled("Heading2", "Sources") + styled("Subtitle", "[L1] a.pdf, p. 2") +
            R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1300" w:right="1300" w:bottom="1300" w:left="1300" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)");
}

TEST(WriteDocx, EdgeCases) {
    // Indents grow by 360 a list level, so "b" in the level-2 case sits at 720 while the hanging
    // part stays 280; a quote is indented by 360 with no hanging part. In the numbered heading,
    // w:pStyle has to precede w:ind because the format fixes the order of paragraph properties. A
    // missing or blank table cell still holds an empty paragraph, since Word requires one in a
    // cell.
    struct Case {
        const char* name;
        std::string markdown;
        std::string body;
    } cases[] = {
        {"empty answer", "", ""},
        {"line break inside a paragraph", "a  \nb",
         R"(<w:p><w:r><w:t xml:space="preserve">a</w:t></w:r><w:r><w:t xml:space="preserve"></w:t><w:br/><w:t xml:space="preserve"></w:t></w:r><w:r><w:t xml:space="preserve">b</w:t></w:r></w:p>)"},
        {"quoted paragraph", "> q",
         R"(<w:p><w:pPr><w:ind w:left="360" w:hanging="0"/></w:pPr><w:r><w:t xml:space="preserve">q</w:t></w:r></w:p>)"},
        {"level-2 bullet", "- a\n  - b",
         R"(<w:p><w:pPr><w:ind w:left="360" w:hanging="280"/></w:pPr><w:r><w:t xml:space="preserve">•	</w:t></w:r><w:r><w:t xml:space="preserve">a</w:t></w:r></w:p><w:p><w:pPr><w:ind w:left="720" w:hanging="280"/></w:pPr><w:r><w:t xml:space="preserve">•	</w:t></w:r><w:r><w:t xml:space="preserve">b</w:t></w:r></w:p>)"},
        {"numbered heading keeps style before indent", "3. ## H",
         R"(<w:p><w:pPr><w:pStyle w:val="Heading2"/><w:ind w:left="360" w:hanging="280"/></w:pPr><w:r><w:t xml:space="preserve">3.	</w:t></w:r><w:r><w:t xml:space="preserve">H</w:t></w:r></w:p>)"},
        {"short body rows get empty cells", "| A | B |\n|---|---|\n| 1 |",
         R"(<w:tr><w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">1</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/></w:tcPr><w:p></w:p></w:tc></w:tr></w:tbl><w:p/>)"},
        {"one empty cell", "| |\n|---|",
         R"(<w:tblGrid><w:gridCol/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/><w:shd w:val="clear" w:color="auto" w:fill="E8EEFC"/></w:tcPr><w:p></w:p></w:tc></w:tr></w:tbl><w:p/>)"},
        {"escaped text", "a < b & \"c\"",
         R"(<w:p><w:r><w:t xml:space="preserve">a &lt; b &amp; &quot;c&quot;</w:t></w:r></w:p>)"},
    };
    for (const Case& c : cases) {
        std::string body = answer_body(document_of("T", c.markdown));
        // The name picks the comparison: a case with "cell" in its name is checked by the end of
        // the body alone, which spares it the table markup before that. Renaming a case can
        // therefore loosen or tighten its check.
        if (std::string(c.name).find("cell") != std::string::npos)
            EXPECT_TRUE(body.ends_with(c.body)) << c.name << "\n" << body;
        else
            EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST(WriteDocx, EmptyAnswerHasTitleAndSubtitleOnly) {
    std::string document = document_of("T", "", {}, "Never shown");
    // The closing bracket in the pattern keeps w:pPr out of the count, which leaves the title and
    // the subtitle.
    EXPECT_EQ(count(document, "<w:p>"), 2u);
    EXPECT_EQ(document.find("Never shown"), std::string::npos);
    // Searching word/document.xml is what makes this meaningful, as the stylesheet defines
    // Heading2 whether or not a paragraph uses it.
    EXPECT_EQ(document.find("Heading2"), std::string::npos);
}

TEST(WriteDocx, TitleIsEscapedAndLosesControlCharacters) {
    // The hex escape ends before the "p" because that is not a hex digit; a word starting with a
    // to f would be swallowed into it. XML 1.0 cannot hold this character even as a reference, so
    // it has to be dropped rather than escaped, while the space before it stays.
    std::string document = document_of("R&D <\"Q1\"> \x01plan", "");
    EXPECT_NE(document.find(styled("Title", "R&amp;D &lt;&quot;Q1&quot;&gt; plan")),
              std::string::npos)
        << document;
}

}  // namespace
}  // namespace quov
