// An answer's Markdown as a flat list of document blocks for the Word, PowerPoint and Excel
// writers: paragraphs (runs of bold / italic / code text, a list marker, a heading style and an
// indentation level) and tables. Images leave their description, raw HTML stays as text, and a
// web link's target is written after its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quov {

struct DocRun {
    std::string text;  // never empty; may hold "\n"
    bool bold = false;
    bool italic = false;
    bool code = false;
};

using DocCell = std::vector<DocRun>;
using DocRow = std::vector<DocCell>;

struct DocParagraph {
    std::vector<DocRun> runs;           // at least one run with text that is not blank
    std::optional<std::string> marker;  // "•" or "3." for the paragraph that opens a list item
    std::optional<std::string> style;   // "Heading1", "Heading2" or "Heading3"
    std::uint32_t level = 0;            // enclosing block quotes + enclosing lists
};

struct DocTable {
    std::vector<DocRow> rows;  // header rows first; rows may differ in length
    std::size_t header_rows = 0;
};

using DocBlock = std::variant<DocParagraph, DocTable>;

// One table as plain text, for the spreadsheet.
struct AnswerTable {
    std::vector<std::vector<std::string>> rows;
    std::size_t header_rows = 0;
};

inline constexpr std::string_view kBulletMarker = "\xE2\x80\xA2";  // "•"

std::vector<DocBlock> markdown_blocks(std::string_view markdown);
std::vector<AnswerTable> answer_tables(std::string_view markdown);
// Whether `answer_tables` would find a table, without building any block: the parse stops at the
// first table.
bool has_answer_table(std::string_view markdown);

// The runs' texts joined, trimmed of white space at both ends.
std::string runs_text(const std::vector<DocRun>& runs);

}  // namespace quov
