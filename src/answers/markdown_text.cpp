#include "answers/markdown_text.h"

#include "base/html_entities.h"
#include "base/unicode_text.h"

#include <algorithm>
#include <cstdint>

namespace quov {
namespace {

// Decodes the code point starting at `pos`; `length` gets its byte count. Malformed bytes decode
// as U+FFFD of length 1, which is never white space, so trimming stops there.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    auto byte = static_cast<unsigned char>(text[pos]);
    length = 1;
    if (byte < 0x80) return byte;
    std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    if (extra == 0 || pos + extra >= text.size()) return kReplacementCharacter;
    char32_t c = byte & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return kReplacementCharacter;
        c = (c << 6) | (next & 0x3F);
    }
    length = extra + 1;
    return c;
}

// The start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

constexpr std::size_t kDelimiterDashes = 3;

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

bool is_blank_or_line_end(char ch) {
    return is_blank(ch) || ch == '\r' || ch == '\n';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank_or_line_end(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank_or_line_end(text.back())) text.remove_suffix(1);
    return text;
}

// Where a line's content starts: past up to three blanks and any block-quote markers.
std::size_t content_start(std::string_view line) {
    std::size_t pos = 0;
    while (true) {
        std::size_t blanks = 0;
        while (pos + blanks < line.size() && line[pos + blanks] == ' ' && blanks < 4) ++blanks;
        if (blanks > 3) return std::string_view::npos;  // indented code, or deeper than we look
        pos += blanks;
        if (pos < line.size() && line[pos] == '>') {
            ++pos;
            continue;
        }
        return pos;
    }
}

// A table's delimiter row: cells of dashes with an optional colon at either end, between pipes.
bool is_delimiter_row(std::string_view content) {
    content = trim_blanks(content);
    if (content.find('|') == std::string_view::npos) return false;
    if (content.starts_with('|')) content.remove_prefix(1);
    if (content.ends_with('|')) content.remove_suffix(1);
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('|', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view cell = trim_blanks(content.substr(start, end - start));
        if (cell.starts_with(':')) cell.remove_prefix(1);
        if (cell.ends_with(':')) cell.remove_suffix(1);
        if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

// The fence a line opens or closes ("```" or "~~~", or longer), empty for none.
std::string_view fence_of(std::string_view content) {
    if (content.empty() || (content[0] != '`' && content[0] != '~')) return {};
    const std::size_t length = std::min(content.find_first_not_of(content[0]), content.size());
    return length >= 3 ? content.substr(0, length) : std::string_view{};
}

void append_widened(std::string& out, std::string_view row) {
    for (std::size_t pos = 0; pos < row.size();) {
        if (row[pos] != '-') {
            out += row[pos++];
            continue;
        }
        const std::size_t end = std::min(row.find_first_not_of('-', pos), row.size());
        out.append(std::max(end - pos, kDelimiterDashes), '-');
        pos = end;
    }
}

// Just past the container marker that starts at `at`, or npos when none does: ">"; "-", "+"
// or "*" before a blank or the line's end; one to nine digits and "." or ")" before one.
std::size_t marker_end(std::string_view line, std::size_t at) {
    std::size_t end = at;
    const char first = line[at];
    if (first == '>') return at + 1;
    if (first == '-' || first == '+' || first == '*') {
        ++end;
    } else {
        while (end < line.size() && end - at < 9 && line[end] >= '0' && line[end] <= '9') ++end;
        if (end == at || end == line.size() || (line[end] != '.' && line[end] != ')'))
            return std::string_view::npos;
        ++end;
    }
    if (end < line.size() && !is_blank_or_line_end(line[end])) return std::string_view::npos;
    return end;
}

// Whether the rest of a line from a "-" or "*" is three or more of that character and blanks
// only: a thematic break there, which md4c reads before any list item.
bool is_rule_rest(std::string_view rest) {
    const char mark = rest.front();
    if (mark != '-' && mark != '*') return false;
    return std::count(rest.begin(), rest.end(), mark) >= 3 &&
           std::all_of(rest.begin(), rest.end(),
                       [mark](char ch) { return ch == mark || is_blank_or_line_end(ch); });
}

// A line's container markers as the caps read them.
struct LineNesting {
    std::size_t first = std::string_view::npos;     // where the first marker starts
    std::size_t past_cap = std::string_view::npos;  // where the first marker past the cap starts
    std::size_t first_work = 0;                     // the first marker's part of `work`
    std::size_t work = 0;
};

// A line's nesting is counted over its start: one for each container marker, and one for every
// two columns of blanks beyond the one a marker takes after it, as a list item is continued by
// indentation at least two columns deeper than its parent. The count falls short of the
// containers md4c keeps open on the line by at most half, so no line is read much deeper than
// the cap, however the nesting was built up over the lines before it. A line that is a thematic
// break nests nothing.
LineNesting line_nesting(std::string_view line) {
    LineNesting nesting;
    std::size_t at = 0;
    std::size_t markers = 0;
    std::size_t blank_columns = 0;
    std::size_t column = 0;
    for (bool after_marker = false;; after_marker = true) {
        std::size_t blanks = 0;
        for (; at < line.size() && is_blank(line[at]); ++at) {
            const std::size_t width = line[at] == '\t' ? 4 - column % 4 : 1;
            column += width;
            blanks += width;
        }
        if (after_marker && blanks > 0) --blanks;
        blank_columns += blanks;
        if (at == line.size()) break;
        const std::size_t end = marker_end(line, at);
        if (end == std::string_view::npos) break;
        if (markers == 0) {
            if (is_rule_rest(line.substr(at))) return {};
            nesting.first = at;
        }
        const std::size_t depth = markers + blank_columns / 2;
        if (depth >= kDeepestMarkdownNesting) {
            if (!is_rule_rest(line.substr(at))) nesting.past_cap = at;
            break;
        }
        if (markers == 0) nesting.first_work = depth + 1;
        nesting.work += depth + 1;
        ++markers;
        column += end - at;
        at = end;
    }
    return nesting;
}

void append_escaped_at(std::string& out, std::string_view line, std::size_t at) {
    out.append(line, 0, at);
    out += '\\';
    out.append(line, at);
}

// What a line's first marker is to the block rules: ">", the bullet, or an ordered item's
// delimiter ("." or ")"), so that a change of bullet, delimiter or kind shows.
char marker_kind(std::string_view line, std::size_t first) {
    const char ch = line[first];
    if (ch < '0' || ch > '9') return ch;
    return line[line.find_first_not_of("0123456789", first)];
}

bool is_blank_line(std::string_view line) {
    return std::all_of(line.begin(), line.end(), is_blank_or_line_end);
}

// Whether a line's first marker opens a block of its own rather than going on with the one the
// lines before it left open, read from the last line that was not blank: a quote goes on from a
// quote just above it, a list from a list of the same bullet or delimiter above it, with or
// without a blank line between (a loose list). It approximates md4c's containers by the first
// marker alone: a list's item after a nested one ("- a", "  1. b", "- c") and a quote after a
// lazy line count as new, and a sublist by indentation as going on.
class BlockStarts {
public:
    bool opens_block(std::string_view line, const LineNesting& nesting) const {
        const char kind = marker_kind(line, nesting.first);
        if (kind != last_kind_) return true;
        return kind == '>' && blank_since_;
    }

    void read(std::string_view line, const LineNesting& nesting) {
        if (is_blank_line(line)) {
            blank_since_ = true;
            return;
        }
        last_kind_ = nesting.work > 0 ? marker_kind(line, nesting.first) : 0;
        blank_since_ = false;
    }

private:
    char last_kind_ = 0;  // of the last line that was not blank; 0 for a line without markers
    bool blank_since_ = false;
};

// Each line of the text with its nesting work, the first marker's weighed by
// kNewMarkdownBlockWeight where it opens a block of its own.
template <typename EachLine>
void for_each_line(std::string_view text, EachLine each_line) {
    BlockStarts blocks;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        LineNesting nesting = line_nesting(line);
        if (nesting.work > 0 && blocks.opens_block(line, nesting))
            nesting.work += nesting.first_work * (kNewMarkdownBlockWeight - 1);
        blocks.read(line, nesting);
        each_line(line, nesting);
        start = end;
    }
}

}  // namespace

