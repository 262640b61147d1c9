/*
 * Builds a PowerPoint deck in two stages: the answer is first cut into Slide values, then these
 * are written as XML parts. A cover comes first, followed by the slides cut from the answer's
 * sections and tables, then the sources. Splitting relies on fixed limits for paragraphs,
 * characters and rows, as no text is measured here. Slide numbers, part names and relationship ids
 * are worked out separately in several places and must agree.
 */
#include "office/pptx.h"

#include "answers/blocks.h"
#include "base/unicode_text.h"
#include "office/xml.h"
#include "office/zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace quov {
namespace {

constexpr std::string_view kPresentationNamespaces =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
constexpr std::string_view kPresentationContentType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
constexpr std::string_view kSlideMasterContentType =
    "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml";
constexpr std::string_view kSlideLayoutContentType =
    "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml";
constexpr std::string_view kThemeContentType =
    "application/vnd.openxmlformats-officedocument.theme+xml";
constexpr std::string_view kSlideContentType =
    "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";

// Geometry in EMU; sizes in hundredths of a point.
constexpr std::int64_t kBoxLeft = 457200;
// The slide width of 12192000 less a left and a right margin of 457200.
constexpr std::int64_t kBoxWidth = 11277600;
// A table with one header row and 12 body rows is 13 * 370840 = 4820920 high. Placed at 1371600 it
// ends at 6192520, above the slide's lower edge at 6858000, as long as no row grows through
// wrapped text.
constexpr std::int64_t kRowHeight = 370840;
constexpr std::int64_t kIndentStep = 342900;
constexpr int kCoverTitleSize = 4000;
constexpr int kCoverSubtitleSize = 1600;
constexpr int kSlideTitleSize = 2800;
constexpr int kBodySize = 1600;
constexpr int kTableSize = 1400;
constexpr std::string_view kTitleColour = "1E3A8A";
constexpr std::string_view kSubtitleColour = "6B7280";
constexpr std::string_view kEastAsianFont = "PingFang SC";

constexpr std::size_t kMaxParagraphsPerSlide = 9;
// Counted over the text of the runs, without markers or markup.
constexpr std::size_t kMaxCharactersPerSlide = 750;
constexpr std::size_t kBodyRowsPerSlide = 12;
constexpr std::size_t kSourcesPerSlide = 9;
constexpr std::string_view kContinuedTitle = "{} (\xE2\x80\xA6)";  // "{} (…)"

// The group that a shape tree has to begin with. It takes shape id 1, so the shapes on a slide
// count from 2.
constexpr std::string_view kEmptyGroup =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

// Holds either paragraphs or a table. When a table is set, content_slide does not look at the
// paragraphs.
struct Slide {
    std::string title;
    std::vector<DocParagraph> paragraphs;
    std::optional<DocTable> table;
};

// ---- Cutting the answer into slides -------------------------------------------------------

void pack_section_slides(const std::string& title, std::vector<DocParagraph>& paragraphs,
                         std::vector<Slide>& slides) {
    // Paragraphs gather here until the next one would break a limit. A section with no paragraphs
    // makes no slide, so a heading directly followed by another heading of level 1 or 2 leaves no
    // trace in the deck.
    std::vector<DocParagraph> open;
    std::size_t open_length = 0;
    bool first = true;
    auto close = [&] {
        // The first slide of a call has the plain title and later ones get the mark for a
        // continuation.
        slides.push_back(Slide{first ? title : fmt::format(kContinuedTitle, title), std::move(open),
                               std::nullopt});
        // A moved-from vector has an unspecified state; clearing it makes it fit for the next
        // slide.
        open.clear();
        open_length = 0;
        first = false;
    };
    for (DocParagraph& paragraph : paragraphs) {
        std::size_t length = count_chars(runs_text(paragraph.runs));
        // With 700 characters open, a paragraph of 60 would make 760 and so starts a new slide, as
        // does a tenth paragraph. The test for an empty slide lets a single paragraph above 750
        // have a slide to itself, without an empty one before it.
        if (!open.empty() && (open.size() >= kMaxParagraphsPerSlide ||
                              open_length + length > kMaxCharactersPerSlide))
            close();
        open.push_back(std::move(paragraph));
        open_length += length;
    }
    // The last slide is still open when the loop ends.
    if (!open.empty()) close();
    // The elements have been moved from, and the caller goes on to fill the same vector for its
    // next section.
    paragraphs.clear();
}

void add_table_slides(const std::string& title, const DocTable& table, std::vector<Slide>& slides) {
    // Clamped so that a header count above the number of rows cannot run past the end.
    std::size_t header_count = std::min(table.rows.size(), table.header_rows);
    std::size_t body_start = header_count;
    bool first = true;
    // The body is tested after the first pass, so a table with header rows alone still gets a
    // slide. With one header row and 30 body rows, body_start goes 1, 13, 25, 31 and the slides
    // have 12, 12 and 6 body rows.
    do {
        std::size_t body_end = std::min(table.rows.size(), body_start + kBodyRowsPerSlide);
        // Header rows are repeated on every slide of the table and do not count towards the 12.
        DocTable part{std::vector<DocRow>(table.rows.begin(), table.rows.begin() + header_count),
                      header_count};
        part.rows.insert(part.rows.end(), table.rows.begin() + body_start,
                         table.rows.begin() + body_end);
        slides.push_back(
            Slide{first ? title : fmt::format(kContinuedTitle, title), {}, std::move(part)});
        first = false;
        body_start = body_end;
    } while (body_start < table.rows.size());
}

std::vector<Slide> content_slides(std::string_view heading, std::string_view markdown) {
    std::vector<Slide> slides;
    std::string section_title(heading);
    std::vector<DocParagraph> section;
    for (DocBlock& block : markdown_blocks(markdown)) {
        if (auto* table = std::get_if<DocTable>(&block)) {
            // Text gathered so far must be written before the table to keep the answer's order.
            // The section title stays, so text after the table starts under the plain title again.
            pack_section_slides(section_title, section, slides);
            add_table_slides(section_title, *table, slides);
            continue;
        }
        auto& paragraph = std::get<DocParagraph>(block);
        // Headings of level 1 and 2 become slide titles and lose their inline formatting through
        // runs_text. An absent style compares unequal to both names.
        if (paragraph.style == "Heading1" || paragraph.style == "Heading2") {
            pack_section_slides(section_title, section, slides);
            // Must follow the packing above, which still needs the old title.
            section_title = runs_text(paragraph.runs);
            continue;
        }
        // A third-level heading stays in the body, with bold as its only distinction, since
        // body_paragraph does not look at the style.
        if (paragraph.style == "Heading3")
            for (DocRun& run : paragraph.runs) run.bold = true;
        section.push_back(std::move(paragraph));
    }
    // No heading follows the last section, so it is packed here.
    pack_section_slides(section_title, section, slides);
    return slides;
}

void add_source_slides(const std::vector<std::string>& lines, std::string_view heading,
                       std::vector<Slide>& slides) {
    // Twenty lines make slides of 9, 9 and 2 under the same heading, without a continuation mark;
    // no lines make none.
    for (std::size_t start = 0; start < lines.size(); start += kSourcesPerSlide) {
        Slide slide{std::string(heading), {}, std::nullopt};
        for (std::size_t i = start; i < std::min(lines.size(), start + kSourcesPerSlide); ++i)
            slide.paragraphs.push_back(DocParagraph{
                {DocRun{lines[i], false, false, false}}, std::nullopt, std::nullopt, 0});
        slides.push_back(std::move(slide));
    }
}

// ---- Writing slides ------------------------------------------------------------------------

std::string title_paragraph(int size, std::string_view colour, std::string_view text) {
    // Bold is fixed in the template, so the cover's subtitle is bold too.
    return fmt::format(
        R"(<a:p><a:r><a:rPr lang="en-US" sz="{}" b="1" dirty="0"><a:solidFill><a:srgbClr val="{}"/></a:solidFill><a:latin typeface="Calibri"/><a:ea typeface="{}"/></a:rPr><a:t>{}</a:t></a:r></a:p>)",
        size, colour, kEastAsianFont, xml_escape(text));
}

// The id must be unique within its slide. The name and the paragraphs are inserted unescaped:
// callers pass literals for the first and finished XML for the second.
std::string text_box(int id, std::string_view name, std::int64_t x, std::int64_t y, std::int64_t cx,
                     std::int64_t cy, std::string_view anchor, std::string_view paragraphs) {
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="{}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap="square" anchor="{}"><a:normAutofit/></a:bodyPr><a:lstStyle/>{}</p:txBody></p:sp>)",
        id, name, x, y, cx, cy, anchor, paragraphs);
}

