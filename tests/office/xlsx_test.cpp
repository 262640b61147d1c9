// The Excel writer: sheets, names, frozen header, widths, cell references and number cells.
#include "office/xlsx.h"
#include "support/office_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quov {
namespace {

using namespace quov::testing;

const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Writes the tables and unpacks the result into its entries. It has a return value, so it cannot
// use ASSERT, which returns without one; a failed write is recorded and gives an empty list
// instead of dereferencing a result that is not there.
std::vector<Entry> workbook(const std::vector<AnswerTable>& tables,
                            std::string_view title = "QUOV table") {
    auto xlsx = write_xlsx(tables, title);
    EXPECT_TRUE(xlsx.ok());
    return xlsx.ok() ? unzip(*xlsx) : std::vector<Entry>{};
}

// The XML of the first sheet for a single table, which is what the cell and width tests search.
std::string sheet(const AnswerTable& table) {
    return part(workbook({table}), "xl/worksheets/sheet1.xml");
}

// Compares whole parts character by character, so a change in attribute order or entry order fails
// here too. The 1 after the rows makes the first row a header; with 0, as in the last test, there
// is no frozen pane.
TEST(WriteXlsx, GoldenWorkbookForOneSmallTable) {
    auto entries =
        workbook({AnswerTable{{{"Asset", "Value"}, {"中文", "1,234.5"}, {"x <&> \"y\""}}, 1}});
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                        "xl/worksheets/sheet1.xml"}));
    // A single table keeps the title as its sheet name, without a number.
    EXPECT_EQ(
        part(entries, "xl/workbook.xml"),
        kDeclaration +
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="QUOV table" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    // The sheets take the first relationship ids and the styles the next one, so with one sheet
    // the styles are rId2. The sheet's r:id in the workbook part must match its id here.
    EXPECT_EQ(
        part(entries, "xl/_rels/workbook.xml.rels"),
        kDeclaration +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
    // Spreadsheet programs reserve fills 0 and 1 for "none" and "gray125", so the header colour
    // has to be fill 2. The second entry of cellXfs joins it with the bold font 1, and header
    // cells point to that entry with s="1".
    EXPECT_EQ(
        part(entries, "xl/styles.xml"),
        kDeclaration +
            R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts><fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFE8EEFC"/><bgColor indexed="64"/></patternFill></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)");
    // Column A is 11 wide because its longest text, x <&> "y", has 9 characters before escaping,
    // plus 2; column B is 9 from the 7 characters of "1,234.5". That cell loses its comma and its
    // text type and becomes a bare value. The third row has one cell and writes nothing for column
    // B.
    EXPECT_EQ(
        part(entries, "xl/worksheets/sheet1.xml"),
        kDeclaration +
            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews><cols><col min="1" max="1" width="11" customWidth="1"/><col min="2" max="2" width="9" customWidth="1"/></cols><sheetData>)"
            R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">Asset</t></is></c><c r="B1" s="1" t="inlineStr"><is><t xml:space="preserve">Value</t></is></c></row>)"
            R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">中文</t></is></c><c r="B2"><v>1234.5</v></c></row>)"
            R"(<row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve">x &lt;&amp;&gt; &quot;y&quot;</t></is></c></row>)"
            R"(</sheetData></worksheet>)");
}

TEST(WriteXlsx, SheetNames) {
    AnswerTable t{{{"a"}}, 1};
    // Sheet names must differ within a workbook, so tables sharing a title are numbered from 1,
    // and the same number serves as sheetId and relationship id.
    std::string three = part(workbook({t, t, t}, "QUOV 表格"), "xl/workbook.xml");
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(three.find(fmt::format(
                      R"(<sheet name="QUOV 表格 {}" sheetId="{}" r:id="rId{}"/>)", i, i, i)),
                  std::string::npos);
    // Excel allows 31 characters in a sheet name. The cut is made before escaping: "An overly long
    // title & more tha" is 31 characters with "&" counted as one, though its escaped form takes
    // 35.
    std::string long_title =
        part(workbook({t}, "An overly long title & more than 31 characters"), "xl/workbook.xml");
    EXPECT_NE(long_title.find(R"(name="An overly long title &amp; more tha")"), std::string::npos)
        << long_title;
}

