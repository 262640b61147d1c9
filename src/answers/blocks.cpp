#include "answers/blocks.h"

#include "answers/markdown_text.h"
#include "base/unicode_text.h"

#include <fmt/format.h>
#include <md4c.h>

namespace quov {
namespace {

struct ListEntry {
    bool numbered = false;
    unsigned next_number = 0;
};

void step_down(unsigned& depth) {
    if (depth > 0) --depth;
}

bool is_blank(std::string_view text) {
    return trim_unicode_space(text).empty();
}

// The walk's state. Text arrives from md4c in pieces (split at references and the like); it is
// gathered and added as one run when anything else happens.
struct Walk {
    std::vector<DocBlock> blocks;
    std::vector<DocRun> open_runs;
    std::optional<std::string> pending_marker;
    std::optional<std::string> pending_style;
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
    bool in_code_span = false;

    void push_run(std::string text, bool code) {
        if (text.empty()) return;
        open_runs.push_back(DocRun{std::move(text), strong_depth > 0 || in_header_row,
                                   emphasis_depth > 0, code || in_code_block});
    }

    void end_paragraph() {
        flush();
        bool has_text = false;
        for (const DocRun& run : open_runs) has_text = has_text || !is_blank(run.text);
        if (has_text) {
            DocParagraph paragraph{std::move(open_runs), std::move(pending_marker), pending_style,
                                   static_cast<std::uint32_t>(quote_depth + lists.size())};
            pending_marker.reset();
            blocks.emplace_back(std::move(paragraph));
        }
        open_runs.clear();
    }

    // Code block text becomes one paragraph per line; other text one plain run.
    void flush() {
        if (gathered.empty()) return;
        std::string text = std::move(gathered);
        gathered.clear();
        if (in_code_span) {
            push_run(std::move(text), true);
        } else if (in_code_block) {
            std::size_t start = 0;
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
        std::string shown = runs_text(open_runs);
        if (shown.size() < target.size() || !shown.ends_with(target))
            push_run(fmt::format(" ({})", target), false);
    }
};

int on_enter_block(MD_BLOCKTYPE type, void* detail, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    walk.flush();
    switch (type) {
        case MD_BLOCK_H: {
            walk.end_paragraph();
            unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
            walk.pending_style = level == 1 ? "Heading1" : level == 2 ? "Heading2" : "Heading3";
            break;
        }
        case MD_BLOCK_QUOTE:
            walk.end_paragraph(), ++walk.quote_depth;
            break;
        case MD_BLOCK_CODE:
            walk.end_paragraph(), walk.in_code_block = true;
            break;
        case MD_BLOCK_UL:
            walk.end_paragraph(), walk.lists.push_back({false, 0});
            break;
        case MD_BLOCK_OL:
            walk.end_paragraph();
            walk.lists.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start});
            break;
        case MD_BLOCK_LI:
            walk.end_paragraph();
            if (!walk.lists.empty() && walk.lists.back().numbered)
                walk.pending_marker = fmt::format("{}.", walk.lists.back().next_number++);
            else
                walk.pending_marker = std::string(kBulletMarker);
            break;
        case MD_BLOCK_TABLE:
            walk.end_paragraph(), walk.open_table = DocTable{};
            break;
        case MD_BLOCK_THEAD:
            walk.in_table_head = true;
            break;
        case MD_BLOCK_TR:
            walk.in_header_row = walk.in_table_head;
            break;
        case MD_BLOCK_HR:
            walk.end_paragraph();
            break;
        default:
            break;
    }
    return 0;
}

int on_leave_block(MD_BLOCKTYPE type, void*, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    walk.flush();
    switch (type) {
        case MD_BLOCK_H:
            walk.end_paragraph(), walk.pending_style.reset();
            break;
        case MD_BLOCK_P:
        case MD_BLOCK_LI:
            walk.end_paragraph();
            break;
        case MD_BLOCK_QUOTE:
            walk.end_paragraph(), step_down(walk.quote_depth);
            break;
        case MD_BLOCK_CODE:
            walk.end_paragraph(), walk.in_code_block = false;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            walk.end_paragraph();
            if (!walk.lists.empty()) walk.lists.pop_back();
            break;
        case MD_BLOCK_THEAD:
            walk.in_table_head = false;
            break;
        case MD_BLOCK_TR:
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
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            walk.open_row.push_back(std::move(walk.open_runs));
            walk.open_runs.clear();
            break;
        case MD_BLOCK_TABLE:
            if (walk.open_table) walk.blocks.emplace_back(std::move(*walk.open_table));
            walk.open_table.reset();
            break;
        default:
            break;
    }
    return 0;
}

int on_enter_span(MD_SPANTYPE type, void* detail, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    walk.flush();
    switch (type) {
        case MD_SPAN_EM:
            ++walk.emphasis_depth;
            break;
        case MD_SPAN_STRONG:
            ++walk.strong_depth;
            break;
        case MD_SPAN_A:
            walk.pending_link = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
            break;
        case MD_SPAN_CODE:
            walk.in_code_span = true;
            break;
        default:
            break;
    }
    return 0;
}

int on_leave_span(MD_SPANTYPE type, void*, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    if (type == MD_SPAN_A) {
        walk.end_link();
        return 0;
    }
    walk.flush();
    switch (type) {
        case MD_SPAN_EM:
            step_down(walk.emphasis_depth);
            break;
        case MD_SPAN_STRONG:
            step_down(walk.strong_depth);
            break;
        case MD_SPAN_CODE:
            walk.in_code_span = false;
            break;
        default:
            break;
    }
    return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    std::string_view piece(text, size);
    switch (type) {
        case MD_TEXT_NULLCHAR:
            walk.gathered += kReplacementUtf8;
            break;
        case MD_TEXT_ENTITY:
            walk.gathered += decode_html_entity(piece);
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            if (walk.in_code_span) {
                walk.gathered += ' ';
            } else {
                walk.flush();
                walk.push_run("\n", false);
            }
            break;
        default:
            walk.gathered += piece;
            break;  // normal, code and raw HTML alike
    }
    return 0;
}

}  // namespace

std::string runs_text(const std::vector<DocRun>& runs) {
    std::string joined;
    for (const DocRun& run : runs) joined += run.text;
    return std::string(trim_unicode_space(joined));
}

std::vector<DocBlock> markdown_blocks(std::string_view markdown) {
    Walk walk;
    MD_PARSER parser{};
    parser.flags = kMarkdownFlags;
    parser.enter_block = on_enter_block;
    parser.leave_block = on_leave_block;
    parser.enter_span = on_enter_span;
    parser.leave_span = on_leave_span;
    parser.text = on_text;
    std::string text = markdown_parser_text(markdown);
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &walk);
    walk.end_paragraph();
    return std::move(walk.blocks);
}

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
    MD_PARSER parser{};
    parser.flags = kMarkdownFlags;
    // A callback's non-zero answer ends the parse.
    parser.enter_block = [](MD_BLOCKTYPE type, void*, void* found) {
        if (type != MD_BLOCK_TABLE) return 0;
        *static_cast<bool*>(found) = true;
        return 1;
    };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
    bool found = false;
    std::string text = markdown_parser_text(markdown);
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &found);
    return found;
}

}  // namespace quov
