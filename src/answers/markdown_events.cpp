/*
 * Runs md4c over the Markdown and records its callbacks as one flat list of events. parse_events
 * sets up a Collector and hands it to md4c as the user data; the block, span and text callbacks
 * then append events to it in document order. Event texts are copied into one shared store, and
 * events refer to them by offset and size. The callbacks also share the block depth and the stack
 * of open spans, which keep enter and leave events of spans properly nested within their blocks.
 */
#include "answers/markdown_events.h"

#include "answers/markdown_text.h"
#include "base/html_entities.h"
#include "base/unicode_text.h"

#include <md4c.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace quov {
namespace {

using Kind = MarkdownKind;
using Element = MarkdownElement;
using Event = MarkdownEvent;
using Piece = TextPiece;

Event enter(Element element) {
    return Event{Kind::Enter, element, 0, {}, {}};
}
Event leave(Element element) {
    return Event{Kind::Leave, element, 0, {}, {}};
}

// Collects md4c's events, already changed as every reader needs them: raw HTML becomes text, soft
// breaks hard ones, and runs of text merged.
//
// md4c can report the end of a span it never opened (an emphasis or strikethrough opener inside
// a link's destination), so the collector keeps its own stack of open spans: an end that matches
// no open span is dropped, and spans still open when their block ends are closed there.
struct OpenSpan {
    Element element;
    // The number of blocks open when the span began, its own block included. Leaving a block
    // closes the spans whose depth is not below the current one.
    std::size_t block_depth;
};

struct Collector : MarkdownEvents {
    bool stop_at_table = false;
    bool in_code_span = false;
    // The text of the code span being read. It becomes a single Code event at the span's end, so a
    // code span has no enter or leave event and is not in open_spans.
    Piece code_span;
    std::vector<OpenSpan> open_spans;
    std::size_t block_depth = 0;

    // Returns an offset and a size, not a view, because the store may move in memory as it grows.
    Piece keep(std::string_view text) {
        const Piece piece{static_cast<std::uint32_t>(texts.size()),
                          static_cast<std::uint32_t>(text.size())};
        texts += text;
        return piece;
    }

    // Adds text to a piece, which must then end the store: it is moved there when something was
    // kept after it.
    void extend(Piece& piece, std::string_view text) {
        // With a store of 8 bytes, a piece at 0 of size 3 does not end it: its text is copied to
        // offset 8, and adding 2 bytes then gives size 5. The old bytes stay in the store unused.
        if (piece.at + piece.size != texts.size()) {
            const std::string moved(view(piece));
            piece = keep(moved);
        }
        texts += text;
        piece.size += static_cast<std::uint32_t>(text.size());
    }

    // Closes the innermost span first, so the leave events come in the reverse order of the enter
    // events.
    void close_spans_from(std::size_t index) {
        while (open_spans.size() > index) {
            events.push_back(leave(open_spans.back().element));
            open_spans.pop_back();
        }
    }

