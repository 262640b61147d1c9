// What the answer renderer and the document blocks share about reading Markdown with md4c: the
// parser settings, decoding the character references md4c passes through, reading an attribute
// (link target, title) as plain text, and trimming Unicode white space.
#pragma once

#include <md4c.h>

#include <string>
#include <string_view>

namespace quov {

// CommonMark with exactly two extensions: tables and strikethrough.
inline constexpr unsigned kMarkdownFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;

// The most block quotes and list items one line opens inside one another. md4c's work on a line
// grows with the containers it opens, closes and walks, so an answer of lines like "> > > …" or
// "- - - …" thousands deep would hold the main thread for a second; no answer nests so deep.
inline constexpr std::size_t kDeepestMarkdownNesting = 32;

// The nesting work a whole answer may ask of md4c, each container marker weighing the depth it
// opens at ("- x" 1, "- - x" 1 + 2). The per-line cap leaves lines of 32 markers, and 500 KB of
// them took md4c and the renderer 200-400 ms: the cost grows with the containers opened per line
// times the lines. Weighing a marker by its depth stays at or above what each shape measured
// costs per unit of work; 125,000 one-letter list items (a 500 KB answer of them) still fit, and
// an ordinary answer's lists, a few deep, come nowhere near.
inline constexpr std::size_t kMarkdownNestingBudget = 150'000;

// How many times its depth a line's first marker weighs against the budget where it opens a
// block of its own instead of going on with the list or quote above it: "- x" then "+ y", each
// a list of one item, or "> x" between blank lines, each a quote. md4c and the renderer pay for
// the block's start and end as well as its item, three to four times what an item of a list
// already open costs. An ordinary answer opens a few such blocks in each section.
inline constexpr std::size_t kNewMarkdownBlockWeight = 4;

// The text as md4c is given it: table delimiters widened, nesting capped, ending in a line feed.
// md4c 0.4.8 reads past the end of a text that stops inside an unfinished link ("[a](x", common
// while an answer streams); a final line feed changes nothing in Markdown and keeps every read
// inside the text. `work_before` is the nesting work of the answer before this text, for an
// answer rendered in pieces.
std::string markdown_parser_text(std::string_view markdown, std::size_t work_before = 0);

// The nesting work of the text's lines as markdown_parser_text counts it; a text cut before a
// line that is not blank and starts with no marker sums to the work of the whole (whether a
// line's marker opens a block is read from the lines above it, and such a line ends that).
std::size_t markdown_nesting_work(std::string_view markdown);

// The text with each line's container markers (">", "-", "+", "*", "1." or "1)") past the
// kDeepestMarkdownNesting-th made plain text by a backslash before the first of them: the rest of
// the line reads as text inside the deepest container, every character of it kept. Once the
// work of the lines so far, `work_before` included, passes kMarkdownNestingBudget, every line's
// markers are made text so, from the first. A line whose rest is a thematic break ("- - -") is
// left as it is. Lines in code are not told apart, so a code line that starts with markers where
// they are made text shows the backslash.
std::string cap_markdown_nesting(std::string_view markdown, std::size_t work_before = 0);

// The text with each table delimiter row's dash runs made at least three long ("|-|:-|" becomes
// "|---|:---|"): tables are written with one dash, and md4c 0.4.8 wants three. Code fences are
// left as they are.
std::string widen_table_delimiters(std::string_view markdown);

// An attribute's text with its references decoded and NUL characters replaced by U+FFFD.
std::string attribute_text(const MD_ATTRIBUTE& attribute);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// The text with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quov
