#include "answers/answer.h"

#include "answers/markdown_events.h"
#include "answers/markdown_text.h"
#include "base/url.h"

#include <fmt/format.h>
#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quov {
namespace {

using Kind = MarkdownKind;
using Element = MarkdownElement;
using Event = MarkdownEvent;

// ---- Links --------------------------------------------------------------------------------

constexpr std::string_view kNeutralTarget = "#";

bool is_href_safe(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("-_.!~*();/?:@=+$,%#[]").find(static_cast<char>(ch)) !=
               std::string_view::npos;
}

// Link targets are percent-encoded beyond the safe characters, so white space or a backslash
// can never be dropped or turned into "/" by the browser to make another address.
void append_href(std::string& out, std::string_view target) {
    for (char ch : target) {
        auto byte = static_cast<unsigned char>(ch);
        if (ch == '&')
            out += "&amp;";
        else if (ch == '\'')
            out += "&#x27;";
        else if (is_href_safe(byte))
            out += ch;
        else
            out += fmt::format("%{:02X}", byte);
    }
}

// The target a link keeps: a web page, or one of our own paths as it will be written,
// percent-encoded. Everything else (other schemes, protocol-relative "//host", the empty target)
// is replaced by a neutral one.
std::string_view trusted_target(std::string_view target) {
    const std::string_view trimmed = trim_unicode_space(target);
    std::string tested = ascii_lower(trimmed);
    if (tested.starts_with("http://") || tested.starts_with("https://")) return trimmed;
    std::string written;
    append_href(written, tested);
    return is_site_path(written) ? trimmed : kNeutralTarget;
}

// ---- Bare web addresses -------------------------------------------------------------------

bool is_address_character(char ch) {
    return ch >= 0x21 && ch <= 0x7E && ch != '"' && ch != '<' && ch != '>' && ch != '`';
}

std::size_t count_of(std::string_view text, char ch) {
    std::size_t n = 0;
    for (char c : text) n += c == ch;
    return n;
}

std::string_view trim_address_end(std::string_view address) {
    while (!address.empty()) {
        char last = address.back();
        bool drop = std::string_view("!'*,.:;?]}").find(last) != std::string_view::npos ||
                    (last == ')' && count_of(address, ')') > count_of(address, '('));
        if (!drop) break;
        address.remove_suffix(1);
    }
    return address;
}

// The earliest "http://" or "https://" at or after `from`, with the length of its prefix.
std::size_t find_scheme(std::string_view text, std::size_t from, std::size_t& prefix_length) {
    for (std::size_t at = text.find("http", from); at != std::string_view::npos;
         at = text.find("http", at + 1)) {
        std::string_view rest = text.substr(at);
        if (rest.starts_with("http://")) return prefix_length = 7, at;
        if (rest.starts_with("https://")) return prefix_length = 8, at;
    }
    return std::string_view::npos;
}

void append_escaped(std::string& out, std::string_view text);

// Text with each bare web address in it made a link to itself.
void write_linked_text(std::string& out, std::string_view text) {
    std::size_t done = 0;  // everything before this is already out
    std::size_t from = 0;
    std::size_t prefix_length = 0;
    for (std::size_t at; (at = find_scheme(text, from, prefix_length)) != std::string_view::npos;) {
        std::size_t end = at;
        while (end < text.size() && is_address_character(text[end])) ++end;
        std::string_view address = trim_address_end(text.substr(at, end - at));
        if (address.size() <= prefix_length) {
            from = at + prefix_length;
            continue;
        }
        append_escaped(out, text.substr(done, at - done));
        out += "<a href=\"";
        append_href(out, address);
        out += "\">";
        append_escaped(out, address);
        out += "</a>";
        done = from = at + address.size();
    }
    append_escaped(out, text.substr(done));
}

// ---- HTML ---------------------------------------------------------------------------------

void append_escaped(std::string& out, std::string_view text) {
    std::size_t done = 0;  // everything before this is already out
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string_view replacement;
        switch (text[at]) {
            case '&':
                replacement = "&amp;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '"':
                replacement = "&quot;";
                break;
            default:
                continue;
        }
        out.append(text, done, at - done);
        out += replacement;
        done = at + 1;
    }
    out.append(text, done);
}

// A new line unless the output already ends a line, as the reference writer does before blocks.
void new_line(std::string& out) {
    if (!out.empty() && out.back() != '\n') out += '\n';
}

