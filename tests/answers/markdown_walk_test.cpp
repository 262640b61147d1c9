// The HTML renderer and the document blocks read one walk of the Markdown: whatever the text rules
// make of a snippet, the page and the Office documents show the same words.
#include "answers/answer.h"
#include "answers/blocks.h"
#include "answers/markdown_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {
namespace {

// Runs of white space made one blank, none at either end.
std::string squeezed(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\n' || ch == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

// The words of the rendered HTML: tags dropped, the writer's own escapes undone.
std::string html_text(std::string_view html) {
    std::string out;
    for (std::size_t at = 0; at < html.size();) {
        if (html[at] == '<') {
            at = html.find('>', at);
            at = at == std::string_view::npos ? html.size() : at + 1;
            continue;
        }
        bool escaped = false;
        for (auto [written, meant] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                      {"&lt;", '<'},
                                      {"&gt;", '>'},
                                      {"&quot;", '"'}}) {
            if (html.substr(at).starts_with(written)) {
                out += meant;
                at += written.size();
                escaped = true;
                break;
            }
        }
        if (!escaped) out += html[at++];
    }
    return squeezed(out);
}

std::string blocks_text(const std::vector<DocBlock>& blocks) {
    std::string out;
    auto add = [&out](const std::vector<DocRun>& runs) {
        for (const DocRun& run : runs) out += run.text;
        out += ' ';
    };
    for (const DocBlock& block : blocks) {
        if (const auto* paragraph = std::get_if<DocParagraph>(&block)) {
            add(paragraph->runs);
            continue;
        }
        for (const DocRow& row : std::get<DocTable>(block).rows)
            for (const DocCell& cell : row) add(cell);
    }
    return squeezed(out);
}

std::uint32_t deepest_level(const std::vector<DocBlock>& blocks) {
    std::uint32_t deepest = 0;
    for (const DocBlock& block : blocks)
        if (const auto* paragraph = std::get_if<DocParagraph>(&block))
            deepest = std::max(deepest, paragraph->level);
    return deepest;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct Snippet {
    const char* name;
    std::string markdown;
    std::optional<std::string> text;     // the words both show, where the case pins them
    std::optional<std::uint32_t> level;  // the deepest paragraph's level in the blocks
};

const std::size_t kCap = kDeepestMarkdownNesting;
// Lines of four nested items each ask 1 + 2 + 3 + 4 of the nesting budget, and the first more
// as it opens the list.
const std::size_t kLinesWithinBudget =
    (kMarkdownNestingBudget - (kNewMarkdownBlockWeight - 1)) / 10;
// Lines that each open a list of their own.
const std::size_t kNewListsWithinBudget = kMarkdownNestingBudget / kNewMarkdownBlockWeight;
// A part of an ordinary answer, some 200 bytes with three lists and a quote, and its words.
const std::string kOrdinarySection =
    "Paragraph words, then a list, a nested one, a numbered one and a quote.\n\n"
    "- first point\n- second point\n  - a detail\n\n1. a step\n2. another step\n\n"
    "> a quote\n\n";
const std::string kOrdinaryWords =
    "Paragraph words, then a list, a nested one, a numbered one and a quote. "
    "first point second point a detail a step another step a quote";

std::string words(std::string_view word, std::size_t times) {
    std::string out = repeated(std::string(word) + " ", times);
    out.pop_back();
    return out;
}

const std::vector<Snippet> kSnippets = {
    {"NUL", std::string("a\0b", 3),
     "a\xEF\xBF\xBD"
     "b",
     std::nullopt},
    {"references", "&amp; &lt;x&gt; &copy; &#x41; &#0; &nosuch;",
     "& <x> \xC2\xA9 A \xEF\xBF\xBD &nosuch;", std::nullopt},
    {"code span over a line break", "a `b\nc` d", "a b c d", std::nullopt},
    {"code span holding a reference", "`&amp;`", "&amp;", std::nullopt},
    {"raw HTML", "<b>x</b> y\n\n<div>\nz\n</div>", "<b>x</b> y <div> z </div>", std::nullopt},
    {"image beside text", "see ![a *chart*](x.png) here", "see a chart here", std::nullopt},
    {"link to our own path", "[a &amp; b](/x)", "a & b", std::nullopt},
    {"table", "| A &amp; | `b` |\n|-|:-|\n| 1 | 2<br>3 |", "A & b 1 2<br>3", std::nullopt},
    {"code block", "```\nx &amp;\n```", "x &amp;", std::nullopt},
    {"quotes at the cap", repeated("> ", kCap) + "a", "a", kCap},
    {"quotes past the cap", repeated("> ", kCap + 3) + "a", "> > > a", kCap},
    {"lists at the cap", repeated("- ", kCap) + "a", "a", kCap},
    {"lists past the cap", repeated("1. ", kCap + 2) + "a", std::nullopt, kCap},
    {"quotes and lists mixed past the cap", repeated("> - ", kCap) + "a", std::nullopt, kCap},
    {"an ordinary long list", repeated("- item\n  - detail\n", 20'000),
     words("item detail", 20'000), 2},
    {"lines past the nesting budget",
     repeated("- - - - x\n", kLinesWithinBudget) + repeated("- - - - y\n", 3),
     words("x", kLinesWithinBudget) + " " + words("- - - - y", 3), 4},
    {"an ordinary answer of 500 KB", repeated(kOrdinarySection, 2'500),
     words(kOrdinaryWords, 2'500), 2},
    {"lists of one item taking turns past the nesting budget",
     repeated("- x\n+ y\n", kNewListsWithinBudget / 2 + 3),
     words("x y", kNewListsWithinBudget / 2) + " " + words("- x + y", 3), 1},
};

TEST(MarkdownWalk, HtmlAndBlocksShowTheSameText) {
    for (const Snippet& snippet : kSnippets) {
        SCOPED_TRACE(snippet.name);
        const std::vector<DocBlock> blocks = markdown_blocks(snippet.markdown);
        const std::string shown = html_text(render_answer(snippet.markdown, 0));
        EXPECT_EQ(shown, blocks_text(blocks));
        if (snippet.text) {
            EXPECT_EQ(shown, *snippet.text);
        }
        if (snippet.level) {
            EXPECT_EQ(deepest_level(blocks), *snippet.level);
        }
        EXPECT_EQ(has_answer_table(snippet.markdown), !answer_tables(snippet.markdown).empty());
    }
}

}  // namespace
}  // namespace quov