std::string run_xml(const DocRun& run, int size) {
    std::string text = run.text;
    // A line break in DrawingML is an element of its own, not a character in a:t. Line feeds
    // become spaces here, whereas the Word writer keeps them as breaks.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return fmt::format(
        R"(<a:r><a:rPr lang="en-US" sz="{}"{}{} dirty="0"><a:latin typeface="{}"/><a:ea typeface="{}"/></a:rPr><a:t>{}</a:t></a:r>)",
        size, run.bold ? " b=\"1\"" : "", run.italic ? " i=\"1\"" : "",
        run.code ? "Menlo" : "Calibri", kEastAsianFont, xml_escape(text));
}

std::string body_paragraph(const DocParagraph& paragraph) {
    // A marker at level 0 still gets one step, so that its negative indent has room: 342900,
    // against 0 for unmarked text. Level 2 gives 685800 either way.
    std::int64_t margin =
        kIndentStep * std::max<std::int64_t>(paragraph.level, paragraph.marker ? 1 : 0);
    std::string out = "<a:p>";
    if (!paragraph.marker)
        out += fmt::format(R"(<a:pPr marL="{}"><a:buNone/></a:pPr>)", margin);
    else if (*paragraph.marker == kBulletMarker)
        out += fmt::format(
            R"(<a:pPr marL="{}" indent="-285750"><a:buFont typeface="Arial"/><a:buChar char="{}"/></a:pPr>)",
            margin, kBulletMarker);
    else
        out += fmt::format(
            R"(<a:pPr marL="{}" indent="-342900"><a:buFont typeface="Arial"/><a:buChar char="{}"/></a:pPr>)",
            margin, xml_escape(*paragraph.marker));
    for (const DocRun& run : paragraph.runs) out += run_xml(run, kBodySize);
    out += "</a:p>";
    return out;
}

