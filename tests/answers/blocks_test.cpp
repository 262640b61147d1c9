// Markdown to document blocks, as compact dumps: a paragraph is "P", its style, "[marker]" and
// "@level", then its runs ("b"/"i"/"c" flags before the quoted text, "\n" shown as ⏎); a table is
// "T h=<header rows>" followed by its rows, cells separated by "|".
#include "answers/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quov {
namespace {

// Flags are written in the fixed order b, i, c, so a run that is both bold and italic reads as
// bi"both". Every run starts with a blank, which is why an empty list of runs yields an empty
// string and a paragraph without runs would end at its colon.
std::string dump_runs(const std::vector<DocRun>& runs) {
    std::string out;
    for (const DocRun& run : runs) {
        out += ' ';
        if (run.bold) out += 'b';
        if (run.italic) out += 'i';
        if (run.code) out += 'c';
        std::string text;
        // Swapping line breaks for a visible sign keeps each paragraph on one line of the dump.
        // Going byte by byte is fine for UTF-8, since no byte of a multi-byte character equals
        // '\n'.
        for (char ch : run.text) text += ch == '\n' ? std::string("⏎") : std::string(1, ch);
        out += "\"" + text + "\"";
    }
    return out;
}

// Each block ends with a line break, so two blocks can't be mistaken for one with more runs, and
// no blocks at all give "".
std::string dump(const std::vector<DocBlock>& blocks) {
    std::string out;
    for (const DocBlock& block : blocks) {
        if (const auto* paragraph = std::get_if<DocParagraph>(&block)) {
            out += "P";
            if (paragraph->style) out += " " + *paragraph->style;
            if (paragraph->marker) out += " [" + *paragraph->marker + "]";
            // The level is written even when it is 0, while style and marker appear only when set,
            // so a lost level shows up as a changed number.
            out +=
                " @" + std::to_string(paragraph->level) + ":" + dump_runs(paragraph->runs) + "\n";
        } else {
            const auto& table = std::get<DocTable>(block);
            out += "T h=" + std::to_string(table.header_rows) + "\n";
            for (const DocRow& row : table.rows) {
                out += " ";
                // A cell without runs still leaves its " |": the row "| | 2 |" becomes two bars
                // with "2" after the second. A missing cell leaves no bar, so short rows and empty
                // cells stay distinct.
                for (const DocCell& cell : row) out += " |" + dump_runs(cell);
                out += "\n";
            }
        }
    }
    return out;
}

// The expected blocks are the whole dump, so an extra block or a split run fails the case too.
struct Case {
    const char* name;
    const char* markdown;
    const char* blocks;
};

// Some rules the cases pin: "####" is capped at Heading3; quotes and lists add to the same level,
// so "> - a" is at 2; a link's target follows in a run of its own only for lower-case http or
// https, and not when the link text is already that address.
const Case kCases[] = {
    {"empty", "", ""},
    {"blank", " \n\n\t\n", ""},
    {"headings", "# One\n\n#### Four", "P Heading1 @0: \"One\"\nP Heading3 @0: \"Four\"\n"},
    {"numbered list from 1", "1. a\n2. b", "P [1.] @1: \"a\"\nP [2.] @1: \"b\"\n"},
    {"numbered list from 3", "3. a\n4. b", "P [3.] @1: \"a\"\nP [4.] @1: \"b\"\n"},
    {"nested bullets", "- a\n  - b", "P [•] @1: \"a\"\nP [•] @2: \"b\"\n"},
    {"quoted line", "> q", "P @1: \"q\"\n"},
    {"code block of three lines with a blank one", "```\nx\n\ny\nz\n```",
     "P @0: c\"x\"\nP @0: c\"y\"\nP @0: c\"z\"\n"},
    {"formatting", "plain **strong** *em* `code`",
     "P @0: \"plain \" b\"strong\" \" \" i\"em\" \" \" c\"code\"\n"},
    {"nested formatting", "***both*** **a *b***", "P @0: bi\"both\" \" \" b\"a \" bi\"b\"\n"},
    {"web link gets its target", "[site](https://a.b/c)", "P @0: \"site\" \" (https://a.b/c)\"\n"},
    {"link target keeps the bold of the link", "**[site](http://x)**",
     "P @0: b\"site\" b\" (http://x)\"\n"},
    {"autolink once", "<https://a.b>", "P @0: \"https://a.b\"\n"},
    {"text ending in the address", "see https://a.b [https://a.b](https://a.b)",
     "P @0: \"see https://a.b \" \"https://a.b\"\n"},
    {"other targets show text only", "[m](mailto:x@y) [r](/x) [c](HTTP://X) <x@y.z>",
     "P @0: \"m\" \" \" \"r\" \" \" \"c\" \" \" \"x@y.z\"\n"},
    {"two lines", "one\ntwo", "P @0: \"one\" \"⏎\" \"two\"\n"},
    {"hard break", "one  \ntwo", "P @0: \"one\" \"⏎\" \"two\"\n"},
    {"empty item passes its marker on", "-\n  text", "P [•] @1: \"text\"\n"},
    {"marker goes to the first paragraph only", "1. a\n\n   b", "P [1.] @1: \"a\"\nP @1: \"b\"\n"},
    {"table", "| A | **B** |\n|---|---|\n| 1 | 2 |",
     "T h=1\n  | b\"A\" | b\"B\"\n  | \"1\" | \"2\"\n"},
    {"short row keeps its length", "| A | B | C |\n|---|---|---|\n| 1 |\n| | 2 |",
     "T h=1\n  | b\"A\" | b\"B\" | b\"C\"\n  | \"1\"\n  | | \"2\"\n"},
    {"image leaves its description, strikethrough its text", "![a chart](x.png) ~~old~~",
     "P @0: \"a chart\" \" \" \"old\"\n"},
    {"raw HTML is text", "<b>x</b>\n\n<div>\ny\n</div>",
     "P @0: \"<b>x</b>\"\nP @0: \"<div>⏎y⏎</div>⏎\"\n"},
    {"references decoded", "a &amp; b &copy; &#x41;", "P @0: \"a & b © A\"\n"},
    {"rule closes a paragraph", "a\n\n---\n\nb", "P @0: \"a\"\nP @0: \"b\"\n"},
    {"quoted list", "> - a", "P [•] @2: \"a\"\n"},
    {"heading in a list item", "- # H", "P Heading1 [•] @1: \"H\"\n"},
};

TEST(MarkdownBlocks, EachConstructBecomesItsBlocks) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
    for (const Case& c : kCases) EXPECT_EQ(dump(markdown_blocks(c.markdown)), c.blocks) << c.name;
}

