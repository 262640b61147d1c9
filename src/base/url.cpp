/*
 * Takes absolute URLs and request paths apart and encodes the pieces of new ones. split_url cuts
 * off scheme and host, and its `rest` can go on to url_rest_path and url_rest_query. Two encodings
 * are kept apart: the form one for queries, where a blank is "+", and percent-encoding for path
 * segments. normalise_request_path escapes raw bytes first, then drops dot segments from the path,
 * and adds the query last. No state is kept between calls, and results of type string_view point
 * into the caller's text.
 */
#include "base/url.h"

#include <cctype>

namespace quov {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Fixed ASCII ranges, so unlike std::isalpha the answer does not depend on the C locale.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_unreserved(char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Takes an unsigned byte so that both halves index kHex within 0 to 15; 0xE9 gives "%E9".
void append_escaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Plus signs become blanks before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
// gives "a b+c".
std::string form_decode_text(std::string_view text) {
    std::string plus_as_blank(text);
    for (char& c : plus_as_blank) {
        if (c == '+') c = ' ';
    }
    return percent_decode(plus_as_blank);
}

// Bytes that may not stand raw in a request path: controls, the blank, quotes and brackets that
// a URL parser would escape, and everything outside ASCII.
bool needs_path_escape(unsigned char c) {
    // "%" is not in the list, so escapes already in the path are not encoded a second time.
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
           c == '}';
}

// RFC 3986 section 5.2.4, on whole segments.
std::string remove_dot_segments(std::string_view path) {
    // Views into `path`; the output is put together only after all segments are settled.
    std::vector<std::string_view> kept;
    size_t start = 1;  // path begins with "/"
    // `<=` gives a path ending in "/" one more round for its empty last segment, so "/a/" keeps
    // its final slash.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        bool last = end == path.size();
        if (segment == "..") {
            // At the top there is nothing to drop and ".." is ignored. As the last segment it
            // leaves an empty one behind: "/a/b/.." gives "/a/".
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
    size_t colon = url.find(':');
    // The first colon ends the scheme. "//host/x" has none and "/a:b" does not begin with a
    // letter, so both are refused.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    UrlParts parts;
    for (char c : url.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        parts.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view after = url.substr(colon + 1);
    if (after.substr(0, 2) != "//") {
        parts.rest = std::string(after);
        return parts;
    }
    after.remove_prefix(2);
    size_t authority_end = after.find_first_of("/?#");
    if (authority_end == std::string_view::npos) authority_end = after.size();
    std::string_view authority = after.substr(0, authority_end);
    parts.rest = std::string(after.substr(authority_end));
    // The user part goes before the port is looked for, since it may hold a colon itself:
    // "u:p@host:8080" gives "host". The last "@" is the one that counts.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // An IPv6 host holds colons, so it is cut after its bracket and not at a colon: "[::1]:80"
    // gives "[::1]".
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        authority =
            authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else if (size_t port = authority.find(':'); port != std::string_view::npos) {
        authority = authority.substr(0, port);
    }
    parts.host = std::string(authority);
    return parts;
}

bool is_site_path(std::string_view text) {
    if (!text.starts_with('/') || text.starts_with("//")) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The controls U+0080 to U+009F are two bytes in UTF-8, C2 80 to C2 9F. Other characters
        // that begin with C2, such as C2 A9, pass.
        const bool c1_control = byte == 0xC2 && i + 1 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                                static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte == '\\' || byte < 0x20 || byte == 0x7F || c1_control) return false;
    }
    return true;
}

std::string_view url_rest_path(std::string_view rest) {
    return rest.substr(0, rest.find_first_of("?#"));
}

std::string_view url_rest_query(std::string_view rest) {
    size_t question = rest.find('?');
    size_t hash = rest.find('#');
    // A "?" behind the "#" belongs to the fragment, so "/a#b?c" has no query.
    if (question == std::string_view::npos || (hash != std::string_view::npos && hash < question)) {
        return {};
    }
    std::string_view query = rest.substr(question + 1);
    return query.substr(0, query.find('#'));
}

std::string form_encode_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        // This set differs from is_unreserved: "*" stays raw here and "~" is escaped.
        if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            append_escaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string form_encode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Even a pair of empty strings writes its "=", so `out` is empty only before the first
        // pair.
        if (!out.empty()) out += '&';
        out += form_encode_text(key);
        out += '=';
        out += form_encode_text(value);
    }
    return out;
}

QueryPairs form_decode(std::string_view query) {
    QueryPairs pairs;
    while (!query.empty()) {
        size_t amp = query.find('&');
        // The text is split before anything is decoded, so an escaped "&" or "=" stays inside its
        // key or value. "a=1&&b" gives (a, 1) and (b, empty); the empty piece between is skipped.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        pairs.emplace_back(form_decode_text(key), form_decode_text(value));
    }
    return pairs;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it is copied, and the next character is looked at
        // afresh: "%%41" gives "%A". The result may hold any byte, so it need not be valid UTF-8.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string encode_path_segment(std::string_view id) {
    // Covers an id of dots alone, whatever their number: ".." becomes "%2E%2E", while "a.b" keeps
    // its dot.
    bool only_dots = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    for (char c : id) {
        if (is_unreserved(c) && !(only_dots && c == '.')) {
            out += c;
        } else {
            append_escaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::optional<std::string> normalise_request_path(std::string_view path) {
    // The fragment goes first, so that a "?" inside it is not taken for the start of a query.
    path = path.substr(0, path.find('#'));
    if (path.empty() || path[0] != '/') return std::nullopt;
    size_t question = path.find('?');
    std::string escaped;
    for (char c : path.substr(0, question)) {
        if (needs_path_escape(static_cast<unsigned char>(c))) {
            append_escaped(escaped, static_cast<unsigned char>(c));
        } else {
            escaped += c;
        }
    }
    std::string out = remove_dot_segments(escaped);
    // Added after the dot segments are gone, so "/a?x=/../b" keeps its query whole. A bare "?" at
    // the end is kept as well.
    if (question != std::string_view::npos) {
        out += '?';
        for (char c : path.substr(question + 1)) {
            if (needs_path_escape(static_cast<unsigned char>(c))) {
                append_escaped(out, static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    return out;
}

}  // namespace quov
