/*
 * A pull parser: each xml_next call moves r.pos through r.doc and fills one event, until it
 * answers false. That means the end of the document when r.error is empty, and a failure
 * otherwise. The reader keeps the open element names in r.open to match end tags, and the bounds
 * of the current text run, which is handed out in pieces cut at references. Names, texts and
 * attribute values are slices of the document as written; xml_attr and push_xml_char resolve
 * references only when a caller asks.
 */
#include "readers/xml_events.h"

#include "base/unicode_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace quov {

namespace {

// Counts the characters between '&' and ';'. A longer name fails the document in text, but in an
// attribute the '&' is kept as a plain character.
constexpr std::size_t kMaxReferenceLength = 64;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_name(char c) {
    return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' ||
           c == '&';
}

bool fail(XmlReader& r, std::string_view what) {
    const std::size_t at = std::min(r.pos, r.doc.size());
    const auto line =
        1 + std::count(r.doc.begin(), r.doc.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    r.error = fmt::format("{} at line {}", what, line);
    r.pos = r.doc.size();
    return false;
}

void skip_space(XmlReader& r) {
    while (r.pos < r.doc.size() && is_space(r.doc[r.pos])) ++r.pos;
}

// Empty when the first character already ends a name; read_start_tag and read_attributes turn that
// into a failure.
std::string_view read_name(XmlReader& r) {
    const std::size_t start = r.pos;
    while (r.pos < r.doc.size() && !ends_name(r.doc[r.pos])) ++r.pos;
    return r.doc.substr(start, r.pos - start);
}

// Skips to just past `terminator`; false when the document ends first.
bool skip_past(XmlReader& r, std::string_view terminator) {
    const std::size_t at = r.doc.find(terminator, r.pos);
    if (at == std::string_view::npos) return false;
    r.pos = at + terminator.size();
    return true;
}

// A document type declaration may hold an internal subset in brackets with quoted strings.
bool skip_declaration(XmlReader& r) {
    // In <!DOCTYPE a [<!ENTITY b "x>y">]> the first '>' is quoted, the second falls inside the
    // bracket, and the third ends the declaration. Declared entities are not recorded, so &b; in
    // text later arrives as a plain Reference event.
    int brackets = 0;
    char quote = 0;
    for (; r.pos < r.doc.size(); ++r.pos) {
        const char c = r.doc[r.pos];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            ++r.pos;
            return true;
        }
    }
    return false;
}

bool valid_reference_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxReferenceLength) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return ends_name(c) || c == ';'; });
}

// On success the position rests on '>' or '/', inside the document, which read_start_tag relies on
// when it looks at that character. Clearing the list also ends the life of the attributes the
// previous start tag handed out.
bool read_attributes(XmlReader& r) {
    r.attributes.clear();
    while (true) {
        const std::size_t before = r.pos;
        skip_space(r);
        if (r.pos >= r.doc.size()) return fail(r, "unclosed tag");
        const char c = r.doc[r.pos];
        if (c == '>' || c == '/') return true;
        // The position has not moved past any blank, so in a="1"b="2" the b directly after the
        // quote is refused.
        if (r.pos == before) return fail(r, "no blank before an attribute");
        const std::string_view name = read_name(r);
        if (name.empty()) return fail(r, "bad attribute");
        skip_space(r);
        if (r.pos >= r.doc.size() || r.doc[r.pos] != '=')
            return fail(r, "attribute without a value");
        ++r.pos;
        skip_space(r);
        if (r.pos >= r.doc.size() || (r.doc[r.pos] != '"' && r.doc[r.pos] != '\'')) {
            return fail(r, "attribute value without quotes");
        }
        const char quote = r.doc[r.pos++];
        // Only the quote that opened the value closes it, so "it's" is one value.
        const std::size_t end = r.doc.find(quote, r.pos);
        if (end == std::string_view::npos) return fail(r, "unclosed attribute value");
        const std::string_view value = r.doc.substr(r.pos, end - r.pos);
        if (value.find('<') != std::string_view::npos) return fail(r, "'<' in an attribute value");
        r.attributes.push_back(XmlAttribute{name, value});
        r.pos = end + 1;
    }
}

