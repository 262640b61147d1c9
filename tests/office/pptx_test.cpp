// The PowerPoint writer: how an answer is cut into slides, the slide XML, and the package.
#include "office/pptx.h"
#include "support/office_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quov {
namespace {

using namespace quov::testing;

// Feeds Markdown to write_pptx and checks the result at two depths. slides_of reduces the content
// slides to a title and counts of paragraphs and rows, which is enough to test where an answer is
// cut; the golden and package tests compare the XML itself. paragraphs and table generate input of
// a chosen size, so a case can sit right at a limit. Views start at the second slide, so index 0
// in a test is slide2.xml in the package.
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const std::string kNamespaces =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
// Expected at the head of the shape tree in both golden slides. It takes id 1, which is why the
// boxes on a slide are numbered from 2.
const std::string kEmptyGroup =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

// What a test needs to know of one content slide.
struct SlideView {
    std::string title;
    std::size_t paragraphs = 0;  // body paragraphs
    // Includes the header row, so a table of only a header counts 1.
    std::size_t rows = 0;        // table rows
    std::string xml;
};

// Searches for the first opening text at or after from, then for the first closing text behind it.
// Nested elements are not balanced.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
    std::size_t start = text.find(open, from);
    // A slide without the opening text gives an empty string, which is how a table slide comes to
    // have 0 body paragraphs.
    if (start == std::string::npos) return {};
    start += open.size();
    // If the closing text is missing, find returns npos, the length becomes huge and substr
    // returns everything up to the end of the text.
    return text.substr(start, text.find(close, start) - start);
}

// heading is the deck's title, which also names slides whose text stands before the first heading.
// The title of the source slides is fixed to "Sources".
std::vector<SlideView> slides_of(std::string_view markdown,
                                 const std::vector<std::string>& sources = {},
                                 std::string_view heading = "Deck") {
    auto pptx = write_pptx(heading, "Sub", markdown, sources, "Sources");
    EXPECT_TRUE(pptx.ok());
    if (!pptx.ok()) return {};
    auto entries = unzip(*pptx);
    std::vector<SlideView> views;
    // slide1.xml is the title slide and is skipped, so an empty answer gives no views. The loop
    // has no upper bound and stops at the first number that is not in the package.
    for (std::size_t n = 2;; ++n) {
        std::string name = fmt::format("ppt/slides/slide{}.xml", n);
        bool present = false;
        for (const Entry& entry : entries) present = present || entry.name == name;
        if (!present) break;
        std::string xml = part(entries, name);
        // The first text element of the slide is taken as the title, which relies on the title box
        // being written before the body or table. The space after a:tr keeps longer tag names such
        // as a:tree out of the count.
        SlideView view{between(xml, "<a:t>", "</a:t>"), 0, count(xml, "<a:tr "), xml};
        std::string body = between(xml, R"(name="Body")", "</p:txBody>");
        view.paragraphs = count(body, "<a:p>");
        views.push_back(view);
    }
    return views;
}

// The blank line after the text makes each repetition a Markdown paragraph of its own; length does
// not include it.
std::string paragraphs(std::size_t n, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::string(length, 'x') + "\n\n";
    return out;
}

// Ends with a single newline, so a caller that appends text must add another one to close the
// table, as the "text, table, text" case does.
std::string table(std::size_t body_rows) {
    std::string out = "| H1 | H2 |\n|---|---|\n";
    for (std::size_t i = 0; i < body_rows; ++i) out += fmt::format("| {} | x |\n", i);
    return out;
}