std::string table_cell(const DocCell* cell, bool header) {
    std::string paragraph;
    // A null cell is one the row is too short to have. Both cases need a paragraph, and endParaRPr
    // gives it the table's 14 points, so a blank cell does not take a larger default size.
    if (cell == nullptr || cell->empty()) {
        paragraph =
            fmt::format(R"(<a:p><a:endParaRPr lang="en-US" sz="{}" dirty="0"/></a:p>)", kTableSize);
    } else {
        paragraph = "<a:p>";
        for (DocRun run : *cell) {
            // A header adds bold and a body cell keeps what the run had. The loop variable is a
            // copy, so the table is not changed.
            run.bold = run.bold || header;
            paragraph += run_xml(run, kTableSize);
        }
        paragraph += "</a:p>";
    }
    std::string lines;
    // The schema puts the four lines before the fill inside tcPr, which is why they are inserted
    // in that order below.
    for (std::string_view side : {"lnL", "lnR", "lnT", "lnB"})
        lines += fmt::format(
            R"(<a:{} w="6350"><a:solidFill><a:srgbClr val="BFC5D2"/></a:solidFill></a:{}>)", side,
            side);
    std::string_view fill =
        header ? R"(<a:solidFill><a:srgbClr val="E8EEFC"/></a:solidFill>)" : "<a:noFill/>";
    return fmt::format(
        R"(<a:tc><a:txBody><a:bodyPr/><a:lstStyle/>{}</a:txBody><a:tcPr>{}{}</a:tcPr></a:tc>)",
        paragraph, lines, fill);
}

std::string table_frame(const DocTable& table) {
    std::size_t columns = 1;
    for (const DocRow& row : table.rows) columns = std::max(columns, row.size());
    std::string grid;
    // Columns share the width equally, and integer division may leave a few units over: seven
    // columns of 1611085 fall 5 short of the frame.
    for (std::size_t c = 0; c < columns; ++c)
        grid +=
            fmt::format(R"(<a:gridCol w="{}"/>)", kBoxWidth / static_cast<std::int64_t>(columns));
    std::string rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        rows += fmt::format(R"(<a:tr h="{}">)", kRowHeight);
        // Short rows are filled up to the widest one, because every row must have as many cells as
        // the grid has columns.
        for (std::size_t c = 0; c < columns; ++c)
            rows += table_cell(c < table.rows[r].size() ? &table.rows[r][c] : nullptr,
                               r < table.header_rows);
        rows += "</a:tr>";
    }
    // Shape id 3 is also the body box's id, which is no clash since a slide has one or the other.
    // The frame starts at the same height as that box, and its own height is the row count times
    // the row height.
    return fmt::format(
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="3" name="Table"/><p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="{}" y="1371600"/><a:ext cx="{}" cy="{}"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblPr firstRow="1"/><a:tblGrid>{}</a:tblGrid>{}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>)",
        kBoxLeft, kBoxWidth, static_cast<std::int64_t>(table.rows.size()) * kRowHeight, grid, rows);
}