std::string_view alignment_attribute(unsigned align) {
    switch (align) {
        case MD_ALIGN_LEFT:
            return " align=\"left\"";
        case MD_ALIGN_CENTER:
            return " align=\"center\"";
        case MD_ALIGN_RIGHT:
            return " align=\"right\"";
        default:
            return "";
    }
}

void write_enter(std::string& out, const Event& event, const MarkdownEvents& collector) {
    switch (event.element) {
        case Element::Quote:
            new_line(out), out += "<blockquote>\n";
            break;
        case Element::BulletList:
            new_line(out), out += "<ul>\n";
            break;
        case Element::NumberedList:
            new_line(out);
            if (event.number == 1)
                out += "<ol>\n";
            else
                fmt::format_to(std::back_inserter(out), "<ol start=\"{}\">\n", event.number);
            break;
        case Element::Item:
            new_line(out), out += "<li>";
            break;
        case Element::Rule:
            new_line(out), out += "<hr />\n";
            break;
        case Element::Heading:
            new_line(out);
            fmt::format_to(std::back_inserter(out), "<h{}>", event.number);
            break;
        case Element::CodeBlock:
            new_line(out);
            out += "<pre><code";
            if (event.text.size > 0) {
                out += " class=\"language-";
                append_escaped(out, collector.view(event.text));
                out += '"';
            }
            out += '>';
            break;
        case Element::HtmlBlock:
            new_line(out);
            break;
        case Element::Paragraph:
            new_line(out), out += "<p>";
            break;
        case Element::Table:
            new_line(out), out += "<table>\n";
            break;
        case Element::TableHead:
            out += "<thead>\n";
            break;
        case Element::TableBody:
            out += "<tbody>\n";
            break;
        case Element::Row:
            out += "<tr>\n";
            break;
        case Element::HeaderCell:
            out += "<th";
            out += alignment_attribute(event.number);
            out += '>';
            break;
        case Element::Cell:
            out += "<td";
            out += alignment_attribute(event.number);
            out += '>';
            break;
        case Element::Emphasis:
            out += "<em>";
            break;
        case Element::Strong:
            out += "<strong>";
            break;
        case Element::Strikethrough:
            out += "<del>";
            break;
        case Element::Image:
            break;
        case Element::Link:
            out += "<a href=\"";
            append_href(out, trusted_target(collector.view(event.text)));
            out += '"';
            if (event.title.size > 0) {
                out += " title=\"";
                append_escaped(out, collector.view(event.title));
                out += '"';
            }
            out += '>';
            break;
        case Element::Other:
            break;
    }
}

void write_leave(std::string& out, const Event& event) {
    switch (event.element) {
        case Element::Quote:
            new_line(out), out += "</blockquote>\n";
            break;
        case Element::BulletList:
            new_line(out), out += "</ul>\n";
            break;
        case Element::NumberedList:
            new_line(out), out += "</ol>\n";
            break;
        case Element::Item:
            out += "</li>\n";
            break;
        case Element::Heading:
            fmt::format_to(std::back_inserter(out), "</h{}>\n", event.number);
            break;
        case Element::CodeBlock:
            out += "</code></pre>\n";
            break;
        case Element::HtmlBlock:
            new_line(out);
            break;
        case Element::Paragraph:
            out += "</p>\n";
            break;
        case Element::Table:
            out += "</table>\n";
            break;
        case Element::TableHead:
            out += "</thead>\n";
            break;
        case Element::TableBody:
            out += "</tbody>\n";
            break;
        case Element::Row:
            out += "</tr>\n";
            break;
        case Element::HeaderCell:
            out += "</th>\n";
            break;
        case Element::Cell:
            out += "</td>\n";
            break;
        case Element::Emphasis:
            out += "</em>";
            break;
        case Element::Strong:
            out += "</strong>";
            break;
        case Element::Strikethrough:
            out += "</del>";
            break;
        case Element::Link:
            out += "</a>";
            break;
        case Element::Rule:
        case Element::Image:
        case Element::Other:
            break;
    }
}

