/*
 * Reads a site path into a checked record link and writes such a link as the service path. The
 * kKinds table decides how many names a kind takes and which lists it has. Reading splits at the
 * slashes first, then decodes the names, then checks them, so the checks see the decoded text.
 * Writing encodes the names again from that decoded form.
 */
#include "online/records.h"

#include "base/unicode_text.h"
#include "base/url.h"
#include "shell/panel.h"
#include "shell/windows.h"

#include <array>

namespace quov {
namespace {

// One row of the table: the first word of the path, the exact number of names after it, and the
// lists that may be asked for. The views and spans point at constants that live as long as the
// program.
struct RecordKind {
    std::string_view word;
    std::size_t segments;
    std::span<const std::string_view> lists;
};

constexpr std::array<std::string_view, 3> kCompanyLists = {"assets", "deals", "trials"};
constexpr std::array<std::string_view, 1> kDrugLists = {"trials"};

constexpr std::array<RecordKind, 5> kKinds = {{
    {"companies", 1, kCompanyLists},
    {"assets", 2, kDrugLists},
    {"deals", 1, {}},
    {"clinical", 1, {}},
    {"ip", 1, {}},
}};

constexpr std::size_t kSegmentLimit = 500;
constexpr int kDecodings = 3;
constexpr std::uint32_t kLastListPage = 1000;

const RecordKind* find_kind(std::string_view word) {
    for (const RecordKind& kind : kKinds)
        if (kind.word == word) return &kind;
    return nullptr;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_percent_escape(std::string_view text) {
    // Written as i + 2 < size because size - 2 would wrap round for a text shorter than two bytes.
    // A bare "%", as in "100%", is no escape and ends the decoding.
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '%' && is_hex(text[i + 1]) && is_hex(text[i + 2])) return true;
    return false;
}

// Decoding stops early when a round would give bytes that are not UTF-8: the text before it is
// the name.
std::string decode_segment(std::string_view piece) {
    std::string text(piece);
    // "A%252FB" takes two rounds, through "A%2FB" to "A/B"; the third is not run because no escape
    // is left.
    for (int round = 0; round < kDecodings && has_percent_escape(text); ++round) {
        std::string decoded = percent_decode(text);
        if (!is_well_formed_utf8(decoded)) break;
        text = std::move(decoded);
    }
    return text;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The tests look at the trimmed text, but the link keeps the segment with its blanks.
bool is_acceptable_segment(std::string_view segment) {
    std::string_view trimmed = trim_white(segment);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return false;
    if (count_chars(trimmed) > kSegmentLimit) return false;
    for (char32_t c : code_points(trimmed))
        if (is_control(c)) return false;
    return true;
}

// The bytes a name keeps raw in a service path; every other byte is percent-encoded.
bool stays_raw(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

std::string encode_record_segment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: with a signed char, the bytes of "é" would be negative and index
    // kHex out of range. Here they give "%C3%A9".
    for (unsigned char c : segment) {
        if (stays_raw(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    // A slash inside a name reaches the service encoded twice.
    std::string twice;
    // Each '%' in the text starts an escape written above, so a match is a whole escape. "a/b" is
    // "a%2Fb" here and leaves as "a%252Fb".
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "%2F") == 0) {
            twice += "%252F";
            i += 2;
        } else {
            twice += out[i];
        }
    }
    return twice;
}

}  // namespace

std::optional<RecordLink> parse_record_link(std::string_view text) {
    text = trim_white(text);
    text = text.substr(0, text.find_first_of("?#"));
    if (text.empty() || text.front() != '/') return std::nullopt;
    text.remove_prefix(1);
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const RecordKind* kind = find_kind(text.substr(0, slash));
    if (!kind) return std::nullopt;

    RecordLink link{std::string(kind->word), {}};
    std::string_view rest = text.substr(slash + 1);
    // Splitting before decoding keeps an encoded slash inside its name: "/assets/Acme/A%252FB"
    // gives "Acme" and "A/B". A trailing slash adds an empty name, so "/companies/Acme/" has one
    // too many and is refused.
    for (;;) {
        std::size_t end = rest.find('/');
        link.segments.push_back(decode_segment(rest.substr(0, end)));
        if (link.segments.size() > kind->segments) return std::nullopt;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // The test in the loop stops at too many names; this one catches too few, such as
    // "/assets/Acme".
    if (link.segments.size() != kind->segments) return std::nullopt;
    for (const std::string& segment : link.segments)
        if (!is_acceptable_segment(segment)) return std::nullopt;
    return link;
}

std::string record_api_path(const RecordLink& link) {
    std::string path = "/api/" + link.kind;
    for (const std::string& segment : link.segments) path += "/" + encode_record_segment(segment);
    return path;
}

std::span<const std::string_view> record_lists(std::string_view kind) {
    // An unknown kind gets the same empty span as a kind without lists.
    const RecordKind* found = find_kind(kind);
    return found ? found->lists : std::span<const std::string_view>();
}

std::uint32_t record_list_page(std::uint32_t page) {
    if (page == 0) return 1;
    return page > kLastListPage ? kLastListPage : page;
}

bool open_entity_page(std::string_view path) {
    // Checked before the panel is hidden, so a refused path changes nothing on screen. The screen
    // is given the trimmed path as text, not the decoded link.
    if (!parse_record_link(path)) return false;
    hide_panel();
    open_screen(kRecordScreen, {{"link", std::string(trim_white(path))}});
    return true;
}

}  // namespace quov
