/*
 * Turns answer tables into an .xlsx package by writing its XML parts as text in memory and passing
 * them to the ZIP writer, whose error is the one failure a caller can get back. Each table is
 * first measured, for its column count and widths, then written row by row, with a cell becoming a
 * number when its text reads as a plain decimal and inline text otherwise. Sheets, relationships,
 * content types and ZIP entries are tied together by a shared index starting at 1, so those names
 * must change together. Header cells refer by position to a format in the styles part.
 */
#include "office/xlsx.h"

#include "answers/markdown_text.h"
#include "base/unicode_text.h"
#include "office/xml.h"
#include "office/zip.h"

#include <fmt/format.h>

#include <algorithm>

namespace quov {
namespace {

constexpr std::string_view kSheetNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kWorkbookContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// Excel accepts at most 31 characters in a sheet name.
constexpr std::size_t kMaxSheetNameCharacters = 31;
// Measured on the trimmed text before commas are removed, so sign, point and commas count too.
// Longer digit strings stay text.
constexpr std::size_t kMaxNumberBytes = 20;
constexpr std::size_t kStartWidth = 8;
constexpr std::size_t kEmptyCellWidth = 2;
constexpr std::size_t kMaxCellWidth = 60;
// The 1 is the zero-based position of the bold, tinted format in the cellXfs list of styles_part;
// reordering that list changes what headers look like.
constexpr std::string_view kHeaderStyle = " s=\"1\"";

// Formats refer to fonts and fills by position. Excel reserves the first two fills for "none" and
// "gray125", so the header tint has to be the third, fillId 2. Cells without a style attribute use
// format 0.
std::string styles_part() {
    return fmt::format(
        R"({}<styleSheet xmlns="{}"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts><fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFE8EEFC"/><bgColor indexed="64"/></patternFill></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)",
        kXmlDeclaration, kSheetNamespace);
}

// A lone table takes the bare title, several get their index after it. The cut comes before
// escaping, so the limit applies to the real characters and cannot split a reference such as
// "&amp;".
std::string sheet_name(std::string_view title, std::size_t index, std::size_t count) {
    std::string name = count == 1 ? std::string(title) : fmt::format("{} {}", title, index);
    return xml_escape(first_chars(name, kMaxSheetNameCharacters));
}

// Zero-based column to letters, in a base 26 that has no zero digit, hence the n - 1 in both
// places. Digits come out last first and are reversed. Column 0 gives "A", 25 gives "Z"; for 27, n
// is 28, which yields "B", then n is 1, which yields "A", so "AB".
std::string column_letters(std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters += static_cast<char>('A' + (n - 1) % 26);
    std::reverse(letters.begin(), letters.end());
    return letters;
}

// ASCII counts 1, anything else 2 (wide scripts fill about two columns).
std::size_t cell_width(std::string_view text) {
    if (text.empty()) return kEmptyCellWidth;
    std::size_t weighted = 0;
    // Counts characters by their first byte: UTF-8 continuation bytes (10xxxxxx) add nothing.
    // "abc" weighs 3 and gets width 5 with the margin of 2; one three-byte character weighs 2 and
    // gets 4.
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80)
            weighted += 1;
        else if ((byte & 0xC0) != 0x80)
            weighted += 2;
    }
    return std::min(kMaxCellWidth, weighted + 2);
}

// Tells grouping commas from others by the length of the pieces between them: at most 3 digits
// before the first comma, exactly 3 in each later piece. "1,234,567" passes, while "12,34" and
// "1234,567" do not.
bool has_thousands_grouping(std::string_view text) {
    while (text.starts_with('-')) text.remove_prefix(1);
    // The fraction is cut off so that its digits do not lengthen the last group: "1,234.56" is
    // judged as "1,234".
    text = text.substr(0, text.find('.'));
    std::size_t piece = 0;
    for (std::size_t start = 0;; ++piece) {
        std::size_t comma = text.find(',', start);
        std::size_t length = (comma == std::string_view::npos ? text.size() : comma) - start;
        if (piece == 0 ? length > 3 : length != 3) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// A plain decimal: an optional "-", digits with at most one ".", at least one digit.
bool is_plain_decimal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    bool digit = false, point = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9')
            digit = true;
        else if (ch == '.' && !point)
            point = true;
        else
            return false;
    }
    // Without this, "", "-" and "." would pass, since none of them holds a forbidden character.
    return digit;
}

// The value to write when the trimmed cell text is a plain number, else nothing.
std::optional<std::string> number_value(std::string_view cell) {
    std::string_view trimmed = trim_unicode_space(cell);
    if (trimmed.empty() || trimmed.size() > kMaxNumberBytes) return std::nullopt;
    // A comma that does not group thousands, as in "1,5", may be a decimal comma or a list, so the
    // cell stays text rather than becoming 15.
    if (trimmed.find(',') != std::string_view::npos && !has_thousands_grouping(trimmed))
        return std::nullopt;
    std::string value;
    for (char ch : trimmed)
        if (ch != ',') value += ch;
    if (!is_plain_decimal(value)) return std::nullopt;
    return value;
}

