/*
 * Turns the events of parse_events into paragraphs and tables in a single pass. markdown_blocks
 * feeds each event to a Walk, which gathers text, turns it into runs before the formatting can
 * change, and closes those runs into a paragraph or a table cell when a block event calls for it.
 * Because a run takes its formatting from the Walk's current depths and flags, gathered text has
 * to be flushed before an event changes them. answer_tables reduces the same blocks to plain cell
 * texts, while has_answer_table reads only the events.
 */
#include "answers/blocks.h"

#include "answers/markdown_events.h"
#include "answers/markdown_text.h"

#include <fmt/format.h>

namespace quov {
namespace {

// One open list. Only the start number comes from the parser, so the later numbers are counted
// here: a list that starts at 3 gives "3.", then "4.". A bullet list leaves next_number unused.
struct ListEntry {
    bool numbered = false;
    unsigned next_number = 0;
};

// The depths are unsigned: a leave without its enter stops at 0 instead of wrapping round to a
// huge depth that would keep later text bold, italic or indented.
void step_down(unsigned& depth) {
    if (depth > 0) --depth;
}

bool is_blank(std::string_view text) {
    return trim_unicode_space(text).empty();
}

// The walk's state. Text that arrives next to an image's description is gathered and added as
// one run when anything else happens.
struct Walk {
    std::vector<DocBlock> blocks;
    // Runs of the paragraph or table cell being built. Both use the same list, so whichever ends
    // must leave it empty for the next.
    std::vector<DocRun> open_runs;
    // Set when an item opens and held until a paragraph with text takes it, so the item's second
    // paragraph gets no marker.
    std::optional<std::string> pending_marker;
    std::optional<std::string> pending_style;
    // The innermost list is at the back; the size also counts towards a paragraph's level.
    std::vector<ListEntry> lists;
    unsigned quote_depth = 0;
    unsigned strong_depth = 0;
    unsigned emphasis_depth = 0;
    bool in_code_block = false;
    bool in_header_row = false;
    bool in_table_head = false;
    std::optional<DocTable> open_table;
    DocRow open_row;
    std::optional<std::string> pending_link;
    std::string gathered;

    // Bold and italic are read from the Walk at the moment of the call, not when the text arrived.
    // Dropping empty text here keeps the rule that a DocRun is never empty.
    void push_run(std::string text, bool code) {
        if (text.empty()) return;
        open_runs.push_back(DocRun{std::move(text), strong_depth > 0 || in_header_row,
                                   emphasis_depth > 0, code || in_code_block});
    }

    // May be called with nothing open. Runs that are all blank are thrown away without adding a
    // block, and the marker then stays pending.
    void end_paragraph() {
        flush();
        bool has_text = false;
        for (const DocRun& run : open_runs) has_text = has_text || !is_blank(run.text);
        if (has_text) {
            // A paragraph in a list inside a quote gets level 1 + 1 = 2. The style is copied, not
            // moved, because it belongs to the heading until its leave event.
            DocParagraph paragraph{std::move(open_runs), std::move(pending_marker), pending_style,
                                   static_cast<std::uint32_t>(quote_depth + lists.size())};
            // A moved-from optional still holds a value, so without this reset the next paragraph
            // would carry a marker too.
            pending_marker.reset();
            blocks.emplace_back(std::move(paragraph));
        }
        open_runs.clear();
    }