TEST(WritePptx, SlideCutting) {
    struct Expected {
        std::string title;
        std::size_t paragraphs;
        std::size_t rows;
    };
    // The cases show two limits on a text slide: nine paragraphs, and 750 characters, where 400 +
    // 350 still fits and 400 + 400 does not. A single paragraph of 800 is kept whole on its own
    // slide. A table slide takes 12 body rows under a repeated header, so 30 rows give 13, 13 and
    // 7. Slides that continue a section get "(…)" in the title, but a switch between text and
    // table does not add it, nor does a long source list.
    struct Case {
        const char* name;
        std::string markdown;
        std::vector<std::string> sources;
        std::vector<Expected> slides;
    } cases[] = {
        {"empty answer: only the title slide", "", {}, {}},
        {"text before the first heading takes the deck's heading; an empty section gives no slide",
         "intro\n\n# Empty\n\n## Full\n\ntext",
         {},
         {{"Deck", 1, 0}, {"Full", 1, 0}}},
        {"ten short paragraphs", "# H\n\n" + paragraphs(10, 5), {}, {{"H", 9, 0}, {"H (…)", 1, 0}}},
        {"400 and 400 characters", paragraphs(2, 400), {}, {{"Deck", 1, 0}, {"Deck (…)", 1, 0}}},
        {"400 and 350 characters", paragraphs(1, 400) + paragraphs(1, 350), {}, {{"Deck", 2, 0}}},
        {"one paragraph over 750 characters",
         paragraphs(1, 800) + "x",
         {},
         {{"Deck", 1, 0}, {"Deck (…)", 1, 0}}},
        {"a table of a header and 30 rows",
         "## T\n\n" + table(30),
         {},
         {{"T", 0, 13}, {"T (…)", 0, 13}, {"T (…)", 0, 7}}},
        {"a table of only a header", table(0), {}, {{"Deck", 0, 1}}},
        {"text, table, text",
         "a\n\n" + table(1) + "\nb",
         {},
         {{"Deck", 1, 0}, {"Deck", 0, 2}, {"Deck", 1, 0}}},
        {"level-3 heading stays on the slide", "# H\n\na\n\n### Sub\n\nb", {}, {{"H", 3, 0}}},
        {"20 source lines",
         "",
         std::vector<std::string>(20, "src"),
         {{"Sources", 9, 0}, {"Sources", 9, 0}, {"Sources", 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slides = slides_of(c.markdown, c.sources);
        // The loop below indexes both lists with the same i, so unequal sizes must stop here. This
        // ends the whole test, and later cases do not run.
        ASSERT_EQ(slides.size(), c.slides.size());
        for (std::size_t i = 0; i < slides.size(); ++i) {
            EXPECT_EQ(slides[i].title, c.slides[i].title) << i;
            EXPECT_EQ(slides[i].paragraphs, c.slides[i].paragraphs) << i;
            EXPECT_EQ(slides[i].rows, c.slides[i].rows) << i;
        }
    }
}

TEST(WritePptx, TableSlidesRepeatTheHeader) {
    auto slides = slides_of(table(30));
    ASSERT_EQ(slides.size(), 3u);
    for (const SlideView& slide : slides) {
        // Looks at the first row of the slide alone; a header found further down would not count.
        std::string first_row = between(slide.xml, "<a:tr ", "</a:tr>");
        EXPECT_NE(
            first_row.find(
                R"(b="1" dirty="0"><a:latin typeface="Calibri"/><a:ea typeface="PingFang SC"/></a:rPr><a:t>H1</a:t>)"),
            std::string::npos);
        EXPECT_NE(first_row.find("E8EEFC"), std::string::npos);
    }
    // The frame's height follows from the rows: 7 × 370840 = 2595880, for the header and the 6
    // body rows left after two slides of 12.
    EXPECT_NE(slides[2].xml.find(R"(<a:ext cx="11277600" cy="2595880"/>)"),
              std::string::npos);  // 7 rows
}

TEST(WritePptx, GoldenSlides) {
    // The "c" line has no indent or marker, so Markdown joins it to the numbered item instead of
    // starting a paragraph. The answer has no heading, so the deck's title also becomes the title
    // of slide 2.
    auto pptx = write_pptx("Deck <1>", "Sub", "- a\n  1. **b**\nc", {}, "Sources");
    ASSERT_TRUE(pptx.ok());
    auto entries = unzip(*pptx);
    // Also builds the subtitle and body boxes. The template passes through fmt::format, so a
    // literal brace added to it would have to be doubled. Positions are in EMU: the slide is
    // 12192000 wide, and a margin of 457200 on both sides leaves the width of 11277600.
    auto title_box = [](int id, const char* name, const char* y, const char* cx, const char* cy,
                        const char* anchor, const std::string& paragraphs) {
        return fmt::format(
            R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="{}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap="square" anchor="{}"><a:normAutofit/></a:bodyPr><a:lstStyle/>{}</p:txBody></p:sp>)",
            id, name, y, cx, cy, anchor, paragraphs);
    };
    // Sizes are in hundredths of a point, so 4000 is 40 pt. The text is inserted as it is and must
    // already be escaped.
    auto title_paragraph = [](int size, const char* colour, const char* text) {
        return fmt::format(
            R"(<a:p><a:r><a:rPr lang="en-US" sz="{}" b="1" dirty="0"><a:solidFill><a:srgbClr val="{}"/></a:solidFill><a:latin typeface="Calibri"/><a:ea typeface="PingFang SC"/></a:rPr><a:t>{}</a:t></a:r></a:p>)",
            size, colour, text);
    };
    auto slide = [](const std::string& shapes) {
        return kDeclaration + "<p:sld " + kNamespaces + "><p:cSld><p:spTree>" + kEmptyGroup +
               shapes +
               "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
    };
    EXPECT_EQ(part(entries, "ppt/slides/slide1.xml"),
              slide(title_box(2, "Title", "2286000", "11277600", "1371600", "b",
                              title_paragraph(4000, "1E3A8A", "Deck &lt;1&gt;")) +
                    title_box(3, "Subtitle", "3733800", "11277600", "685800", "t",
                              title_paragraph(1600, "6B7280", "Sub"))));
    const std::string run_a =
        R"(<a:r><a:rPr lang="en-US" sz="1600" dirty="0"><a:latin typeface="Calibri"/><a:ea typeface="PingFang SC"/></a:rPr><a:t>a</a:t></a:r>)";
    const std::string run_b =
        R"(<a:r><a:rPr lang="en-US" sz="1600" b="1" dirty="0"><a:latin typeface="Calibri"/><a:ea typeface="PingFang SC"/></a:rPr><a:t>b</a:t></a:r>)";
    // The line break between "b" and "c" becomes a space in a run of its own, without the bold of
    // the run before it.
    const std::string run_break =
        R"(<a:r><a:rPr lang="en-US" sz="1600" dirty="0"><a:latin typeface="Calibri"/><a:ea typeface="PingFang SC"/></a:rPr><a:t> </a:t></a:r>)";
    const std::string run_c =
        R"(<a:r><a:rPr lang="en-US" sz="1600" dirty="0"><a:latin typeface="Calibri"/><a:ea typeface="PingFang SC"/></a:rPr><a:t>c</a:t></a:r>)";
    // The marker sits in the paragraph properties, not in a text run, so the first body text is
    // "a" itself. The second level doubles the left margin from 342900 to 685800, and the number
    // gets a wider hanging indent than the bullet.
    EXPECT_EQ(
        part(entries, "ppt/slides/slide2.xml"),
        slide(
            title_box(2, "Title", "304800", "11277600", "914400", "b",
                      title_paragraph(2800, "1E3A8A", "Deck &lt;1&gt;")) +
            title_box(
                3, "Body", "1371600", "11277600", "5029200", "t",
                R"(<a:p><a:pPr marL="342900" indent="-285750"><a:buFont typeface="Arial"/><a:buChar char="•"/></a:pPr>)" +
                    run_a +
                    R"(</a:p><a:p><a:pPr marL="685800" indent="-342900"><a:buFont typeface="Arial"/><a:buChar char="1."/></a:pPr>)" +
                    run_b + run_break + run_c + "</a:p>")));
    EXPECT_EQ(
        part(entries, "ppt/slides/_rels/slide2.xml.rels"),
        kDeclaration +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout" Target="../slideLayouts/slideLayout1.xml"/></Relationships>)");
}

TEST(WritePptx, PackageListsEverySlide) {
    // Gives four slides: the title, "a" under the deck's title, the section B and the source list.
    auto pptx = write_pptx("Deck", "Sub", "a\n\n# B\n\nb", {"s"}, "Sources");
    ASSERT_TRUE(pptx.ok());
    auto entries = unzip(*pptx);
    EXPECT_EQ(
        names(entries),
        (std::vector<std::string>{
            "[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml",
            "ppt/_rels/presentation.xml.rels", "ppt/slideMasters/slideMaster1.xml",
            "ppt/slideMasters/_rels/slideMaster1.xml.rels", "ppt/slideLayouts/slideLayout1.xml",
            "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/theme/theme1.xml",
            "ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels", "ppt/slides/slide2.xml",
            "ppt/slides/_rels/slide2.xml.rels", "ppt/slides/slide3.xml",
            "ppt/slides/_rels/slide3.xml.rels", "ppt/slides/slide4.xml",
            "ppt/slides/_rels/slide4.xml.rels"}));
    // Relationship ids and slide ids run in step: the master and the theme take rId1 and rId2, so
    // slide n has rId(n + 2) and id 255 + n, and slide 4 gets rId6 and 259. Slide ids may not be
    // lower than 256. An extra relationship before the slides would shift these numbers.
    EXPECT_EQ(
        part(entries, "ppt/presentation.xml"),
        kDeclaration + "<p:presentation " + kNamespaces +
            R"( saveSubsetFonts="1"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst><p:sldId id="256" r:id="rId3"/><p:sldId id="257" r:id="rId4"/><p:sldId id="258" r:id="rId5"/><p:sldId id="259" r:id="rId6"/></p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)");
    std::string relationships = part(entries, "ppt/_rels/presentation.xml.rels");
    EXPECT_NE(
        relationships.find(
            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/>)"),
        std::string::npos);
    // With the closing tag in the search text, the last slide also has to be the last
    // relationship.
    EXPECT_NE(
        relationships.find(
            R"(<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide4.xml"/></Relationships>)"),
        std::string::npos);
    std::string types = part(entries, "[Content_Types].xml");
    // The plus sign right after "slide" keeps the slide master and slide layout types out of the
    // count.
    EXPECT_EQ(count(types, "presentationml.slide+xml"), 4u);
    EXPECT_NE(part(entries, "ppt/theme/theme1.xml")
                  .find(R"(<a:accent1><a:srgbClr val="1E3A8A"/></a:accent1>)"),
              std::string::npos);
}

}  // namespace
}  // namespace quov
