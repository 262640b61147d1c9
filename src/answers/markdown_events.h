// An answer's Markdown read once with md4c as a flat list of events, which the HTML renderer, the
// document blocks and the table check all walk. The text rules live here alone: a NUL character
// becomes U+FFFD, character references are decoded, a line break inside a code span becomes a
// blank, raw HTML is text, adjacent text is merged, and every span is closed inside its block.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quov {

enum class MarkdownKind : std::uint8_t { Enter, Leave, Text, Code, LineBreak };

enum class MarkdownElement : std::uint8_t {
    Quote,
    BulletList,
    NumberedList,
    Item,
    Rule,
    Heading,
    CodeBlock,
    HtmlBlock,
    Paragraph,
    Table,
    TableHead,
    TableBody,
    Row,
    HeaderCell,
    Cell,
    Emphasis,
    Strong,
    Link,
    Strikethrough,
    Image,  // its description follows as text
    Other
};

// A range of the text store: events refer to their text there rather than each holding strings
// of their own. The store holds less than 4 GiB: answers are read whole within a cap of megabytes.
struct TextPiece {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
};

struct MarkdownEvent {
    MarkdownKind kind = MarkdownKind::Text;
    MarkdownElement element = MarkdownElement::Other;
    unsigned number = 0;  // Heading: its level; NumberedList: its start; cells: their alignment
    TextPiece text;  // Text and Code: the content; Link: the target as written; CodeBlock: language
    TextPiece title;  // Link only
};

struct MarkdownEvents {
    // A list of one-letter items makes an event of every other byte: kept small and in blocks,
    // they are never copied to a larger array as they grow.
    std::deque<MarkdownEvent> events;
    std::string texts;  // every event's text, one after another

    std::string_view view(TextPiece piece) const {
        return std::string_view(texts).substr(piece.at, piece.size);
    }
};

// The events of the text as markdown_parser_text gives it to md4c, after `nesting_work_before`
// of the answer's nesting work. With `until_first_table`, the parse ends at the first table's
// start.
MarkdownEvents parse_events(std::string_view markdown, bool until_first_table = false,
                            std::size_t nesting_work_before = 0);

}  // namespace quov