bool read_end_tag(XmlReader& r, XmlEvent& event) {
    r.pos += 2;
    const std::string_view name = read_name(r);
    skip_space(r);
    if (r.pos >= r.doc.size() || r.doc[r.pos] != '>') return fail(r, "unclosed end tag");
    ++r.pos;
    // The name is compared with its prefix, and only with the innermost open element: <a><b></a>
    // fails because b is still open.
    if (r.open.empty() || r.open.back() != name) return fail(r, "mismatched end tag");
    r.open.pop_back();
    event = XmlEvent{XmlEventKind::End, name, {}, nullptr};
    return true;
}

bool read_start_tag(XmlReader& r, XmlEvent& event) {
    ++r.pos;
    const std::string_view name = read_name(r);
    if (name.empty()) return fail(r, "bad tag");
    if (!read_attributes(r)) return false;
    bool empty = false;
    if (r.doc[r.pos] == '/') {
        ++r.pos;
        if (r.pos >= r.doc.size() || r.doc[r.pos] != '>') return fail(r, "bad self-closing tag");
        empty = true;
    }
    ++r.pos;
    // Has to come before seen_root is set, or the document element itself would be refused.
    if (r.open.empty() && r.seen_root) return fail(r, "content after the document element");
    r.seen_root = true;
    // An empty element is never pushed: it gets no End event and does not count towards the depth,
    // so the caller must treat Empty as start and end in one.
    if (!empty) {
        if (r.open.size() >= kXmlMaxDepth) return fail(r, "elements nest too deeply");
        r.open.push_back(name);
    }
    // The event points at the reader's own list, which the next start tag overwrites; read the
    // attributes before asking for another event.
    event = XmlEvent{empty ? XmlEventKind::Empty : XmlEventKind::Start, name, {}, &r.attributes};
    return true;
}

// Hands out the next piece of a text run: character data up to a reference, or the reference.
bool read_text_piece(XmlReader& r, XmlEvent& event) {
    // Searches stay inside the run: one that went on to the end of the document would make a
    // part of many small text nodes cost its length squared.
    const std::string_view run = r.doc.substr(r.pos, r.text_end - r.pos);
    // The run is never empty here, since in_text is set only before a character other than '<' and
    // cleared once the run is used up. For a&lt;b the calls hand out Text a, Reference lt and Text
    // b.
    if (run.front() == '&') {
        const std::size_t semi = run.find(';');
        if (semi == std::string_view::npos) return fail(r, "bad reference");
        const std::string_view name = run.substr(1, semi - 1);
        if (!valid_reference_name(name)) return fail(r, "bad reference");
        r.pos += semi + 1;
        event = XmlEvent{XmlEventKind::Reference, name, {}, nullptr};
    } else {
        const std::size_t end = std::min(run.find('&'), run.size());
        event = XmlEvent{XmlEventKind::Text, {}, run.substr(0, end), nullptr};
        r.pos += end;
    }
    if (r.pos >= r.text_end) r.in_text = false;
    return true;
}

// A character data section is text as written, references and all. False, with nothing to hand
// out, for an empty section or one outside the document element.
bool read_character_data(XmlReader& r, XmlEvent& event) {
    constexpr std::string_view kOpen = "<![CDATA[";
    const std::size_t start = r.pos + kOpen.size();
    const std::size_t end = r.doc.find("]]>", start);
    if (end == std::string_view::npos) return fail(r, "unclosed character data section");
    r.pos = end + 3;
    if (end == start || r.open.empty()) return false;
    event = XmlEvent{XmlEventKind::Text, {}, r.doc.substr(start, end - start), nullptr};
    return true;
}

}  // namespace

