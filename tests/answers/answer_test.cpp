// The answer renderer: golden Markdown → HTML cases, a hostile corpus, and the chat_render command.
#include "answers/answer.h"
#include "answers/answer_commands.h"
#include "answers/markdown_text.h"
#include "core/commands.h"
#include "support/command_call.h"
#include "support/html_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace quov {
namespace {

using testing::html_problem;

// The exact button the renderer makes of one citation: cite(2) carries 2 in data-ref and shows
// [L2]. Golden cases compare byte for byte, so a change of attributes, or of their order, in the
// renderer must be made here too.
std::string cite(int n) {
    return "<button type=\"button\" class=\"cite\" data-ref=\"" + std::to_string(n) + "\">[L" +
           std::to_string(n) + "]</button>";
}

struct Golden {
    const char* name;
    std::string markdown;
    // The highest citation number that becomes a button: with 3, [L1] to [L3] do, while [L0] and
    // [L4] stay text, and with 0 none does.
    std::size_t sources;
    std::string html;
};

// The length limit on a citation list counts the bytes between the brackets: "L1," is 3, and with
// 55 blanks and "L2" that makes 60, which still converts; one blank more makes 61 and the text is
// left alone. A list converts as a whole or not at all, so the 4 without its L in [L1, 4] keeps
// even L1 from becoming a button.
std::vector<Golden> goldens() {
    // Link targets that are neither an http or https address nor a path on this site come out as
    // #. That is why the footnote case ends in a link: "[^1]: c" reads as an ordinary reference
    // definition whose target, c, is relative. A citation becomes a button in text and in code,
    // but not inside an attribute, where a button would break the tag.
    return {
        {"empty", "", 3, ""},
        {"blank", "  \n\n", 3, ""},
        {"two citations side by side", "See [L1, L3].", 3,
         "<p>See " + cite(1) + cite(3) + ".</p>\n"},
        {"numbers out of range stay text", "[L4] [L0]", 3, "<p>[L4] [L0]</p>\n"},
        {"one bad piece keeps the whole", "[L1, 4]", 3, "<p>[L1, 4]</p>\n"},
        {"full-width separators", "[L1；L2] [L1，L2]", 3,
         "<p>" + cite(1) + cite(2) + " " + cite(1) + cite(2) + "</p>\n"},
        {"leading plus", "[L+2]", 3, "<p>" + cite(2) + "</p>\n"},
        {"malformed pieces", "[L] [L+] [L-1] [L 1] [l1] [L1", 3,
         "<p>[L] [L+] [L-1] [L 1] [l1] [L1</p>\n"},
        {"bracket text of 61 bytes", "[L1," + std::string(56, ' ') + "L2]", 3,
         "<p>[L1," + std::string(56, ' ') + "L2]</p>\n"},
        {"bracket text of 60 bytes", "[L1," + std::string(55, ' ') + "L2]", 3,
         "<p>" + cite(1) + cite(2) + "</p>\n"},
        {"citation in code", "`[L1]`\n\n```\n[L2]\n```", 3,
         "<p><code>" + cite(1) + "</code></p>\n<pre><code>" + cite(2) + "\n</code></pre>\n"},
        {"no sources, no buttons", "[L1]", 0, "<p>[L1]</p>\n"},
        {"citation in a link title stays in the tag", "[t](/x \"[L1]\") [L1]", 3,
         "<p><a href=\"/x\" title=\"[L1]\">t</a> " + cite(1) + "</p>\n"},
        {"citation in a code fence's language stays in the tag", "```[L1]\nx\n```", 3,
         "<pre><code class=\"language-[L1]\">x\n</code></pre>\n"},
        {"address with balanced parenthesis", "Read https://host/a_(b).", 0,
         "<p>Read <a href=\"https://host/a_(b)\">https://host/a_(b)</a>.</p>\n"},
        {"closing parenthesis stays outside", "(see https://host/x)", 0,
         "<p>(see <a href=\"https://host/x\">https://host/x</a>)</p>\n"},
        {"scheme alone stays text", "https:// and http://.", 0, "<p>https:// and http://.</p>\n"},
        {"address ends at a quote or angle", "http://a.b/c\"d https://e/f&lt;g", 0,
         "<p><a href=\"http://a.b/c\">http://a.b/c</a>&quot;d <a "
         "href=\"https://e/f\">https://e/f</a>&lt;g</p>\n"},
        {"capital scheme is not linked, but kept as a target", "HTTP://HOST [a](HTTPS://HOST)", 0,
         "<p>HTTP://HOST <a href=\"HTTPS://HOST\">a</a></p>\n"},
        {"no linking in code or link text", "`https://a` [https://b](/c)\n\n    https://d", 0,
         "<p><code>https://a</code> <a "
         "href=\"/c\">https://b</a></p>\n<pre><code>https://d\n</code></pre>\n"},
        {"untrusted targets",
         "[a](ftp://host/file) [b](mailto:someone) [c](//host/path) [d]() [e](/chat)", 0,
         "<p><a href=\"#\">a</a> <a href=\"#\">b</a> <a href=\"#\">c</a> <a href=\"#\">d</a> <a "
         "href=\"/chat\">e</a></p>\n"},
        {"autolinks", "<https://a.b/c> <x@y.z>", 0,
         "<p><a href=\"https://a.b/c\">https://a.b/c</a> <a href=\"#\">x@y.z</a></p>\n"},
        {"target with blanks around it", "[a](< /x >)", 0, "<p><a href=\"/x\">a</a></p>\n"},
        {"image leaves its description", "![a *chart*](https://i/c.png) after", 0,
         "<p>a <em>chart</em> after</p>\n"},
        {"raw HTML is text", "<script>alert(1)</script>\n\nx <b>y</b>", 0,
         "&lt;script&gt;alert(1)&lt;/script&gt;\n<p>x &lt;b&gt;y&lt;/b&gt;</p>\n"},
        {"soft break is a line break", "one\ntwo", 0, "<p>one<br />\ntwo</p>\n"},
        {"strikethrough", "~~old~~", 0, "<p><del>old</del></p>\n"},
        {"table", "| a | b |\n|:--|--:|\n| 1 |", 0,
         "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th "
         "align=\"right\">b</th>\n</tr>\n</thead>\n"
         "<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td "
         "align=\"right\"></td>\n</tr>\n</tbody>\n</table>\n"},
        {"table with one-dash delimiters, as answers often write them",
         "| a | b |\n|-|:-:|\n| 1 | 2 |", 0,
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"center\">b</th>\n</tr>\n</thead>\n"
         "<tbody>\n<tr>\n<td>1</td>\n<td align=\"center\">2</td>\n</tr>\n</tbody>\n</table>\n"},
        {"a delimiter row inside a code fence stays as written", "```\n| a |\n|-|\n```", 0,
         "<pre><code>| a |\n|-|\n</code></pre>\n"},
        {"blocks", "# H\n\n> q\n\n3. a\n4. b\n\n- x\n\n  - y\n\n---", 0,
         "<h1>H</h1>\n<blockquote>\n<p>q</p>\n</blockquote>\n<ol "
         "start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"
         "<ul>\n<li>\n<p>x</p>\n<ul>\n<li>y</li>\n</ul>\n</li>\n</ul>\n<hr />\n"},
        {"references decoded once", "&amp;lt; &copy; &#x1F600; &#0; &nosuch; **&quot;**", 0,
         "<p>&amp;lt; \xC2\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD &amp;nosuch; "
         "<strong>&quot;</strong></p>\n"},
        {"an unfinished link at the end of a streaming answer", "see [a](https://x", 0,
         "<p>see [a](<a href=\"https://x\">https://x</a></p>\n"},
        {"a span end the parser never opened is dropped", "[a](b~c) d~ [e](f*g) h*", 0,
         "<p><a href=\"#\">a</a> d <a href=\"#\">e</a> h</p>\n"},
        {"text merged across references, breaks and a code span, then linked",
         "a &amp; b\nc `d\ne` f https://g.h/i &copy;", 0,
         "<p>a &amp; b<br />\nc <code>d e</code> f <a href=\"https://g.h/i\">https://g.h/i</a> "
         "\xC2\xA9</p>\n"},
        {"a heading's link, an address right after it and a citation in bold",
         "## [a](/x \"t&quot;[L1]\")https://b.c/d **[L2]**", 3,
         "<h2><a href=\"/x\" title=\"t&quot;[L1]\">a</a><a "
         "href=\"https://b.c/d\">https://b.c/d</a> <strong>" +
             cite(2) + "</strong></h2>\n"},
        {"openings that no citation closes", "[L1 [L2 [L3" + std::string(70, 'x') + "] [L1]", 3,
         "<p>[L1 [L2 [L3" + std::string(70, 'x') + "] " + cite(1) + "</p>\n"},
        {"task lists and footnotes are not extensions here", "- [ ] a\n\nb[^1]\n\n[^1]: c", 0,
         "<ul>\n<li>[ ] a</li>\n</ul>\n<p>b<a href=\"#\">^1</a></p>\n"},
    };
}

// Each case passes two separate checks, the exact HTML and the checker's rules. The second catches
// an expected output that was itself written with HTML the renderer must not produce.
TEST(RenderAnswer, GoldenCases) {
    for (const Golden& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        std::string html = render_answer(golden.markdown, golden.sources);
        EXPECT_EQ(html, golden.html);
        EXPECT_EQ(html_problem(html), "");
    }
}

// Each entry tries to run script, load something or leave the allowed tags and attributes.
const std::vector<std::string> kHostile = {
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "<a href=\"javascript:alert(1)\">x</a>",
    "<div onclick=\"alert(1)\">\n\nx\n\n</div>",
    "<iframe src=\"https://evil\"></iframe>",
    "<style>*{display:none}</style>",
    "<!-- x --> <![CDATA[ <script> ]]> <?php x ?>",
    "[x](javascript:alert(1))",
    "[x](JaVaScRiPt:alert(1))",
    "[x]( javascript:alert(1) )",
    "[x](<javascript:alert(1)>)",
    "[x](< javascript:alert(1)>)",
    "[x](jav&#x61;script:alert(1))",
    "[x](&#106;&#97;vascript:alert(1))",
    "[x](javascript&colon;alert(1))",
    "[x](javascript\\:alert(1))",
    "[x](java&#9;script:alert(1))",
    "[x](&#x0A;javascript:alert(1))",
    "[x](&nbsp;javascript:alert(1))",
    "[x](vbscript:msgbox(1))",
    "[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)",
    "[x](file:///etc/passwd)",
    "[x](//evil.com) [y](\\/\\/evil.com) [z](/\\evil.com) [w](</\tevil.com>) [v](/&#92;evil.com)",
    "[x](http:javascript:alert(1)) [y](https:/evil)",
    "[x][r]\n\n[r]: javascript:alert(1)",
    "[x][r]\n\n[r]: <javascript:alert(1)> \"t\"",
    "<javascript:alert(1)> <JAVASCRIPT:alert(1)> <data:text/html,x>",
    "![x](javascript:alert(1))",
    "![x](https://evil/track.png \"t\")",
    "![<img src=x onerror=alert(1)>](x)",
    "[![x](https://evil/i.png)](javascript:alert(1))",
    "[x](https://a \"\\\" onmouseover=\\\"alert(1)\")",
    "[x](https://a 'a\" onmouseover=\"alert(1)')",
    "[x](https://a\"onmouseover=\"alert(1))",
    "https://a\"onmouseover=\"alert(1) https://b'onfocus='x' https://c<script>",
    "[L1\" onclick=\"alert(1)] [L1]\" onclick=\"x",
    "[t](/x \"[L1]\") ```[L1]\"><script>\n\n```[L1]\nx\n```",
    "| <script> | [x](javascript:1) |\n|---|---|\n| <img src=x> | ![a](b) |",
    "# <h1 onclick=x> [L1](javascript:x)",
    "&lt;script&gt; &#60;script&#62; &#x3C;img src=x onerror=alert(1)&#x3E;",
    "***[x](javascript:alert(1))*** ~~[y](vbscript:1)~~",
    "`<script>` ```\n<script>alert(1)</script>\n```",
    std::string("nul\0<script>", 12),
    "<a href=\"/x\">x</a> <A HREF=/y>y</A>",
    "[x](http://a/&quot;onmouseover=&quot;alert(1))",
    "[x](https://a/\xE2\x80\xA8javascript:alert(1))",
};

TEST(RenderAnswer, HostileAnswersStayInsideTheAllowedHtml) {
    // The entries are std::string because one has a NUL byte in the middle: its explicit length of
    // 12 is 3 letters, the NUL and the 8 bytes of the tag. A plain C string would end before the
    // tag.
    for (const std::string& markdown : kHostile) {
        // Citations become buttons only when there are sources, so entries with [L1] can come out
        // differently for 3 than for 0, and both results must stay within the allowed HTML.
        for (std::size_t sources : {0, 3}) {
            SCOPED_TRACE(markdown);
            std::string html = render_answer(markdown, sources);
            EXPECT_EQ(html_problem(html), "") << html;
        }
    }
}

// The target is judged after the Markdown is decoded: &#x61; is the letter a, &colon; and an
// escaped colon are a colon, a leading line break or blank does not hide the scheme, and two
// escaped slashes still name another host. The link keeps its text and only the target is
// replaced.
TEST(RenderAnswer, EncodedSchemesBecomeTheNeutralTarget) {
    const std::vector<std::string> encoded = {
        "[x](jav&#x61;script:alert(1))", "[x](javascript&colon;alert(1))",
        "[x](javascript\\:alert(1))",    "[x](&#x0A;javascript:alert(1))",
        "[x](< javascript:alert(1)>)",   "[x](\\/\\/evil.com)"};
    for (const std::string& markdown : encoded)
        EXPECT_EQ(render_answer(markdown, 0), "<p><a href=\"#\">x</a></p>\n") << markdown;
}

// Browsers read a backslash in an address as a slash, so /\evil.com would lead to another host; as
// %5C it stays part of a path on this one. A tab, which browsers drop from addresses, is kept as
// %09.
TEST(RenderAnswer, TargetsThatABrowserCouldBendArePercentEncoded) {
    EXPECT_EQ(render_answer("[x](/\\evil.com)", 0), "<p><a href=\"/%5Cevil.com\">x</a></p>\n");
    EXPECT_EQ(render_answer("[x](</\tevil.com>)", 0), "<p><a href=\"/%09evil.com\">x</a></p>\n");
    EXPECT_EQ(render_answer("[x](https://a/b?c=1&d='e')", 0),
              "<p><a href=\"https://a/b?c=1&amp;d=&#x27;e&#x27;\">x</a></p>\n");
}

// The other tests take an empty answer of html_problem as a pass, so this one shows that the
// checker does object. The wording of the problem is left open; it only has to be there.
TEST(HtmlChecker, RejectsWhatTheRendererMustNeverWrite) {
    const std::vector<std::string> bad = {"<script>x</script>",
                                          "<p onclick=\"x\">a</p>",
                                          "<a href=\"javascript:x\">a</a>",
                                          "<a href=\"//evil\">a</a>",
                                          "<a href=\"/\\evil\">a</a>",
                                          "<a href=\" /x\">a</a>",
                                          "<a href=\"&#106;avascript:x\">a</a>",
                                          "<img src=\"x\" />",
                                          "<p>a &copy; b</p>",
                                          "<p>a > b</p>",
                                          "<p><em>a</p></em>",
                                          "<p>a",
                                          "<button type=\"button\">x</button>",
                                          "<a href=x>a</a>",
                                          "<code class=\"x\">a</code>"};
    for (const std::string& html : bad) EXPECT_NE(html_problem(html), "") << html;
    // The accepted sample gathers what a strict checker could wrongly refuse: a scheme in
    // capitals, an escaped quote in a title, a line break without an end tag and a citation
    // button.
    EXPECT_EQ(html_problem("<p><a href=\"HTTPS://a\" title=\"&quot;\">a</a><br />\n" + cite(2) +
                           "</p>\n"),
              "");
}

// A growing answer renders exactly as render_answer does at every length, whatever its blocks:
// random documents of lines that open and close every kind of block, fed in growing prefixes cut
// anywhere (inside lines too), now and then restarted with other text.
TEST(GrowingAnswer, RendersAsTheWholeAnswerDoesAtEveryLength) {
    // Four of the 40 entries are empty, so blank lines, which end many blocks, come up about once
    // in ten draws. The [ref] definition can be drawn after the line that uses it, and then text
    // that was already rendered turns into a link, which the growing answer must show too.
    const std::vector<std::string> lines = {
        "",
        "",
        "",
        "Plain words and **bold** text.",
        "Another line of the same paragraph",
        "Title\n=====",
        "## Heading",
        "- item one",
        "- item two",
        "  continued item",
        "1. first",
        "2) second",
        "> quoted",
        "quoted lazily",
        "```",
        "```python",
        "~~~",
        "    indented code",
        "| a | b |",
        "|---|---|",
        "| 1 | 2 |",
        "Line with [L1] cite",
        "see https://example.org/x and <b>tags</b>",
        "<div>",
        "</div>",
        "<!-- note",
        "-->",
        "[ref]: https://example.org/ref",
        "A [ref] link and [inline](https://example.org)",
        "***",
        "- [ ] task",
        "* star item",
        "   ```",
        "Text with trailing spaces  ",
        "Z last",
        "\ttabbed",
        "--",
        "===",
        "中文段落",
        "",
    };
    std::uint64_t seed = 12345;
    // A linear congruential generator on 64 bits, where unsigned overflow wraps. Its low bits
    // repeat after short periods, so the top 31 are used; next(30) gives 0 to 29. The fixed seed
    // makes a failing document come up again in the next run.
    auto next = [&seed](std::uint64_t bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % bound;
    };
    // One object serves all 200 documents, so the empty first prefix of each new document also
    // tests that nothing of the last one is left over.
    GrowingAnswer growing;
    for (int document = 0; document < 200; ++document) {
        std::string text;
        const std::uint64_t count = 5 + next(30);
        for (std::uint64_t i = 0; i < count; ++i) text += lines[next(lines.size())] + "\n";
        // Grows by 1 to 12 bytes, so a cut can even fall inside one of the Chinese characters,
        // which take three bytes each in UTF-8.
        for (std::size_t end = 0; end <= text.size(); end += 1 + next(12)) {
            const std::string_view prefix = std::string_view(text).substr(0, end);
            ASSERT_EQ(growing.render(prefix), render_answer(prefix, 0))
                << "document " << document << ", first " << end << " bytes of:\n"
                << text;
        }
        // The last step can jump past the end, so the whole text is compared by itself. Where the
        // loop did reach it, the same text is rendered twice in a row, which must change nothing.
        ASSERT_EQ(growing.render(text), render_answer(text, 0)) << text;
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Overlapping matches count, because the search goes on one byte after each match. The needle must
// not be empty, as an empty one is found at every position.
std::size_t count_of(std::string_view html, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = html.find(needle); at != std::string_view::npos; at = html.find(needle, at + 1))
        ++n;
    return n;
}

// How deep block quotes and lists open inside one another in the HTML.
std::size_t deepest_nesting(std::string_view html) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        const std::string_view tag = html.substr(at, 12);
        if (tag.starts_with("<blockquote>") || tag.starts_with("<ul>") || tag.starts_with("<ol"))
            deepest = std::max(deepest, ++depth);
        else if (tag.starts_with("</blockquote>") || tag.starts_with("</ul>") ||
                 tag.starts_with("</ol>"))
            --depth;
    }
    return deepest;
}

