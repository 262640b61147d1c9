// The two service regions, their words and their addresses (fixed when the program is built), and
// the site addresses that sign-in and site pages open (shell/site_pages opens them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quov {

enum class Region { China, Global };

inline constexpr std::string_view kRegionWordChina = "china";
inline constexpr std::string_view kRegionWordGlobal = "global";
inline constexpr std::string_view kChooseRegionFirst = "choose a region first";

std::string_view region_word(Region region);
// Only the exact lower-case words; the error names the text and both words.
Result<Region> parse_region(std::string_view word);

// A bare domain: the sign-in cookie's domain and the site shown in the app state.
std::string region_site_domain(Region region);
// Scheme and host (and port in a test build), without a path or a trailing "/".
std::string region_site_base_url(Region region);
std::string region_service_base_url(Region region);
std::string region_update_feed_url(Region region);

// The region's site page for the path: a path that begins with one "/" and holds no "\", which
// stays on the site once resolved. The error is "not a QUOV page: <path>".
Result<std::string> site_page_url(Region region, std::string_view path);
// The page where signing in starts.
std::string sign_in_url(Region region);

}  // namespace quov
