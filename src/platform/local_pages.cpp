/*
 * Looks up an embedded page file for a URL and reduces a URL to its origin. Both functions start
 * from split_url and give an empty result when it yields nothing usable. A lookup checks scheme
 * and host first, then turns the decoded path into an asset name under "pages/" and picks the
 * content type by ending.
 */
#include "platform/local_pages.h"

#include "base/assets.h"
#include "base/url.h"

#include <array>
#include <utility>

namespace quov {
namespace {

const char* content_type_of(std::string_view file) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 9> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [ending, type] : types) {
        // Case counts: "/a.PNG" falls through to the octet-stream type.
        if (file.size() > ending.size() && file.substr(file.size() - ending.size()) == ending)
            return type;
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<LocalPage> find_local_page(std::string_view url) {
    auto parts = split_url(url);
    if (!parts || parts->scheme != kLocalScheme || parts->host != kLocalHost) return std::nullopt;
    // Decoded before the slash check below, so an encoded slash in a name counts as a folder and
    // finds nothing.
    std::string file = percent_decode(url_rest_path(parts->rest));
    if (file.empty() || file == "/") file = "/index.html";
    // Only names at the root of the origin: the table has no folders to walk into.
    if (file.find('/', 1) != std::string::npos) return std::nullopt;
    auto data = find_asset("pages/" + file.substr(1));
    if (!data) return std::nullopt;
    return LocalPage{*data, content_type_of(file)};
}

std::string url_origin(std::string_view url) {
    auto parts = split_url(url);
    if (!parts || !parts->host || parts->host->empty()) return {};
    // The host with its port, which split_url leaves out: another port is another origin.
    std::string_view authority = url.substr(url.find("//") + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return parts->scheme + "://" + std::string(authority);
}

}  // namespace quov