// Quotes and lists nested past the cap are read as text in the deepest container, so their
// markers still show and nothing of the answer is lost; however the nesting is built, over one
// line or over many, the HTML nests no deeper than about the cap.
TEST(RenderAnswer, NestingPastTheCapIsText) {
    const std::size_t cap = kDeepestMarkdownNesting;
    struct Case {
        std::string markdown;
        std::string marker;  // as it shows in the HTML
        // How many markers the input has, or for the mixed case how many pairs are left after cap
        // / 2 of them have each opened a quote and a list, two levels a pair.
        std::size_t markers;
    } cases[] = {
        {repeated("> ", 100'000) + "deep end", "&gt;", 100'000},
        {repeated(">", 100'000) + "deep end", "&gt;", 100'000},
        {repeated("- ", 100'000) + "deep end", "-", 100'000},
        {repeated("* ", 100'000) + "deep end", "*", 100'000},
        {repeated("1. ", 100'000) + "deep end", "1.", 100'000},
        {repeated("> - ", 50'000) + "deep end", "&gt; -", 50'000 - cap / 2},
        {repeated(repeated("- ", 100) + "deep end\n", 50), "deep end", 50},
        {repeated(repeated("- ", 32) + "deep end\n", 5000), "deep end", 5000},
    };
    for (const Case& c : cases) {
        const std::string html = render_answer(c.markdown, 0);
        SCOPED_TRACE(c.markdown.substr(0, 20));
        EXPECT_LE(deepest_nesting(html), cap);
        EXPECT_NE(html.find("deep end"), std::string::npos);
        // Up to cap of the markers may have become containers, so of 100,000 at least 100,000 -
        // cap must still show as text. Where the marker is the wording of the lines themselves,
        // none may be missing or doubled.
        if (c.marker != "deep end")
            EXPECT_GE(count_of(html, c.marker), c.markers - cap);
        else
            EXPECT_EQ(count_of(html, c.marker), c.markers);
        EXPECT_EQ(html_problem(html), "");
    }
    // Nesting built up by indentation over many lines, each line deeper than the last, then
    // held open by blank and lazy lines.
    std::string indented;
    for (std::size_t line = 0; line < 60; ++line)
        indented +=
            std::string(64 * line, ' ') + repeated("- ", 64) + "x" + std::to_string(line) + "\n";
    for (const std::string& after : {repeated("\n", 1000), repeated("lazy\n", 1000)}) {
        const std::string html = render_answer(indented + after, 0);
        EXPECT_LE(deepest_nesting(html), cap * 3 / 2);
        EXPECT_NE(html.find("x59"), std::string::npos);
    }
}

// Past the nesting budget of the whole answer, a line's markers read as text from the first:
// an ordinary list never gets there, nor does a 500 KB answer of one-letter items or of short
// lists between paragraphs. A list or quote of its own on each line weighs more.
TEST(RenderAnswer, NestingPastTheBudgetIsText) {
    // 1 + 2 + 3 + 4 each, and the first line more as it opens the list.
    const std::size_t lines_within = (kMarkdownNestingBudget - (kNewMarkdownBlockWeight - 1)) / 10;
    // One-letter items that spend the budget to the last (the first as it opens the list).
    const std::size_t items_to_budget = kMarkdownNestingBudget - (kNewMarkdownBlockWeight - 1);
    // How many one-line lists or quotes the budget pays for when each opens anew. Changing the
    // marker from - to + starts a new list, so for an even number the turn-taking case has
    // new_lists_within + 100 lines: the first new_lists_within become items, and half of the last
    // 100 are "+ y".
    const std::size_t new_lists_within = kMarkdownNestingBudget / kNewMarkdownBlockWeight;
    // About 200 bytes that open three lists and a quote; 2,500 of them make 500 KB.
    const std::string section =
        "A paragraph that runs on as an answer's do, with a figure or two: 120 and 450.\n\n"
        "- first point\n- second point\n  - a detail\n\n1. a step\n2. another step\n\n"
        "> a quote\n\n";
    struct Case {
        const char* name;
        std::string markdown;
        std::size_t items;  // as the HTML has them
        std::string text;   // a line that shows as text, with how often
        std::size_t texts;
    } cases[] = {
        {"an ordinary long list", repeated("- item\n  - detail\n    - note\n", 10'000), 30'000, "",
         0},
        {"one-letter items", repeated("- x\n", 125'000), 125'000, "", 0},
        {"an ordinary answer", repeated(section, 2'500), 5 * 2'500, "", 0},
        {"lists of one item taking turns past the budget",
         repeated("- x\n+ y\n", new_lists_within / 2 + 50), new_lists_within, "+ y", 50},
        {"quotes between blank lines past the budget", repeated("> x\n\n", new_lists_within + 50),
         0, "&gt; x", 50},
        {"past the budget", repeated("- - - - x\n", lines_within) + repeated("- - - - y\n", 100),
         4 * lines_within, "- - - - y", 100},
        {"a short line past the budget", repeated("- x\n", items_to_budget) + "- y\n",
         items_to_budget, "- y", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = render_answer(c.markdown, 0);
        EXPECT_EQ(count_of(html, "<li>"), c.items);
        // Where no text is expected, a backslash in the HTML would have to come from the
        // rendering, as none of these inputs holds one.
        if (c.texts > 0)
            EXPECT_EQ(count_of(html, c.text), c.texts);
        else
            EXPECT_EQ(count_of(html, "\\"), 0u);
        EXPECT_EQ(html_problem(html), "");
    }
}

// The nesting budget counts over the whole answer when it grows: the settled part's work is
// kept, so the lines past the budget read as text in the stream as in the whole.
TEST(GrowingAnswer, CountsTheNestingBudgetOverTheWholeAnswer) {
    // 10,008 bytes: 7 for the paragraph and its blank line, 1,000 list lines of 10 bytes and a
    // blank line. Without that last blank line the next "Words" would continue the paragraph of
    // the last item, and the next block would not open a list of its own.
    const std::string block = "Words\n\n" + repeated("- - - - x\n", 1000) + "\n";
    // 1 + 2 + 3 + 4 a line, and the first line of each block more as it opens a list.
    const std::size_t opening = kNewMarkdownBlockWeight - 1;
    const std::size_t block_work = 10 * 1000 + opening;
    // The blocks the budget pays for in full, the one in which it runs out, and two more that lie
    // past it entirely.
    const std::size_t blocks = kMarkdownNestingBudget / block_work + 3;
    // 1,000 lines for each block paid for in full, then what the remainder buys: first the opening
    // of a list, then lines at 10 each, so a remainder of opening + 57 buys 5 lines. It must be at
    // least opening, or the unsigned subtraction would wrap.
    const std::size_t lines_within = kMarkdownNestingBudget / block_work * 1000 +
                                     (kMarkdownNestingBudget % block_work - opening) / 10;
    const std::string text = repeated(block, blocks);
    GrowingAnswer growing;
    // Compared whole: a diff of texts this long would take minutes to print.
    for (std::size_t end = 0; end < text.size(); end += 4999) {
        // About two prefixes a block, cut inside list lines: the first one with text, 4,999 bytes,
        // ends 2 bytes into the line that starts at 4,997.
        const std::string_view prefix = std::string_view(text).substr(0, end);
        ASSERT_TRUE(growing.render(prefix) == render_answer(prefix, 0)) << end << " bytes";
    }
    const std::string html = growing.render(text);
    EXPECT_TRUE(html == render_answer(text, 0));
    // Equality with render_answer would also hold if both ignored the budget, so the lines left as
    // text are counted too: all lines less those within the budget.
    EXPECT_EQ(count_of(html, "- - - - x"), blocks * 1000 - lines_within);
}

// The limits on nesting must not show in small answers. The first list holds a list that holds a
// quote, which makes the 3 levels.
TEST(RenderAnswer, ShallowNestingAndRulesAreUntouched) {
    const std::string html = render_answer("- a\n  - b\n    > c\n\n1. d\n   1. e", 0);
    EXPECT_EQ(deepest_nesting(html), 3u);
    EXPECT_EQ(count_of(html, "\\"), 0u);
    // A thematic break of many dashes is no list however long it is.
    EXPECT_EQ(render_answer(repeated("- ", 100) + "\n", 0), "<hr />\n");
    EXPECT_EQ(render_answer(repeated("* ", 40), 0), "<hr />\n");
}

// chat_render through the dispatcher, exactly as chat.html calls it.
CommandAnswer call_chat_render(std::string_view args) {
    return testing_support::call_from_main_page("chat_render", args);
}

// Starts and ends with no command bodies attached, so that this test and the others do not meet
// each other's. The checks are EXPECT rather than ASSERT, so the detaching at the end runs even
// after a failed check.
TEST(ChatRender, AnswersTheHtmlWithoutCitationButtons) {
    detach_all_command_bodies();
    register_answer_commands();
    // The arguments carry no number of sources, so [L1] stays text here.
    CommandAnswer answer = call_chat_render(R"({"markdown":"**a** [L1] <b>"})");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, R"("<p><strong>a</strong> [L1] &lt;b&gt;</p>\n")");

    CommandAnswer missing = call_chat_render("{}");
    // On failure json holds a plain message instead of JSON. Only its beginning is compared, up to
    // the colon, which leaves the detail after it free to change.
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.json.starts_with("invalid args `markdown` for command `chat_render`: "))
        << missing.json;
    detach_all_command_bodies();
}

}  // namespace
}  // namespace quov