std::string write_html(const MarkdownEvents& collector, std::size_t size_hint) {
    std::string out;
    out.reserve(size_hint + size_hint / 4);
    std::vector<unsigned> headings;  // md4c's leave event of a heading carries no level
    // Bare addresses become links outside code blocks and links.
    unsigned code_depth = 0;
    unsigned link_depth = 0;
    auto step = [](unsigned& depth, bool up) {
        depth = up ? depth + 1 : (depth > 0 ? depth - 1 : 0);
    };
    const std::deque<Event>& events = collector.events;
    for (std::size_t at = 0; at < events.size(); ++at) {
        const Event& event = events[at];
        if (event.element == Element::CodeBlock) step(code_depth, event.kind == Kind::Enter);
        if (event.element == Element::Link) step(link_depth, event.kind == Kind::Enter);
        switch (event.kind) {
            case Kind::Enter:
                if (event.element == Element::Heading) headings.push_back(event.number);
                write_enter(out, event, collector);
                break;
            case Kind::Leave:
                if (event.element == Element::Heading && !headings.empty()) {
                    Event closing = event;
                    closing.number = headings.back();
                    headings.pop_back();
                    write_leave(out, closing);
                } else {
                    write_leave(out, event);
                }
                break;
            case Kind::Text: {
                std::string_view text = collector.view(event.text);
                // An image leaves only its description, which reads on with the text around it.
                std::string joined;
                while (at + 1 < events.size() && (events[at + 1].element == Element::Image ||
                                                  events[at + 1].kind == Kind::Text)) {
                    if (events[++at].kind != Kind::Text) continue;
                    if (joined.empty()) joined = text;
                    joined += collector.view(events[at].text);
                    text = joined;
                }
                if (code_depth == 0 && link_depth == 0)
                    write_linked_text(out, text);
                else
                    append_escaped(out, text);
                break;
            }
            case Kind::Code:
                out += "<code>";
                append_escaped(out, collector.view(event.text));
                out += "</code>";
                break;
            case Kind::LineBreak:
                out += "<br />\n";
                break;
        }
    }
    return out;
}

// ---- Citations ----------------------------------------------------------------------------

constexpr std::size_t kMaxCitationBytes = 60;

// Splits at ",", "，", ";" and "；".
std::vector<std::string_view> citation_pieces(std::string_view inside) {
    static constexpr std::string_view kSeparators[] = {",", "\xEF\xBC\x8C", ";", "\xEF\xBC\x9B"};
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < inside.size();) {
        std::size_t matched = 0;
        for (std::string_view separator : kSeparators)
            if (inside.substr(at).starts_with(separator)) matched = separator.size();
        if (matched == 0) {
            ++at;
            continue;
        }
        pieces.push_back(inside.substr(start, at - start));
        at += matched;
        start = at;
    }
    pieces.push_back(inside.substr(start));
    return pieces;
}

// "L" then an optional "+" and decimal digits, naming a source between 1 and `source_count`.
std::size_t citation_number(std::string_view piece, std::size_t source_count) {
    piece = trim_unicode_space(piece);
    if (!piece.starts_with('L')) return 0;
    piece.remove_prefix(1);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::size_t value = 0;
    for (char ch : piece) {
        if (ch < '0' || ch > '9') return 0;
        value = value * 10 + static_cast<std::size_t>(ch - '0');
        if (value > source_count) return 0;
    }
    return value;
}

// The buttons for "[...]" whose inside starts at `inside`, or nothing when any piece is invalid.
std::string citation_buttons(std::string_view inside, std::size_t source_count) {
    std::string buttons;
    for (std::string_view piece : citation_pieces(inside)) {
        std::size_t n = citation_number(piece, source_count);
        if (n == 0) return {};
        buttons += fmt::format(
            "<button type=\"button\" class=\"cite\" data-ref=\"{}\">[L{}]</button>", n, n);
    }
    return buttons;
}

// One left-to-right scan. Tags are copied whole: a "[L1]" inside an attribute (a link title, a
// code block's language) must stay as written, or the button would cut the tag short.
std::string add_citation_buttons(std::string_view html, std::size_t source_count) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    std::size_t at = 0;
    while (at < html.size()) {
        std::size_t next = at;
        while (next < html.size() && html[next] != '<' && html[next] != '[') ++next;
        out.append(html, at, next - at);
        at = next;
        if (at == html.size()) break;
        if (html[at] == '<') {
            std::size_t close = html.find('>', at);
            std::size_t end = close == std::string_view::npos ? html.size() : close + 1;
            out += html.substr(at, end - at);
            at = end;
            continue;
        }
        if (html.substr(at).starts_with("[L")) {
            // Only a close within the longest citation counts, so no further is searched.
            const std::size_t close = html.substr(0, at + 2 + kMaxCitationBytes).find(']', at + 2);
            if (close != std::string_view::npos) {
                std::string buttons =
                    citation_buttons(html.substr(at + 1, close - (at + 1)), source_count);
                if (!buttons.empty()) {
                    out += buttons;
                    at = close + 1;
                    continue;
                }
            }
            out += "[L";
            at += 2;
            continue;
        }
        out += html[at++];
    }
    return out;
}

