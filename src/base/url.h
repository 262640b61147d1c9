// Small URL helpers shared by the service client and the window rules: the scheme and host of an
// absolute URL, form-style query encoding, and path segments that stay one segment.
// The URLs handed to these helpers come from the web views (already normalised) or from our own
// constants, so this is no general URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quov {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct UrlParts {
    std::string scheme;               // lower case
    std::optional<std::string> host;  // as written (no lower-casing), absent without "//"
    std::string rest;                 // from the path on: path, query and fragment
};

// The parts of an absolute URL ("scheme:..."), or nothing when the text has no valid scheme.
std::optional<UrlParts> split_url(std::string_view url);

// A path on our own site, as links, answers and linked records carry it: it begins with one "/",
// and holds no "\" and no control character. A URL parser reads "\" as "/" and drops tabs and
// line ends, so "//host", "/\host" and "/\t/host" would all lead to another site.
bool is_site_path(std::string_view text);

// The path of a URL's `rest`, without query and fragment.
std::string_view url_rest_path(std::string_view rest);
// The query of a URL's `rest` (after "?", before "#"), empty when there is none.
std::string_view url_rest_query(std::string_view rest);

// application/x-www-form-urlencoded: alphanumerics and "*-._" stay, a blank becomes "+",
// every other byte is percent-encoded.
std::string form_encode(const QueryPairs& pairs);
// One value in that encoding; service ids go into paths this way ("a b/é" gives "a+b%2F%C3%A9").
std::string form_encode_text(std::string_view text);
// The pairs of a form-encoded query, "+" and percent escapes decoded.
QueryPairs form_decode(std::string_view query);

// Percent-decodes the text ("%zz" stays as it is).
std::string percent_decode(std::string_view text);

// One path segment for an id that comes from outside: only unreserved characters stay raw, so
// "/", "?", "#" and "%" can never change the path. "." and ".." are encoded too (their dots), as a
// URL parser would otherwise read them as a step up.
std::string encode_path_segment(std::string_view id);

// A path (with an optional query, fragment dropped) made ready for a request: characters that a
// URL may not carry in its path are percent-encoded and dot segments are removed, "%2e" counting
// as a dot. Nothing when the text does not begin with "/".
std::optional<std::string> normalise_request_path(std::string_view path);

}  // namespace quov
