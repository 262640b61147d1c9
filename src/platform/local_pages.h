// The program's own local origin, quov://localhost, and how its page files are served: the
// embedded file for a URL, its content type and the content security policy sent with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quov {

inline constexpr std::string_view kLocalScheme = "quov";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "quov://localhost";

// Sources of our own origin only, images also from data URLs, and no connections: commands go
// through the shell's message handler, which needs none. No other page may frame ours.
inline constexpr std::string_view kPageSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'none'; frame-ancestors 'none'";

struct LocalPage {
    std::string_view data;
    const char* content_type;
};

// The embedded page file that a quov://localhost/<file> URL names (query and fragment ignored;
// "/" is index.html), or nothing.
std::optional<LocalPage> find_local_page(std::string_view url);

// "scheme://host[:port]" of an absolute URL, lower-case scheme; empty when it has no host.
std::string url_origin(std::string_view url);

}  // namespace quov
