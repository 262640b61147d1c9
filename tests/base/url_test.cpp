/*
 * Checks how URLs are built and taken apart, from single path segments and form-encoded pairs up
 * to whole API addresses, and which texts are refused as header values or site paths. The pieces
 * build on each other: an id goes through encode_path_segment into a path, and api_request_url
 * joins that path and its query to the base or gives nullopt. The tests are tables of inputs and
 * expected results and share no state, so a new rule is mostly a new row.
 */
#include "base/url.h"
#include "core/api.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

// A lone "." or ".." is encoded although dots are otherwise kept, because as a whole segment it
// would be read as a step in the path; "a..b" is an ordinary name. Other characters go byte by
// byte in UTF-8, so é becomes %C3%A9.
TEST(Url, PathSegmentsStayOneSegment) {
    struct Case {
        std::string id, encoded;
    } cases[] = {
        {"abc-12_x.y~", "abc-12_x.y~"},
        {"a/b", "a%2Fb"},
        {"a?b#c", "a%3Fb%23c"},
        {"50%", "50%25"},
        {"a b", "a%20b"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a..b", "a..b"},
        {"é", "%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.id), c.encoded) << c.id;
}

TEST(Url, FormEncodingBothWays) {
    // A space becomes "+", so a real plus has to become %2B or it would come back as a space.
    QueryPairs pairs = {{"q", "a b&c"}, {"k=1", "x+y/é"}, {"empty", ""}};
    std::string encoded = form_encode(pairs);
    EXPECT_EQ(encoded, "q=a+b%26c&k%3D1=x%2By%2F%C3%A9&empty=");
    EXPECT_EQ(form_decode(encoded), pairs);
    // Decoding is lenient: the empty piece between the two ampersands is dropped, a key without
    // "=" gets an empty value, and the broken escape %zz stays as text.
    EXPECT_EQ(form_decode("a=1&&b&c=%zz"), (QueryPairs{{"a", "1"}, {"b", ""}, {"c", "%zz"}}));
}

TEST(Url, SplitsSchemeHostAndRest) {
    struct Case {
        std::string url, scheme;
        std::optional<std::string> host;
        std::string rest;
    } cases[] = {
        {"HTTPS://www.Quov.com:8443/a?b#c", "https", "www.Quov.com", "/a?b#c"},
        {"https://user:pw@evil.com/x", "https", "evil.com", "/x"},
        {"https://quov.com@evil.com", "https", "evil.com", ""},
        {"mailto:ana@example.com", "mailto", std::nullopt, "ana@example.com"},
        {"about:blank", "about", std::nullopt, "blank"},
        {"http://[::1]:80/", "http", "[::1]", "/"},
    };
    for (const auto& c : cases) {
        auto parts = split_url(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->rest, c.rest) << c.url;
    }
    for (std::string bad : {"", "/relative", "1http://x", "no scheme", ":x"}) {
        EXPECT_FALSE(split_url(bad)) << bad;
    }
}

// Dot segments are refused, not resolved, and the encoded form counts too, so an id of ".." gives
// no URL even after encode_path_segment. Names that merely start with dots, such as "..x", pass. A
// path that already has a query gets the pairs appended with "&".
TEST(ApiUrl, BuiltUnderTheServiceOrRefused) {
    const std::string base = "https://api.quov.com";
    struct Case {
        std::string path;
        QueryPairs query;
        std::optional<std::string> url;
    } cases[] = {
        {"/api/auth/me", {}, "https://api.quov.com/api/auth/me"},
        {"/api/search/global",
         {{"q", "a b&c"}, {"limit", "5"}},
         "https://api.quov.com/api/search/global?q=a+b%26c&limit=5"},
        {"/api/x?y=1", {{"z", "2"}}, "https://api.quov.com/api/x?y=1&z=2"},
        {"/api/a b", {}, "https://api.quov.com/api/a%20b"},
        {"/api/a/./b", {}, std::nullopt},
        {"/api/a/b/../c", {}, std::nullopt},
        {"/api/sessions/%2e%2E", {}, std::nullopt},
        {"/api/sessions/" + encode_path_segment(".."), {}, std::nullopt},
        {"/api/sessions/..x/.y", {}, "https://api.quov.com/api/sessions/..x/.y"},
        {"/api/sessions/" + encode_path_segment("a/b?c#d"),
         {},
         "https://api.quov.com/api/sessions/a%2Fb%3Fc%23d"},
        {"/api/", {}, "https://api.quov.com/api/"},
        {"/api", {}, std::nullopt},
        {"/apix/y", {}, std::nullopt},
        {"api/x", {}, std::nullopt},
        {"/api/../admin", {}, std::nullopt},
        {"/api/x/../../admin", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api_request_url(base, c.path, c.query), c.url) << c.path;
    EXPECT_EQ(api_request_url("not a url", "/api/x", {}), std::nullopt);
}

TEST(ApiUrl, HeaderValuesWithoutLineBreaks) {
    EXPECT_TRUE(is_valid_header_value("abc.DEF-123_~\t é"));
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end at "a" and be valid.
    for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\rb"),
                            std::string("a\0b", 3), std::string("a\x7f")}) {
        EXPECT_FALSE(is_valid_header_value(bad));
    }
}

// URL parsers in browsers read a backslash as a slash and drop tabs and line breaks, so
// "/\evil.test" and "/<tab>/evil.test" would both become "//evil.test", another host. The bytes C2
// 85 are the control character U+0085, so controls beyond ASCII count as well.
TEST(SitePath, OneLeadingSlashAndNothingAParserWouldReadAsAnotherHost) {
    const struct {
        const char* text;
        bool site;
    } cases[] = {
        {"/company/42", true},
        {"/search?q=a%20b#top", true},
        {"/", true},
        {"/\xE4\xB8\xAD", true},  // a CJK character is no control
        {"", false},
        {"company/42", false},
        {"//evil.test/x", false},
        {"/\\evil.test", false},
        {"/\t/evil.test", false},
        {"/a\nb", false},
        {"/a\x7F", false},
        {"/a\xC2\x85", false},
        {"https://quov.com/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_site_path(c.text), c.site) << c.text;
}

}  // namespace
}  // namespace quov
