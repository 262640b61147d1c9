// libcurl reached through the loader: the real library resolves to working functions, and a
// missing or foreign library is named in the error instead of crashing the caller.
#include "core/curl_library.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quov {
namespace {

TEST(CurlLibrary, LoadsOnceAndItsFunctionsWork) {
    auto first = curl_library();
    ASSERT_TRUE(first) << first.error_text();
    auto again = curl_library();
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);

    const CurlLibrary& curl = **first;
    EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
    std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
    ASSERT_TRUE(url);
    ASSERT_EQ(curl.url_set(url.get(), CURLUPART_URL, "https://Example.org:8443/a/../b", 0),
              CURLUE_OK);
    char* text = nullptr;
    ASSERT_EQ(curl.url_get(url.get(), CURLUPART_URL, &text, 0), CURLUE_OK);
    EXPECT_STREQ(text, "https://Example.org:8443/b");
    curl.free(text);
}

TEST(CurlLibrary, UnusableLibraryIsNamedInTheError) {
    struct Case {
        std::string file;
        std::string error_part;
    };
    const Case cases[] = {
        {"libquov-no-such-library.so.4", "could not load libquov-no-such-library.so.4: "},
        // Loads fine but is not libcurl.
        {"libc.so.6", "libc.so.6 has no curl_global_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = load_curl_library(c.file);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error_text().find(c.error_part), std::string::npos) << loaded.error_text();
    }
}

}  // namespace
}  // namespace quov