// The answer's HTML from a piece of it that follows `nesting_work_before` of its nesting work.
std::string render_piece(std::string_view markdown, std::size_t source_count,
                         std::size_t nesting_work_before) {
    if (markdown.empty()) return {};
    std::string html =
        write_html(parse_events(markdown, false, nesting_work_before), markdown.size());
    return add_citation_buttons(html, source_count);
}

}  // namespace

std::string render_answer(std::string_view markdown, std::size_t source_count) {
    return render_piece(markdown, source_count, 0);
}

namespace {

// Whether the text holds what can reach across blocks: a link reference definition ("[x]: …",
// which links written before it use) or a line starting with "<" (a raw HTML block, some of which
// run over blank lines). Either keeps a growing answer from settling.
bool reaches_across_blocks(std::string_view text) {
    if (text.find("]:") != std::string_view::npos) return true;
    for (std::size_t line = 0; line < text.size();) {
        std::size_t first = text.find_first_not_of(' ', line);
        if (first != std::string_view::npos && first - line <= 3 && text[first] == '<') return true;
        std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    return false;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A code fence line: "```" or "~~~" (three or more) after at most three blanks. No mark: none.
struct Fence {
    char mark = 0;
    std::size_t length = 0;
};

Fence fence_of(std::string_view line) {
    std::size_t at = line.find_first_not_of(' ');
    if (at == std::string_view::npos || at > 3 || (line[at] != '`' && line[at] != '~')) return {};
    std::size_t run = line.find_first_not_of(line[at], at);
    std::size_t length = (run == std::string_view::npos ? line.size() : run) - at;
    if (length < 3) return {};
    return {line[at], length};
}

bool closes(const Fence& open, const Fence& line_fence, std::string_view line) {
    return line_fence.mark == open.mark && line_fence.length >= open.length &&
           line.find_first_not_of(std::string{open.mark, ' '}) == std::string_view::npos;
}

// The last place where the text can be cut so that what follows cannot change what comes before:
// the start of a line that begins with an ASCII letter, after an empty line, outside any code
// fence (a fence opened at the line start is always at the top). 0 when there is none.
std::size_t last_settled_cut(std::string_view text) {
    std::size_t cut = 0;
    Fence open;
    bool after_empty = false;
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) break;  // an unfinished line may still change
        std::string_view content = text.substr(line, end - line);
        const Fence fence = fence_of(content);
        if (open.mark != 0) {
            if (closes(open, fence, content)) open = {};
        } else if (fence.mark != 0 && content.front() == ' ') {
            // An indented fence may open inside a list item rather than at the top: from here
            // on, which lines it holds is not known without parsing.
            return cut;
        } else if (fence.mark != 0) {
            open = fence;
        } else if (after_empty && line > 0 && is_ascii_letter(text[line])) {
            cut = line;
        }
        after_empty = open.mark == 0 && content.empty();
        line = end + 1;
    }
    return cut;
}

}  // namespace

std::string GrowingAnswer::render(std::string_view markdown) {
    std::string_view rest = markdown;
    std::string html;
    if (!settled_markdown_.empty() && markdown.starts_with(settled_markdown_)) {
        rest.remove_prefix(settled_markdown_.size());
        html = settled_html_;
    } else {
        settled_markdown_.clear();
        settled_html_.clear();
        settled_nesting_work_ = 0;
    }
    if (reaches_across_blocks(rest)) {
        settled_markdown_.clear();
        settled_html_.clear();
        settled_nesting_work_ = 0;
        return render_answer(markdown, 0);
    }
    const std::size_t cut = last_settled_cut(rest);
    if (cut > 0) {
        const std::string_view piece = rest.substr(0, cut);
        std::string settled = render_piece(piece, 0, settled_nesting_work_);
        settled_markdown_.append(piece);
        settled_html_ += settled;
        // The rest starts with a line that starts with a letter, so the pieces' work sums to the
        // whole's.
        settled_nesting_work_ += markdown_nesting_work(piece);
        html += settled;
        rest.remove_prefix(cut);
    }
    return html + render_piece(rest, 0, settled_nesting_work_);
}

}  // namespace quov