TEST(AnswerTables, PlainTextCellsAndTheirHeaderCount) {
    auto tables = answer_tables(
        "intro\n\n| A | *B* |\n|---|---|\n|  1  | `x` |\n| 2 |\n\ntext\n\n| C |\n|---|");
    // The checks below index both tables, so a wrong count has to end the test here.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].rows,
              (std::vector<std::vector<std::string>>{{"A", "B"}, {"1", "x"}, {"2"}}));
    EXPECT_EQ(tables[0].header_rows, 1u);
    EXPECT_EQ(tables[1].rows, (std::vector<std::vector<std::string>>{{"C"}}));
    // Delimiter cells of one or two dashes, as the tables extension allows.
    for (const std::string delimiters : {"|-|-|", "| -- | -- |", "|:-|-:|", "-|-"}) {
        tables = answer_tables("A | B\n" + delimiters + "\n1 | 2");
        // This ends the whole test, not just this round of the loop, because the next check reads
        // tables[0].
        ASSERT_EQ(tables.size(), 1u) << delimiters;
        EXPECT_EQ(tables[0].rows, (std::vector<std::vector<std::string>>{{"A", "B"}, {"1", "2"}}));
    }
    EXPECT_TRUE(answer_tables("no table here").empty());
    EXPECT_TRUE(answer_tables("").empty());
}

// The full search supplies the expected value, so the list states no verdicts. It mixes tables
// inside a list item and a quote with look-alikes: a fenced block, rows without a delimiter row
// and a raw HTML table.
TEST(AnswerTables, TheQuickCheckAgreesWithTheTablesFound) {
    const char* const answers[] = {
        "",
        "no table here",
        "A | B\n|-|-|\n1 | 2",
        "text first\n\n| A |\n|---|\n| 1 |",
        "- item\n\n  | A | B |\n  |---|---|\n  | 1 | 2 |",
        "> | A |\n> |---|",
        "```\n| A |\n|---|\n```",
        "| A | B |\nno delimiter row",
        "<table><tr><td>raw</td></tr></table>",
    };
    for (const char* answer : answers)
        EXPECT_EQ(has_answer_table(answer), !answer_tables(answer).empty()) << answer;
}

TEST(RunsText, JoinsAndTrims) {
    // Runs are joined with nothing between them, and white space at both ends of the result goes:
    // " a" and "b\n" give "ab", whatever their flags.
    EXPECT_EQ(runs_text({{" a", false, false, false}, {"b\n", true, false, false}}), "ab");
    EXPECT_EQ(runs_text({}), "");
}

}  // namespace
}  // namespace quov