// The worksheet schema fixes the order of the elements: sheetViews, then cols, then sheetData.
// Rows may differ in length; the longest one sets the number of columns.
std::string worksheet_part(const AnswerTable& table) {
    std::size_t header_rows = table.header_rows;
    std::size_t columns = 0;
    for (const auto& row : table.rows) columns = std::max(columns, row.size());

    std::string out = fmt::format(R"({}<worksheet xmlns="{}">)", kXmlDeclaration, kSheetNamespace);
    // The frozen pane needs both the number of rows above the split and the first cell below it:
    // one header row gives ySplit 1 and "A2".
    if (header_rows > 0)
        out += fmt::format(
            R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="{}" topLeftCell="A{}" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)",
            header_rows, header_rows + 1);
    // A cols element must hold at least one col, so a table without cells gets none. Widths start
    // at 8 and grow with the widest cell, up to the cap in cell_width.
    if (columns > 0) {
        std::vector<std::size_t> widths(columns, kStartWidth);
        for (const auto& row : table.rows)
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], cell_width(row[c]));
        out += "<cols>";
        for (std::size_t c = 0; c < columns; ++c)
            out += fmt::format(R"(<col min="{}" max="{}" width="{}" customWidth="1"/>)", c + 1,
                               c + 1, widths[c]);
        out += "</cols>";
    }
    out += "<sheetData>";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        bool header = r < header_rows;
        std::string_view style = header ? kHeaderStyle : "";
        out += fmt::format(R"(<row r="{}">)", r + 1);
        for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
            const std::string& text = table.rows[r][c];
            std::string reference = column_letters(c) + std::to_string(r + 1);
            // Header cells are kept as text even when they look numeric, such as a year.
            auto number = header ? std::nullopt : number_value(text);
            // A cell without a type attribute is numeric. Empty cells are left out, which is
            // harmless to the rest of the row because each cell carries its own reference. Inline
            // strings spare the package a shared string table, and xml:space keeps leading and
            // trailing blanks.
            if (number)
                out += fmt::format(R"(<c r="{}"{}><v>{}</v></c>)", reference, style, *number);
            else if (!text.empty())
                out += fmt::format(
                    R"(<c r="{}"{} t="inlineStr"><is><t xml:space="preserve">{}</t></is></c>)",
                    reference, style, xml_escape(text));
        }
        out += "</row>";
    }
    out += "</sheetData></worksheet>";
    return out;
}

}  // namespace

// Sheet i appears as sheetId i, relationship rId i and part sheet i.xml, and the three have to
// agree for the workbook to find its worksheets.
Result<std::string> write_xlsx(const std::vector<AnswerTable>& tables,
                               std::string_view table_title) {
    std::size_t n = tables.size();
    std::vector<std::pair<std::string, std::string_view>> overrides = {
        {"/xl/workbook.xml", kWorkbookContentType}, {"/xl/styles.xml", kStylesContentType}};
    std::vector<Relationship> workbook_relationships;
    std::string sheets;
    for (std::size_t i = 1; i <= n; ++i) {
        overrides.emplace_back(fmt::format("/xl/worksheets/sheet{}.xml", i), kWorksheetContentType);
        workbook_relationships.push_back({fmt::format("rId{}", i), kWorksheetRelationship,
                                          fmt::format("worksheets/sheet{}.xml", i)});
        sheets += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)",
                              sheet_name(table_title, i, n), i, i);
    }
    // The id after the last sheet's, so it cannot collide: with two tables the styles are rId3.
    workbook_relationships.push_back(
        {fmt::format("rId{}", n + 1), kStylesRelationship, "styles.xml"});

    // ZIP names have no leading slash, unlike the part names in the content types, and the
    // workbook's relationship targets are relative to "xl/".
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", content_types_part(overrides)},
        {"_rels/.rels",
         relationships_part({{"rId1", kOfficeDocumentRelationship, "xl/workbook.xml"}})},
        {"xl/workbook.xml",
         fmt::format(R"({}<workbook xmlns="{}" xmlns:r="{}"><sheets>{}</sheets></workbook>)",
                     kXmlDeclaration, kSheetNamespace, kRelationshipsNamespace, sheets)},
        {"xl/_rels/workbook.xml.rels", relationships_part(workbook_relationships)},
        {"xl/styles.xml", styles_part()},
    };
    for (std::size_t i = 1; i <= n; ++i)
        parts.push_back(
            {fmt::format("xl/worksheets/sheet{}.xml", i), worksheet_part(tables[i - 1])});
    return write_zip(parts);
}

}  // namespace quov