std::string slide_part(std::string_view shapes) {
    return fmt::format(
        R"({}<p:sld {}><p:cSld><p:spTree>{}{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)",
        kXmlDeclaration, kPresentationNamespaces, kEmptyGroup, shapes);
}

std::string cover_slide(std::string_view heading, std::string_view subtitle) {
    // The title sits at the bottom of its box, which ends at 2286000 + 1371600 = 3657600. The
    // subtitle starts at 3733800, so the two stay close and a longer title grows upwards.
    return slide_part(text_box(2, "Title", kBoxLeft, 2286000, kBoxWidth, 1371600, "b",
                               title_paragraph(kCoverTitleSize, kTitleColour, heading)) +
                      text_box(3, "Subtitle", kBoxLeft, 3733800, kBoxWidth, 685800, "t",
                               title_paragraph(kCoverSubtitleSize, kSubtitleColour, subtitle)));
}

std::string content_slide(const Slide& slide) {
    std::string shapes = text_box(2, "Title", kBoxLeft, 304800, kBoxWidth, 914400, "b",
                                  title_paragraph(kSlideTitleSize, kTitleColour, slide.title));
    if (slide.table) {
        shapes += table_frame(*slide.table);
    } else {
        // This stays non-empty for the slides built here: close runs with at least one paragraph
        // open, and a source slide has at least one line. A text body without a paragraph would
        // not be valid.
        std::string paragraphs;
        for (const DocParagraph& paragraph : slide.paragraphs)
            paragraphs += body_paragraph(paragraph);
        // The title box ends at 1219200, above this one, which ends at 6400800 and leaves a lower
        // margin of 457200.
        shapes += text_box(3, "Body", kBoxLeft, 1371600, kBoxWidth, 5029200, "t", paragraphs);
    }
    return slide_part(shapes);
}

// ---- The fixed parts -----------------------------------------------------------------------

std::string presentation_part(std::size_t slide_count) {
    std::string slide_ids;
    // Slide ids may not be below 256, hence 255 + n. Relationship ids start at rId3 because rId1
    // is the master and rId2 the theme: slide 1 has id 256 and rId3. The order of this list is the
    // order of the show.
    for (std::size_t n = 1; n <= slide_count; ++n)
        slide_ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + n, n + 2);
    return fmt::format(
        R"({}<p:presentation {} saveSubsetFonts="1"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>{}</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)",
        kXmlDeclaration, kPresentationNamespaces, slide_ids);
}

std::string master_part() {
    // Here rId1 is resolved through the master's own relationships, where it is the layout, not
    // through those of the presentation. The layout id 2147483649 must differ from the master id
    // 2147483648. Background index 1001 picks the first background fill of the theme.
    return fmt::format(
        R"({}<p:sldMaster {}><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>{}</p:spTree></p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst><p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz="2800"/></a:lvl1pPr></p:titleStyle><p:bodyStyle><a:lvl1pPr><a:defRPr sz="1600"/></a:lvl1pPr></p:bodyStyle><p:otherStyle><a:lvl1pPr><a:defRPr sz="1400"/></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>)",
        kXmlDeclaration, kPresentationNamespaces, kEmptyGroup);
}

std::string layout_part() {
    // The layout has no placeholders, so slides inherit no positions and carry their own boxes
    // with explicit coordinates.
    return fmt::format(
        R"({}<p:sldLayout {} type="blank" preserve="1"><p:cSld name="Blank"><p:spTree>{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)",
        kXmlDeclaration, kPresentationNamespaces, kEmptyGroup);
}

