// The writers' files read back by independent readers: Debian's python3-docx and
// python3-openpyxl, and LibreOffice converting each to PDF.
#include "answers/blocks.h"
#include "office/docx.h"
#include "office/pptx.h"
#include "office/xlsx.h"
#include "support/office_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quov {
namespace {

using namespace quov::testing;

// Shared input for the tests in this file. The second table row has two cells under a three-column
// header, so each writer meets a short row, and "1,250" lets the workbook tests see a grouped
// number turn into a real one.
const char* const kAnswer =
    "Opening paragraph with **bold**, *italic* and `code`.\n\n"
    "# Pipeline review\n\n"
    "- first point\n  - nested point\n1. numbered\n\n"
    "> a quoted line\n\n"
    "| Asset | Stage | Value |\n|---|---|---|\n| QX-101 | Phase 2 | 1,250 |\n| 中文资产 | "
    "Preclinical |\n\n"
    "## Risks\n\nLine one\nline two [site](https://example.org).\n";

// Removes the folder in the destructor, so the files also go when a failed ASSERT returns early
// from the test.
struct TempFolder {
    std::string path = make_temp_folder();
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// Prints the paragraphs first and the tables after them, so the table rows stand last in the
// expected text although the table sits in the middle of the answer.
TEST(PythonReaders, WordDocumentReadsBackAsWritten) {
    TempFolder folder;
    auto docx = write_docx("Deal <memo> & notes", "Asked today", kAnswer, {"[L1] deck.pdf, p. 3"},
                           "Sources");
    ASSERT_TRUE(docx.ok());
    write_file(folder.path + "/answer.docx", *docx);
    // The script is wrapped in single quotes for the shell, so the Python code may use double
    // quotes only. A line break inside a paragraph is printed as "/", which keeps one paragraph to
    // one output line. Standard error is merged into the output so that a Python traceback shows
    // up in the assertion message.
    auto [status, output] =
        run("/usr/bin/python3 -c 'import sys, docx\n"
            "d = docx.Document(sys.argv[1])\n"
            "for p in d.paragraphs: print(p.style.name + \"|\" + p.text.replace(\"\\n\", \"/\"))\n"
            "for t in d.tables:\n"
            "  for r in t.rows: print(\"T|\" + \"|\".join(c.text for c in r.cells))\n' " +
            folder.path + "/answer.docx 2>&1");
    ASSERT_EQ(status, 0) << output;
    // List items are expected as Normal paragraphs whose bullet or number is plain text followed
    // by a tab, and the link as its label with the address in brackets. The short table row reads
    // back with an empty third cell, hence the closing "|".
    EXPECT_EQ(output,
              "Title|Deal <memo> & notes\n"
              "Subtitle|Asked today\n"
              "Normal|Opening paragraph with bold, italic and code.\n"
              "Heading 1|Pipeline review\n"
              "Normal|•\tfirst point\n"
              "Normal|•\tnested point\n"
              "Normal|1.\tnumbered\n"
              "Normal|a quoted line\n"
              "Normal|\n"
              "Heading 2|Risks\n"
              "Normal|Line one/line two site (https://example.org).\n"
              "Heading 2|Sources\n"
              "Subtitle|[L1] deck.pdf, p. 3\n"
              "T|Asset|Stage|Value\n"
              "T|QX-101|Phase 2|1,250\n"
              "T|中文资产|Preclinical|\n");
}

TEST(PythonReaders, WorkbookReadsBackWithNumbersFrozenHeaderAndWidths) {
    TempFolder folder;
    // The answer already ends in a newline, so the added "\n" makes the blank line that sets the
    // second table apart. Two tables give two sheets, which is why the names below carry the
    // numbers 1 and 2.
    auto xlsx = write_xlsx(answer_tables(std::string(kAnswer) + "\n| X |\n|---|\n| -2,000 |\n"),
                           "QUOV table");
    ASSERT_TRUE(xlsx.ok());
    write_file(folder.path + "/answer.xlsx", *xlsx);
    auto [status, output] =
        run("/usr/bin/python3 -c 'import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "for ws in wb.worksheets:\n"
            "  print(ws.title, ws.freeze_panes, ws.column_dimensions[\"A\"].width, "
            "ws[\"A1\"].font.b, ws[\"A1\"].fill.fgColor.rgb)\n"
            "  for row in ws.iter_rows(values_only=True): print(row)\n' " +
            folder.path + "/answer.xlsx 2>&1");
    ASSERT_EQ(status, 0) << output;
    // A2 as the frozen cell means row 1 stays in view. Width 10 comes from the four Chinese
    // characters, counted double, plus 2; width 8 from the six characters of "-2,000" plus 2. The
    // numbers come back as integers, and the cell the short row lacks as None.
    EXPECT_EQ(output,
              "QUOV table 1 A2 10.0 True FFE8EEFC\n"
              "('Asset', 'Stage', 'Value')\n"
              "('QX-101', 'Phase 2', 1250)\n"
              "('中文资产', 'Preclinical', None)\n"
              "QUOV table 2 A2 8.0 True FFE8EEFC\n"
              "('X',)\n"
              "(-2000,)\n");
}

// One LibreOffice run converts one file of each format; the text of each PDF must hold the
// title, a heading and a table cell.
TEST(LibreOffice, ConvertsEachFormatToPdf) {
    TempFolder folder;
    auto docx = write_docx("Deal memo title", "Asked today", kAnswer, {"[L1] deck.pdf"}, "Sources");
    auto pptx = write_pptx("Deal deck title", "Asked today", kAnswer, {"[L1] deck.pdf"}, "Sources");
    auto xlsx = write_xlsx(answer_tables(kAnswer), "Deal table title");
    // The results are dereferenced below, so the test has to stop here if one of the writers
    // failed.
    ASSERT_TRUE(docx.ok() && pptx.ok() && xlsx.ok());
    write_file(folder.path + "/memo.docx", *docx);
    write_file(folder.path + "/deck.pptx", *pptx);
    write_file(folder.path + "/table.xlsx", *xlsx);
    // The profile lies inside the temporary folder, so this run shares no lock or settings with
    // another LibreOffice of the same user, and it disappears with the folder.
    auto [status, output] =
        run("cd " + folder.path + " && soffice -env:UserInstallation=file://" + folder.path +
            "/profile --headless --norestore --convert-to pdf --outdir " + folder.path +
            "/pdf memo.docx deck.pptx table.xlsx 2>&1");
    ASSERT_EQ(status, 0) << output;

    struct Expected {
        const char* pdf;
        std::vector<std::string> texts;
    } expected[] = {
        {"memo.pdf", {"Deal memo title", "Pipeline review", "QX-101"}},
        {"deck.pdf", {"Deal deck title", "Pipeline review", "QX-101"}},
        // A workbook's title is its sheet's name, which a printed sheet does not show; the
        // number cell shows instead, as the number it became.
        {"table.pdf", {"Asset", "QX-101", "1250"}},
    };
    for (const Expected& e : expected) {
        auto [text_status, text] =
            run("pdftotext -enc UTF-8 " + folder.path + "/pdf/" + e.pdf + " - 2>&1");
        // The converter's own output is printed too, because a PDF it did not produce first shows
        // up here, when pdftotext cannot open the file.
        ASSERT_EQ(text_status, 0) << e.pdf << ": " << output << text;
        for (const std::string& wanted : e.texts)
            EXPECT_NE(text.find(wanted), std::string::npos) << e.pdf << " lacks " << wanted << "\n"
                                                            << text;
    }
    // Title slide, the text before the first heading, "Pipeline review", its table, "Risks",
    // and the sources: every slide was read.
    auto [info_status, info] = run("pdfinfo " + folder.path + "/pdf/deck.pdf 2>&1");
    EXPECT_EQ(info_status, 0) << info;
    // The number follows the six characters of "Pages:", and stoi skips the blanks in between.
    // Without the check for npos, adding 6 would wrap round to 5 and the parse would start at an
    // unrelated place.
    std::size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::stoi(info.substr(pages + 6)), 6) << info;
}

}  // namespace
}  // namespace quov