// A cell becomes a number when it is plain digits with an optional minus, a decimal part and
// commas in groups of three; blanks around it are ignored. Percent, currency, exponent and plus
// signs keep it text, as do odd groups such as "1,23" and "1,2345". The 21-digit value stays text
// because a double could not hold it exactly.
TEST(WriteXlsx, NumberCells) {
    struct Case {
        const char* text;
        const char* cell;  // what row 2, column A holds
    } cases[] = {
        {"1,234.5", "<v>1234.5</v>"},
        {"-2,000", "<v>-2000</v>"},
        {" 42 ", "<v>42</v>"},
        {"0.5", "<v>0.5</v>"},
        {"12%", "12%"},
        {"$5", "$5"},
        {"1e5", "1e5"},
        {"+3", "+3"},
        {"1,23", "1,23"},
        {"2024-01", "2024-01"},
        {"1,2345", "1,2345"},
        {"-", "-"},
        {"1.2.3", "1.2.3"},
        {"123456789012345678901", "123456789012345678901"},
    };
    for (const Case& c : cases) {
        std::string xml = sheet(AnswerTable{{{"H"}, {c.text}}, 1});
        // The search starts at row 2 because the header "H" is itself an inline string and would
        // upset the inlineStr checks. If the row were missing, substr would throw and fail the
        // test.
        std::string row = xml.substr(xml.find(R"(<row r="2">)"));
        EXPECT_NE(row.find(c.cell), std::string::npos) << c.text << "\n" << row;
        // A number cell must not be marked as text, and a refused one must be, so that the digits
        // alone do not satisfy the test.
        if (std::string_view(c.cell).starts_with("<v>"))
            EXPECT_EQ(row.find("inlineStr"), std::string::npos) << c.text;
        else
            EXPECT_NE(row.find("inlineStr"), std::string::npos) << c.text;
    }
    // A header cell stays text even when it looks like a number, such as a year.
    EXPECT_NE(sheet(AnswerTable{{{"2024"}}, 1})
                  .find(R"(<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">2024</t>)"),
              std::string::npos);
}

// The width is the longest text plus 2, held between 8 and 60, with Chinese characters counted
// double. So 100 + 2 is cut to 60, 3 + 2 is raised to 8, and ten Chinese characters give 20 + 2 =
// 22.
TEST(WriteXlsx, ColumnWidths) {
    std::string xml = sheet(
        AnswerTable{{{"h", "h", "h"}, {std::string(100, 'x'), "abc", "中文中文中文中文中文"}}, 1});
    EXPECT_NE(
        xml.find(
            R"(<cols><col min="1" max="1" width="60" customWidth="1"/><col min="2" max="2" width="8" customWidth="1"/><col min="3" max="3" width="22" customWidth="1"/></cols>)"),
        std::string::npos)
        << xml;
}

TEST(WriteXlsx, ShortRowsEmptyCellsAndWideTables) {
    // 28 columns pass the end of the alphabet: column 26 is Z and column 28 is AB. The row is also
    // wider than its three-column header, and its extra cells must still be written.
    std::vector<std::string> wide(28, "w");
    std::string xml = sheet(AnswerTable{{{"A", "B", "C"}, {"1"}, {"", "2"}, wide}, 1});
    // An empty cell is left out, and the next one keeps its true reference: the row with "" and
    // "2" starts at B3.
    EXPECT_NE(
        xml.find(
            R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="3"><c r="B3"><v>2</v></c></row>)"),
        std::string::npos);
    EXPECT_NE(xml.find(R"(<c r="AB4" t="inlineStr">)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<c r="Z4" t="inlineStr">)"), std::string::npos);

    // Without a header row nothing is frozen, and row 1 may hold number cells like the other rows.
    std::string no_header = sheet(AnswerTable{{{"1"}}, 0});
    EXPECT_EQ(no_header.find("sheetViews"), std::string::npos);
    EXPECT_NE(no_header.find(R"(<c r="A1"><v>1</v></c>)"), std::string::npos);
    // A table without rows has no columns to measure, and the schema wants at least one col inside
    // cols, so the element is left out altogether.
    EXPECT_EQ(sheet(AnswerTable{{}, 0}).find("<cols>"), std::string::npos);
}

}  // namespace
}  // namespace quov