std::string theme_part() {
    std::string colours =
        R"(<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)";
    // With dk1 and lt1 above, these make the twelve colours a scheme must have, in the order the
    // schema demands.
    static constexpr std::pair<std::string_view, std::string_view> kSchemeColours[] = {
        {"dk2", "0B1A3A"},     {"lt2", "E8EEFC"},     {"accent1", "1E3A8A"}, {"accent2", "3B82F6"},
        {"accent3", "10B981"}, {"accent4", "F59E0B"}, {"accent5", "EF4444"}, {"accent6", "8B5CF6"},
        {"hlink", "2563EB"},   {"folHlink", "7C3AED"}};
    for (auto [name, value] : kSchemeColours)
        colours += fmt::format(R"(<a:{}><a:srgbClr val="{}"/></a:{}>)", name, value, name);
    constexpr std::string_view kFonts =
        R"(<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>)";
    constexpr std::string_view kFill = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
    std::string fills, lines, effects;
    // The format scheme needs at least three entries in each of its lists, so one loop fills them
    // together. The line widths are 0.5, 1 and 1.5 points, and phClr stands for the colour of the
    // shape that uses the style.
    for (int width : {6350, 12700, 19050}) {
        fills += kFill;
        lines += fmt::format(R"(<a:ln w="{}">{}</a:ln>)", width, kFill);
        effects += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    }
    return fmt::format(
        R"({}<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="QUOV"><a:themeElements><a:clrScheme name="QUOV">{}</a:clrScheme><a:fontScheme name="QUOV"><a:majorFont>{}</a:majorFont><a:minorFont>{}</a:minorFont></a:fontScheme><a:fmtScheme name="QUOV"><a:fillStyleLst>{}</a:fillStyleLst><a:lnStyleLst>{}</a:lnStyleLst><a:effectStyleLst>{}</a:effectStyleLst><a:bgFillStyleLst>{}</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>)",
        kXmlDeclaration, colours, kFonts, kFonts, fills, lines, effects, fills);
}

}  // namespace

Result<std::string> write_pptx(std::string_view heading, std::string_view subtitle,
                               std::string_view markdown,
                               const std::vector<std::string>& source_lines,
                               std::string_view sources_heading) {
    std::vector<Slide> slides = content_slides(heading, markdown);
    add_source_slides(source_lines, sources_heading, slides);
    // One more for the cover, which is written even if the answer and the sources give no slides.
    std::size_t slide_count = slides.size() + 1;

    // The content types are views of the constants above, so they outlive the list. The part names
    // are owned strings, since those of the slides are formatted in the loop.
    std::vector<std::pair<std::string, std::string_view>> overrides = {
        {"/ppt/presentation.xml", kPresentationContentType},
        {"/ppt/slideMasters/slideMaster1.xml", kSlideMasterContentType},
        {"/ppt/slideLayouts/slideLayout1.xml", kSlideLayoutContentType},
        {"/ppt/theme/theme1.xml", kThemeContentType}};
    std::vector<Relationship> presentation_relationships = {
        {"rId1", kSlideMasterRelationship, "slideMasters/slideMaster1.xml"},
        {"rId2", kThemeRelationship, "theme/theme1.xml"}};
    // Registers each slide's type and relationship. The n + 2 has to match presentation_part, or
    // the slide list would point at the wrong parts.
    for (std::size_t n = 1; n <= slide_count; ++n) {
        overrides.emplace_back(fmt::format("/ppt/slides/slide{}.xml", n), kSlideContentType);
        presentation_relationships.push_back({fmt::format("rId{}", n + 2), kSlideRelationship,
                                              fmt::format("slides/slide{}.xml", n)});
    }

    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", content_types_part(overrides)},
        {"_rels/.rels",
         relationships_part({{"rId1", kOfficeDocumentRelationship, "ppt/presentation.xml"}})},
        {"ppt/presentation.xml", presentation_part(slide_count)},
        {"ppt/_rels/presentation.xml.rels", relationships_part(presentation_relationships)},
        {"ppt/slideMasters/slideMaster1.xml", master_part()},
        {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
         relationships_part({{"rId1", kSlideLayoutRelationship, "../slideLayouts/slideLayout1.xml"},
                             {"rId2", kThemeRelationship, "../theme/theme1.xml"}})},
        {"ppt/slideLayouts/slideLayout1.xml", layout_part()},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
         relationships_part(
             {{"rId1", kSlideMasterRelationship, "../slideMasters/slideMaster1.xml"}})},
        {"ppt/theme/theme1.xml", theme_part()},
    };
    // Every slide uses the same layout, so one text serves them all.
    std::string slide_relationships = relationships_part(
        {{"rId1", kSlideLayoutRelationship, "../slideLayouts/slideLayout1.xml"}});
    for (std::size_t n = 1; n <= slide_count; ++n) {
        // Slide 1 is the cover and is not in the vector, so slide 2 takes slides[0]. The test for
        // 1 also keeps the unsigned n - 2 from wrapping round.
        parts.push_back({fmt::format("ppt/slides/slide{}.xml", n),
                         n == 1 ? cover_slide(heading, subtitle) : content_slide(slides[n - 2])});
        parts.push_back({fmt::format("ppt/slides/_rels/slide{}.xml.rels", n), slide_relationships});
    }
    return write_zip(parts);
}

}  // namespace quov