    // Code block text becomes one paragraph per line; other text one plain run.
    void flush() {
        if (gathered.empty()) return;
        std::string text = std::move(gathered);
        // Must be empty before the loop below: end_paragraph calls flush again, and that inner
        // call has to find nothing to do.
        gathered.clear();
        if (in_code_block) {
            std::size_t start = 0;
            // With "a\nb\n", the first pass adds "a", the second closes that paragraph and adds
            // "b", and the third closes "b" and adds nothing, as the rest is empty. Blank code
            // lines leave no paragraph.
            for (bool first = true;; first = false) {
                std::size_t end = text.find('\n', start);
                if (!first) end_paragraph();
                push_run(
                    text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                    true);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        } else {
            push_run(std::move(text), false);
        }
    }

    void end_link() {
        flush();
        std::string target = pending_link.value_or("");
        pending_link.reset();
        if (target.size() < 4 || !target.starts_with("http")) return;
        // The paragraph's runs so far are compared, the link's text being the last of them. A bare
        // address that already shows its target therefore does not get it twice.
        std::string shown = runs_text(open_runs);
        if (shown.size() < target.size() || !shown.ends_with(target))
            push_run(fmt::format(" ({})", target), false);
    }
};

using Kind = MarkdownKind;
using Element = MarkdownElement;

// Block cases call end_paragraph before they change any state, so text still open, such as a tight
// list item's text before a nested list, keeps its old level and style.
void enter(Walk& walk, const MarkdownEvent& event) {
    switch (event.element) {
        case Element::Heading: {
            walk.end_paragraph();
            const unsigned level = event.number;
            // Levels 3 to 6 share the third style.
            walk.pending_style = level == 1 ? "Heading1" : level == 2 ? "Heading2" : "Heading3";
            break;
        }
        case Element::Quote:
            walk.end_paragraph(), ++walk.quote_depth;
            break;
        case Element::CodeBlock:
            walk.end_paragraph(), walk.in_code_block = true;
            break;
        case Element::BulletList:
            walk.end_paragraph(), walk.lists.push_back({false, 0});
            break;
        case Element::NumberedList:
            walk.end_paragraph(), walk.lists.push_back({true, event.number});
            break;
        case Element::Item:
            walk.end_paragraph();
            if (!walk.lists.empty() && walk.lists.back().numbered)
                walk.pending_marker = fmt::format("{}.", walk.lists.back().next_number++);
            else
                walk.pending_marker = std::string(kBulletMarker);
            break;
        case Element::Table:
            walk.end_paragraph(), walk.open_table = DocTable{};
            break;
        case Element::TableHead:
            walk.in_table_head = true;
            break;
        case Element::Row:
            // Rows do not say whether they are headers; that follows from the table head being
            // open around them.
            walk.in_header_row = walk.in_table_head;
            break;
        case Element::Rule:
            walk.end_paragraph();
            break;
        case Element::Emphasis:
            ++walk.emphasis_depth;
            break;
        case Element::Strong:
            ++walk.strong_depth;
            break;
        default:
            break;
    }
}

// Mirrors enter: the paragraph is closed while the depth, list or style it belongs to is still in
// force, and only then is that state undone.
void leave(Walk& walk, const MarkdownEvent& event) {
    switch (event.element) {
        case Element::Heading:
            walk.end_paragraph(), walk.pending_style.reset();
            break;
        case Element::Paragraph:
        case Element::Item:
            walk.end_paragraph();
            break;
        case Element::Quote:
            walk.end_paragraph(), step_down(walk.quote_depth);
            break;
        case Element::CodeBlock:
            walk.end_paragraph(), walk.in_code_block = false;
            break;
        case Element::BulletList:
        case Element::NumberedList:
            walk.end_paragraph();
            if (!walk.lists.empty()) walk.lists.pop_back();
            break;
        case Element::TableHead:
            walk.in_table_head = false;
            break;
        case Element::Row:
            // md4c fills a short body row up with empty cells; the row keeps its own length.
            while (!walk.in_header_row && !walk.open_row.empty() && walk.open_row.back().empty())
                walk.open_row.pop_back();
            if (walk.open_table) {
                walk.open_table->rows.push_back(std::move(walk.open_row));
                if (walk.in_header_row) ++walk.open_table->header_rows;
            }
            walk.open_row.clear();
            walk.in_header_row = false;
            break;
        case Element::HeaderCell:
        case Element::Cell:
            // A cell takes the runs as they are, without end_paragraph, so an empty cell still
            // holds its column's place.
            walk.open_row.push_back(std::move(walk.open_runs));
            walk.open_runs.clear();
            break;
        case Element::Table:
            if (walk.open_table) walk.blocks.emplace_back(std::move(*walk.open_table));
            // Moving the table out leaves the optional set, so it is reset to mark that no table
            // is open.
            walk.open_table.reset();
            break;
        case Element::Emphasis:
            step_down(walk.emphasis_depth);
            break;
        case Element::Strong:
            step_down(walk.strong_depth);
            break;
        default:
            break;
    }
}

}  // namespace

std::string runs_text(const std::vector<DocRun>& runs) {
    std::string joined;
    for (const DocRun& run : runs) joined += run.text;
    return std::string(trim_unicode_space(joined));
}

std::vector<DocBlock> markdown_blocks(std::string_view markdown) {
    const MarkdownEvents parsed = parse_events(markdown);
    Walk walk;
    for (const MarkdownEvent& event : parsed.events) {
        switch (event.kind) {
            case Kind::Text:
                walk.gathered += parsed.view(event.text);
                break;
            case Kind::Code:
                walk.flush();
                walk.push_run(std::string(parsed.view(event.text)), true);
                break;
            case Kind::LineBreak:
                walk.flush();
                walk.push_run("\n", false);
                break;
            case Kind::Enter:
                // Flushed before the depths change: in "a **b**", "a " becomes a plain run before
                // Strong opens, and "b" a bold one before it closes.
                walk.flush();
                if (event.element == Element::Link)
                    walk.pending_link = std::string(parsed.view(event.text));
                else
                    enter(walk, event);
                break;
            case Kind::Leave:
                if (event.element == Element::Link)
                    walk.end_link();
                else
                    walk.flush(), leave(walk, event);
                break;
        }
    }
    // The leave event of an HTML block does not end a paragraph, so an answer that ends with one
    // still has its runs open here.
    walk.end_paragraph();
    return std::move(walk.blocks);
}

// Rows keep their differing lengths, and header_rows carries over unchanged because each row is
// copied in order.
std::vector<AnswerTable> answer_tables(std::string_view markdown) {
    std::vector<AnswerTable> tables;
    for (const DocBlock& block : markdown_blocks(markdown)) {
        const auto* table = std::get_if<DocTable>(&block);
        if (table == nullptr) continue;
        AnswerTable plain{{}, table->header_rows};
        for (const DocRow& row : table->rows) {
            std::vector<std::string> cells;
            for (const DocCell& cell : row) cells.push_back(runs_text(cell));
            plain.rows.push_back(std::move(cells));
        }
        tables.push_back(std::move(plain));
    }
    return tables;
}

bool has_answer_table(std::string_view markdown) {
    // The loop's range is a member of the returned object, which keeps the whole object alive
    // until the loop ends.
    for (const MarkdownEvent& event : parse_events(markdown, true).events)
        if (event.kind == Kind::Enter && event.element == Element::Table) return true;
    return false;
}

}  // namespace quov