    // md4c reports one stretch of text in several calls: "a &amp; b" comes as text, entity and
    // text. Adding to the last Text event makes it one event again, and any other event in between
    // starts a new one.
    void push_text(std::string_view text) {
        if (in_code_span) {
            extend(code_span, text);
            return;
        }
        if (!events.empty() && events.back().kind == Kind::Text) {
            extend(events.back().text, text);
            return;
        }
        events.push_back(Event{Kind::Text, Element::Other, 0, keep(text), {}});
    }
};

// The document block itself falls to Other, and the block callbacks skip it, so the events begin
// with the first real block.
Element block_element(MD_BLOCKTYPE type) {
    switch (type) {
        case MD_BLOCK_QUOTE:
            return Element::Quote;
        case MD_BLOCK_UL:
            return Element::BulletList;
        case MD_BLOCK_OL:
            return Element::NumberedList;
        case MD_BLOCK_LI:
            return Element::Item;
        case MD_BLOCK_HR:
            return Element::Rule;
        case MD_BLOCK_H:
            return Element::Heading;
        case MD_BLOCK_CODE:
            return Element::CodeBlock;
        case MD_BLOCK_HTML:
            return Element::HtmlBlock;
        case MD_BLOCK_P:
            return Element::Paragraph;
        case MD_BLOCK_TABLE:
            return Element::Table;
        case MD_BLOCK_THEAD:
            return Element::TableHead;
        case MD_BLOCK_TBODY:
            return Element::TableBody;
        case MD_BLOCK_TR:
            return Element::Row;
        case MD_BLOCK_TH:
            return Element::HeaderCell;
        case MD_BLOCK_TD:
            return Element::Cell;
        default:
            return Element::Other;
    }
}

// Code spans are handled by the callbacks before they get here. For a kind that maps to Other no
// event is made, though its text still arrives through on_text.
Element span_element(MD_SPANTYPE type) {
    switch (type) {
        case MD_SPAN_EM:
            return Element::Emphasis;
        case MD_SPAN_STRONG:
            return Element::Strong;
        case MD_SPAN_A:
            return Element::Link;
        case MD_SPAN_DEL:
            return Element::Strikethrough;
        case MD_SPAN_IMG:
            return Element::Image;
        default:
            return Element::Other;
    }
}

// The type decides what detail points to, so each cast must stay under its own check. The event's
// number holds a heading's level, a numbered list's start or a cell's alignment.
int on_enter_block(MD_BLOCKTYPE type, void* detail, void* data) {
    auto& collector = *static_cast<Collector*>(data);
    Element element = block_element(type);
    if (element == Element::Other) return 0;
    Event event = enter(element);
    if (type == MD_BLOCK_H) event.number = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
    if (type == MD_BLOCK_OL) event.number = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
    if (type == MD_BLOCK_CODE)
        event.text =
            collector.keep(attribute_text(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang));
    if (type == MD_BLOCK_TH || type == MD_BLOCK_TD)
        event.number = static_cast<unsigned>(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
    // The event is added before the parse may be stopped, so a caller that asked for the first
    // table finds its enter event, without a leave.
    collector.events.push_back(std::move(event));
    ++collector.block_depth;
    // A non-zero answer ends the parse.
    return element == Element::Table && collector.stop_at_table ? 1 : 0;
}

int on_leave_block(MD_BLOCKTYPE type, void*, void* data) {
    auto& collector = *static_cast<Collector*>(data);
    Element element = block_element(type);
    // The same test as in on_enter_block; if only one of them skipped a kind, block_depth would
    // drift.
    if (element == Element::Other) return 0;
    std::size_t first_inside = 0;
    // For a paragraph in a quote the depth is 2: a span opened in the paragraph has depth 2 and is
    // closed here, before the paragraph's own leave event. Depths never fall along the stack, so
    // the first match marks where to cut.
    while (first_inside < collector.open_spans.size() &&
           collector.open_spans[first_inside].block_depth < collector.block_depth)
        ++first_inside;
    collector.close_spans_from(first_inside);
    if (collector.block_depth > 0) --collector.block_depth;
    collector.events.push_back(leave(element));
    return 0;
}

// Records spans as enter events, except code spans, which only start gathering text. An image's
// address is not kept; its description follows as ordinary text events.
int on_enter_span(MD_SPANTYPE type, void* detail, void* data) {
    auto& collector = *static_cast<Collector*>(data);
    if (type == MD_SPAN_CODE) {
        collector.in_code_span = true;
        collector.code_span = Piece{static_cast<std::uint32_t>(collector.texts.size()), 0};
        return 0;
    }
    Element element = span_element(type);
    if (element == Element::Other) return 0;
    Event event = enter(element);
    if (type == MD_SPAN_A) {
        auto* link = static_cast<MD_SPAN_A_DETAIL*>(detail);
        event.text = collector.keep(attribute_text(link->href));
        event.title = collector.keep(attribute_text(link->title));
    }
    collector.events.push_back(std::move(event));
    // Only spans that got an enter event are put on the stack, so a leave event always has its
    // enter.
    collector.open_spans.push_back({element, collector.block_depth});
    return 0;
}

int on_leave_span(MD_SPANTYPE type, void*, void* data) {
    auto& collector = *static_cast<Collector*>(data);
    if (type == MD_SPAN_CODE) {
        if (collector.in_code_span)
            collector.events.push_back(
                Event{Kind::Code, Element::Other, 0, collector.code_span, {}});
        collector.in_code_span = false;
        collector.code_span = {};
        return 0;
    }
    Element element = span_element(type);
    // Searches from the innermost span outwards. If Strong and then Emphasis are open and Strong
    // ends, both are closed, Emphasis first; the later end of Emphasis finds no match and adds
    // nothing.
    for (std::size_t i = collector.open_spans.size(); i-- > 0;) {
        if (collector.open_spans[i].element == element) {
            collector.close_spans_from(i);
            break;
        }
    }
    return 0;
}

// The text is not null-terminated, so its size must be used. A code block's lines and line ends
// come through here as well and merge into one Text event that contains "\n".
int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
    auto& collector = *static_cast<Collector*>(data);
    std::string_view piece(text, size);
    switch (type) {
        case MD_TEXT_NULLCHAR:
            collector.push_text(kReplacementUtf8);
            break;
        case MD_TEXT_ENTITY:
            collector.push_text(decode_html_entity(piece));
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            // A LineBreak event inside a code span would land before the Code event, which is only
            // added at the span's end, so a space goes into the span's text instead.
            if (collector.in_code_span)
                collector.push_text(" ");
            else
                collector.events.push_back(Event{Kind::LineBreak, Element::Other, 0, {}, {}});
            break;
        default:
            collector.push_text(piece);
            break;  // normal, code and raw HTML alike
    }
    return 0;
}

}  // namespace

// With until_first_table the result may stop in the middle of the document, with blocks still
// open.
MarkdownEvents parse_events(std::string_view markdown, bool until_first_table,
                            std::size_t nesting_work_before) {
    Collector collector;
    collector.stop_at_table = until_first_table;
    // The text's own size of text, and some for decoded references and link targets.
    collector.texts.reserve(markdown.size() + markdown.size() / 8);
    // Zeroing matters: md4c requires abi_version to be 0, and the callbacks not set below must be
    // null.
    MD_PARSER parser{};
    parser.flags = kMarkdownFlags;
    parser.enter_block = on_enter_block;
    parser.leave_block = on_leave_block;
    parser.enter_span = on_enter_span;
    parser.leave_span = on_leave_span;
    parser.text = on_text;
    // md4c's callbacks receive pointers into this string, so it must outlive md_parse. The events
    // do not depend on it afterwards, because the Collector copies what it keeps.
    std::string text = markdown_parser_text(markdown, nesting_work_before);
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &collector);
    // Moves out only the base part, the events and their store; the stack and flags used while
    // parsing end with the Collector.
    return std::move(static_cast<MarkdownEvents&>(collector));
}

}  // namespace quov
