/*
 * Builds a Word package as XML text. Markdown is cut into blocks by markdown_blocks, and each
 * block is appended to one growing body string as a paragraph or a table. Paragraphs refer to
 * styles by id, and the styles part defines the ids written here, so the two must stay in step.
 * The finished parts, with the content types and relationships that tie them together, go to the
 * ZIP writer last.
 */
#include "office/docx.h"

#include "answers/blocks.h"
#include "office/xml.h"
#include "office/zip.h"

#include <fmt/format.h>

#include <algorithm>

namespace quov {
namespace {

constexpr std::string_view kWordMainNamespace =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr std::string_view kWordNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr std::string_view kDocumentContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";

constexpr std::string_view kBorderColour = "BFC5D2";
constexpr std::string_view kHeaderFill = "E8EEFC";
// Listed in the order the WordprocessingML schema gives for the children of tblBorders.
constexpr std::string_view kBorderSides[] = {"top",   "left",    "bottom",
                                             "right", "insideH", "insideV"};
// Twentieths of a point: a step of 360 is 18 points, and the hanging 280 is 14.
constexpr int kIndentStep = 360;
constexpr int kMarkerHanging = 280;

std::string borders() {
    std::string out;
    // Border widths count eighths of a point, so 4 draws a half-point line.
    for (std::string_view side : kBorderSides)
        out += fmt::format(R"(<w:{} w:val="single" w:sz="4" w:space="0" w:color="{}"/>)", side,
                           kBorderColour);
    return out;
}

// Outline levels count from 0 while heading names count from 1, so "heading 1" has level 0. The
// size is in half-points: 30 means 15 points.
std::string heading_style(std::string_view id, int number, int outline_level, int size) {
    return fmt::format(
        R"(<w:style w:type="paragraph" w:styleId="{}"><w:name w:val="heading {}"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="240" w:after="80"/><w:outlineLvl w:val="{}"/></w:pPr><w:rPr><w:b/><w:color w:val="1E3A8A"/><w:sz w:val="{}"/></w:rPr></w:style>)",
        id, number, outline_level, size);
}

// Paragraphs without a style of their own fall back to Normal, with the document defaults of 11
// points (22 half-points) and 1.15 line spacing (276 of 240). A style id used in the document part
// has no effect in Word unless it is defined here.
std::string styles_part() {
    std::string out = fmt::format("{}<w:styles {}>", kXmlDeclaration, kWordMainNamespace);
    out +=
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="PingFang SC" w:cs="Calibri"/><w:sz w:val="22"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)";
    out +=
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)";
    out +=
        R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:pPr><w:spacing w:after="60"/></w:pPr><w:rPr><w:b/><w:color w:val="1E3A8A"/><w:sz w:val="36"/></w:rPr></w:style>)";
    out +=
        R"(<w:style w:type="paragraph" w:styleId="Subtitle"><w:name w:val="Subtitle"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:spacing w:after="240"/></w:pPr><w:rPr><w:color w:val="6B7280"/><w:sz w:val="18"/></w:rPr></w:style>)";
    out += heading_style("Heading1", 1, 0, 30);
    out += heading_style("Heading2", 2, 1, 26);
    out += heading_style("Heading3", 3, 2, 23);
    out += fmt::format(
        R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/><w:tblPr><w:tblBorders>{}</w:tblBorders><w:tblCellMar><w:left w:w="100" w:type="dxa"/><w:right w:w="100" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)",
        borders());
    out += "</w:styles>";
    return out;
}