std::string cap_markdown_nesting(std::string_view markdown, std::size_t work_before) {
    std::string out;
    out.reserve(markdown.size() + 16);
    std::size_t work = work_before;
    for_each_line(markdown, [&](std::string_view line, const LineNesting& nesting) {
        work += nesting.work;
        if (nesting.work > 0 && work > kMarkdownNestingBudget)
            append_escaped_at(out, line, nesting.first);
        else if (nesting.past_cap != std::string_view::npos)
            append_escaped_at(out, line, nesting.past_cap);
        else
            out += line;
    });
    return out;
}

std::size_t markdown_nesting_work(std::string_view markdown) {
    std::size_t work = 0;
    for_each_line(widen_table_delimiters(markdown),
                  [&work](std::string_view, const LineNesting& nesting) { work += nesting.work; });
    return work;
}

std::string widen_table_delimiters(std::string_view markdown) {
    std::string out;
    out.reserve(markdown.size());
    std::string_view fence;  // the open code fence, if any
    bool previous_has_text = false;
    std::size_t start = 0;
    while (start < markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        end = end == std::string_view::npos ? markdown.size() : end + 1;
        const std::string_view line = markdown.substr(start, end - start);
        start = end;
        const std::size_t at = content_start(line);
        const std::string_view content =
            at == std::string_view::npos ? std::string_view{} : line.substr(at);
        const std::string_view line_fence = fence_of(content);
        if (!fence.empty()) {
            if (line_fence.size() >= fence.size() && line_fence[0] == fence[0] &&
                trim_blanks(content.substr(line_fence.size())).empty())
                fence = {};
            out += line;
            previous_has_text = false;
            continue;
        }
        if (!line_fence.empty()) {
            fence = line_fence;
            out += line;
            previous_has_text = false;
            continue;
        }
        if (previous_has_text && is_delimiter_row(content)) {
            out += line.substr(0, at);
            append_widened(out, content);
        } else {
            out += line;
        }
        previous_has_text = at == std::string_view::npos || !trim_blanks(content).empty();
    }
    return out;
}

std::string markdown_parser_text(std::string_view markdown, std::size_t work_before) {
    std::string text = cap_markdown_nesting(widen_table_delimiters(markdown), work_before);
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    if (attribute.text == nullptr || attribute.substr_offsets == nullptr) return out;
    out.reserve(attribute.size);
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        std::string_view piece(attribute.text + attribute.substr_offsets[i],
                               attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        switch (attribute.substr_types[i]) {
            case MD_TEXT_ENTITY:
                out += decode_html_entity(piece);
                break;
            case MD_TEXT_NULLCHAR:
                out += kReplacementUtf8;
                break;
            default:
                out += piece;
                break;
        }
    }
    return out;
}

// Reads with the lenient decode_at rather than trim_white's strict decoding, so an overlong form
// of a space trims here as it always has in answers.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && is_white_space(decode_at(text, 0, length))) text.remove_prefix(length);
    while (!text.empty()) {
        std::size_t start = previous_start(text, text.size());
        if (!is_white_space(decode_at(text, start, length)) || start + length != text.size()) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace quov