bool xml_next(XmlReader& r, XmlEvent& event) {
    while (r.error.empty()) {
        if (r.in_text) return read_text_piece(r, event);
        if (r.pos >= r.doc.size()) {
            if (!r.open.empty()) return fail(r, "unclosed element");
            if (!r.seen_root) return fail(r, "no element found");
            return false;
        }
        if (r.doc[r.pos] != '<') {
            // Without another '<' the search gives npos, and the minimum turns that into the end
            // of the document.
            r.text_end = std::min(r.doc.find('<', r.pos), r.doc.size());
            // Text outside the document element is only white space worth nothing.
            if (r.open.empty()) {
                r.pos = r.text_end;
                continue;
            }
            r.in_text = true;
            continue;
        }
        // The order of these tests matters: "<!" also begins a comment and a character data
        // section, so it must be tried after both.
        const std::string_view rest = r.doc.substr(r.pos);
        if (rest.starts_with("</")) return read_end_tag(r, event);
        if (rest.starts_with("<?")) {
            if (!skip_past(r, "?>")) return fail(r, "unclosed processing instruction");
        } else if (rest.starts_with("<!--")) {
            if (!skip_past(r, "-->")) return fail(r, "unclosed comment");
        } else if (rest.starts_with("<![CDATA[")) {
            if (read_character_data(r, event)) return true;
            // read_character_data answers false both for a skipped section and for a failure; only
            // the error tells them apart.
            if (!r.error.empty()) return false;
        } else if (rest.starts_with("<!")) {
            if (!skip_declaration(r)) return fail(r, "unclosed declaration");
        } else {
            return read_start_tag(r, event);
        }
    }
    return false;
}

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// More lenient than text, where a bad reference fails the document. In 1 & 2 &lt; 3 the first '&'
// reaches as far as the ';', but the name between holds blanks, so the '&' is kept and the scan
// resumes right after it; the result is 1 & 2 < 3.
std::string unescape_attribute(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t pos = 0; pos < raw.size();) {
        const std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, amp - pos));
        const std::size_t semi = raw.find(';', amp);
        if (semi == std::string_view::npos ||
            !valid_reference_name(raw.substr(amp + 1, semi - amp - 1))) {
            out += '&';
            pos = amp + 1;
            continue;
        }
        push_xml_char(out, raw.substr(amp + 1, semi - amp - 1));
        pos = semi + 1;
    }
    return out;
}

}  // namespace

// Matches without the prefix and takes the first hit in document order. Nothing means the
// attribute is absent; a present but empty one gives an empty string.
std::optional<std::string> xml_attr(const XmlEvent& event, std::string_view local) {
    if (event.attributes == nullptr) return std::nullopt;
    for (const XmlAttribute& a : *event.attributes) {
        if (local_name(a.name) == local) return unescape_attribute(a.raw_value);
    }
    return std::nullopt;
}

// For an element with both id="256" and r:id="rId1" this gives rId1, while xml_attr asked for id
// would give whichever comes first.
std::optional<std::string> prefixed_id_attr(const XmlEvent& event) {
    if (event.attributes == nullptr) return std::nullopt;
    for (const XmlAttribute& a : *event.attributes) {
        if (local_name(a.name) == "id" && a.name != "id") return unescape_attribute(a.raw_value);
    }
    return std::nullopt;
}

// Takes the name without '&' and ';'. An unknown name or an invalid number appends nothing and
// reports nothing.
void push_xml_char(std::string& out, std::string_view reference) {
    if (reference == "lt") {
        out += '<';
    } else if (reference == "gt") {
        out += '>';
    } else if (reference == "amp") {
        out += '&';
    } else if (reference == "quot") {
        out += '"';
    } else if (reference == "apos") {
        out += '\'';
    } else if (reference.size() >= 2 && reference[0] == '#') {
        const bool hex = reference[1] == 'x' || reference[1] == 'X';
        const std::string_view digits = reference.substr(hex ? 2 : 1);
        if (digits.empty()) return;
        std::uint32_t value = 0;
        for (const char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) return;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            // Checked after each digit, so the value cannot overflow 32 bits however many follow.
            // For #x41 it goes 4, then 4 * 16 + 1 = 65, which is 'A'.
            if (value > 0x10FFFF) return;
        }
        // Surrogates are halves of UTF-16 pairs, not characters, and have no valid UTF-8 form.
        if (value >= 0xD800 && value <= 0xDFFF) return;
        append_code_point(out, value);
    }
}

}  // namespace quov
