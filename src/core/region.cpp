/*
 * Turns a region into its addresses, and turns a path into a full page URL on that region's site.
 * The address getters read from one `addresses` lookup, which the build selects, so the sign-in,
 * update feed and page URLs follow the same table. Page URLs go through libcurl's URL parser: the
 * path is resolved against the site's base, and the result is returned only if its origin is still
 * that of the base.
 */
#include "core/region.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "base/url.h"
#include "core/curl_library.h"

namespace quov {

namespace {

constexpr std::string_view kNotAQuovPage = "not a QUOV page: {}";
constexpr std::string_view kSignInPath = "/chat";
constexpr std::string_view kUpdateFeedPath = "/desktop/latest.json";

struct Addresses {
    std::string site_domain;
    std::string site_base_url;
    std::string service_base_url;
};

#ifdef QUOV_TEST_BUILD
// Tests run their own fake service each, on a port of their choosing; only the test build looks.
constexpr std::string_view kTestPortVariable = "QUOV_TEST_SERVICE_PORT";
constexpr std::string_view kTestPortFallback = "9";  // discard: nothing answers there

Addresses addresses(Region) {
    const char* port = std::getenv(kTestPortVariable.data());
    std::string base = fmt::format("http://127.0.0.1:{}", port && *port ? port : kTestPortFallback);
    return {"127.0.0.1", base, base};
}
#else
Addresses addresses(Region region) {
    if (region == Region::China)
        return {QUOV_CHINA_SITE_DOMAIN, QUOV_CHINA_SITE_URL, QUOV_CHINA_SERVICE_URL};
    return {QUOV_GLOBAL_SITE_DOMAIN, QUOV_GLOBAL_SITE_URL, QUOV_GLOBAL_SERVICE_URL};
}
#endif

using UrlHandle = std::unique_ptr<CURLU, decltype(CurlLibrary::url_cleanup)>;

// A part that can't be read comes back as an empty string. CURLU_DEFAULT_PORT fills in the
// scheme's port when the URL names none, so an https URL without a port compares equal to one with
// ":443".
std::string url_part(const CurlLibrary& curl, CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl.url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    std::string value = text;
    curl.free(text);
    return value;
}

bool same_origin(const CurlLibrary& curl, CURLU* a, CURLU* b) {
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
        if (url_part(curl, a, part) != url_part(curl, b, part)) return false;
    return true;
}

}  // namespace

std::string_view region_word(Region region) {
    return region == Region::China ? kRegionWordChina : kRegionWordGlobal;
}

Result<Region> parse_region(std::string_view word) {
    if (word == kRegionWordChina) return Region::China;
    if (word == kRegionWordGlobal) return Region::Global;
    return fail(fmt::format("unknown region \"{}\", expected \"{}\" or \"{}\"", word,
                            kRegionWordChina, kRegionWordGlobal));
}

std::string region_site_domain(Region region) {
    return addresses(region).site_domain;
}
std::string region_site_base_url(Region region) {
    return addresses(region).site_base_url;
}
std::string region_service_base_url(Region region) {
    return addresses(region).service_base_url;
}
std::string region_update_feed_url(Region region) {
    // Plain joining works because the base has no trailing "/" and the path constant begins with
    // one.
    return region_service_base_url(region) + std::string(kUpdateFeedPath);
}

std::string sign_in_url(Region region) {
    return region_site_base_url(region) + std::string(kSignInPath);
}

Result<std::string> site_page_url(Region region, std::string_view path) {
    auto refuse = [&] { return fail(fmt::format(fmt::runtime(kNotAQuovPage), path)); };
    if (!is_site_path(path)) return refuse();

    auto library = curl_library();
    if (!library) return fail(library.error_text());
    const CurlLibrary& curl = **library;
    std::string base = region_site_base_url(region);
    // The cleanup function comes from the loaded library, so each handle carries it as its deleter
    // and is released on every return below.
    UrlHandle site(curl.url(), curl.url_cleanup);
    UrlHandle page(curl.url(), curl.url_cleanup);
    if (!site || !page) return refuse();
    if (curl.url_set(site.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl.url_set(page.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return refuse();
    // Setting a relative reference on a URL that holds the base resolves it against the base.
    std::string reference(path);
    // CURLU_URLENCODE has a space escaped instead of refused: "/a b" becomes "/a%20b" on the site.
    if (curl.url_set(page.get(), CURLUPART_URL, reference.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return refuse();
    // Checked on the resolved URL, not on the path's text, because resolving is what could move it
    // to another host.
    if (!same_origin(curl, site.get(), page.get())) return refuse();

    char* text = nullptr;
    if (curl.url_get(page.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return refuse();
    // Copied first, since the text belongs to libcurl and must go back through its own free.
    std::string url = text;
    curl.free(text);
    return url;
}

}  // namespace quov