void append_run(std::string& out, const DocRun& run) {
    std::string properties;
    if (run.bold) properties += "<w:b/>";
    if (run.italic) properties += "<w:i/>";
    // Code is set at 9.5 points, a little under the 11-point body text.
    if (run.code) properties += R"(<w:rFonts w:ascii="Menlo" w:hAnsi="Menlo"/><w:sz w:val="19"/>)";
    out += "<w:r>";
    if (!properties.empty()) out += "<w:rPr>" + properties + "</w:rPr>";
    std::string_view text = run.text;
    // A line feed inside w:t would not break the line in Word, so the text is split at each one
    // with w:br between the pieces: "a\nb" becomes a, break, b. Empty text still writes one empty
    // w:t.
    for (bool first = true;; first = false) {
        if (!first) out += "<w:br/>";
        std::size_t end = text.find('\n');
        // Without xml:space="preserve" Word drops spaces at the ends of a run, and words on either
        // side of a change of format would join up. On the last piece end is npos, and substr then
        // takes the rest.
        out += R"(<w:t xml:space="preserve">)" + xml_escape(text.substr(0, end)) + "</w:t>";
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    out += "</w:r>";
}

DocRun plain_run(std::string_view text) {
    return DocRun{std::string(text), false, false, false};
}

void append_paragraph(std::string& out, const std::optional<std::string>& style,
                      const std::vector<DocRun>& runs, std::uint32_t level,
                      const std::optional<std::string>& marker) {
    std::string properties;
    if (style) properties += fmt::format(R"(<w:pStyle w:val="{}"/>)", xml_escape(*style));
    // A marker at level 0 is indented like level 1: text at 360 and marker at 360 - 280 = 80. At
    // level 2 they stand at 720 and 440. Unmarked text at level 0 gets no indent element.
    if (level > 0 || marker)
        properties += fmt::format(R"(<w:ind w:left="{}" w:hanging="{}"/>)",
                                  kIndentStep * std::max<std::uint32_t>(level, 1),
                                  marker ? kMarkerHanging : 0);
    out += "<w:p>";
    if (!properties.empty()) out += "<w:pPr>" + properties + "</w:pPr>";
    // The tab carries the text from the marker to the left indent, so the first line aligns with
    // the wrapped ones.
    if (marker) append_run(out, plain_run(*marker + "\t"));
    for (const DocRun& run : runs) append_run(out, run);
    out += "</w:p>";
}

// The text becomes a single plain run, so Markdown signs in a title or a source line appear
// literally.
void append_styled_line(std::string& out, std::string_view style, std::string_view text) {
    append_paragraph(out, std::string(style), {plain_run(text)}, 0, std::nullopt);
}

void append_table(std::string& out, const DocTable& table) {
    // The widest row sets the grid and shorter rows are filled up with empty cells: rows of 3 and
    // 1 cells give three columns, the second row ending in two blanks. Starting from 1 keeps a
    // column even if the rows have no cells.
    std::size_t columns = 1;
    for (const DocRow& row : table.rows) columns = std::max(columns, row.size());
    // Widths of type pct count fiftieths of a percent, so 5000 is the full text width.
    out += fmt::format(
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="5000" w:type="pct"/><w:tblBorders>{}</w:tblBorders></w:tblPr><w:tblGrid>)",
        borders());
    for (std::size_t i = 0; i < columns; ++i) out += "<w:gridCol/>";
    out += "</w:tblGrid>";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        bool header = r < table.header_rows;
        out += "<w:tr>";
        for (std::size_t c = 0; c < columns; ++c) {
            // The runs are copied because the table is const and header cells are made bold below.
            std::vector<DocRun> runs =
                c < table.rows[r].size() ? table.rows[r][c] : std::vector<DocRun>{};
            if (header)
                for (DocRun& run : runs) run.bold = true;
            out += R"(<w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/>)";
            if (header)
                out += fmt::format(R"(<w:shd w:val="clear" w:color="auto" w:fill="{}"/>)",
                                   kHeaderFill);
            out += "</w:tcPr>";
            // Word requires a paragraph in every table cell, even a blank one.
            if (runs.empty())
                out += "<w:p></w:p>";
            else
                append_paragraph(out, std::nullopt, runs, 0, std::nullopt);
            out += "</w:tc>";
        }
        out += "</w:tr>";
    }
    // Word joins tables that follow each other directly, so the empty paragraph keeps two
    // neighbouring tables apart.
    out += "</w:tbl><w:p/>";
}

std::string document_part(std::string_view title, std::string_view subtitle,
                          std::string_view markdown, const std::vector<std::string>& sources,
                          std::string_view sources_heading) {
    std::string body;
    // A guess at how much the markup adds, to save reallocations; a longer body still grows as
    // needed.
    body.reserve(markdown.size() * 3 + 1024);
    append_styled_line(body, "Title", title);
    append_styled_line(body, "Subtitle", subtitle);
    for (const DocBlock& block : markdown_blocks(markdown)) {
        if (const auto* paragraph = std::get_if<DocParagraph>(&block))
            append_paragraph(body, paragraph->style, paragraph->runs, paragraph->level,
                             paragraph->marker);
        else
            append_table(body, std::get<DocTable>(block));
    }
    if (!sources.empty()) {
        append_styled_line(body, "Heading2", sources_heading);
        for (const std::string& line : sources) append_styled_line(body, "Subtitle", line);
    }
    // The body is passed as an argument, so braces in the answer are not read as format fields.
    // The page is A4 in twentieths of a point, and the section properties must come last in the
    // body.
    return fmt::format(
        R"({}<w:document {}><w:body>{}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1300" w:right="1300" w:bottom="1300" w:left="1300" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)",
        kXmlDeclaration, kWordNamespaces, body);
}

}  // namespace

Result<std::string> write_docx(std::string_view title, std::string_view subtitle,
                               std::string_view markdown, const std::vector<std::string>& sources,
                               std::string_view sources_heading) {
    // Names in the content types start with a slash and the ZIP entry names do not. Relationship
    // targets are relative to the part that owns them, so "styles.xml" means word/styles.xml. A
    // renamed part has to change in all of these places.
    return write_zip({
        {"[Content_Types].xml", content_types_part({{"/word/document.xml", kDocumentContentType},
                                                    {"/word/styles.xml", kStylesContentType}})},
        {"_rels/.rels",
         relationships_part({{"rId1", kOfficeDocumentRelationship, "word/document.xml"}})},
        {"word/_rels/document.xml.rels",
         relationships_part({{"rId1", kStylesRelationship, "styles.xml"}})},
        {"word/styles.xml", styles_part()},
        {"word/document.xml", document_part(title, subtitle, markdown, sources, sources_heading)},
    });
}

}  // namespace quov
