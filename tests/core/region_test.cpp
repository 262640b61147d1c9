/*
 * Checks how the two regions turn into words and back, and which addresses are built from them.
 * The address tests start with QUOV_NEEDS_TEST_BUILD and then set QUOV_TEST_SERVICE_PORT, because
 * the URLs they expect carry that port on 127.0.0.1. The variable belongs to the whole process and
 * stays set afterwards, so both address tests set it before their first call.
 */
#include "core/region.h"
#include "support/test_build.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quov {
namespace {

TEST(Region, WordsAreExact) {
    EXPECT_EQ(region_word(Region::China), "china");
    EXPECT_EQ(region_word(Region::Global), "global");
    EXPECT_EQ(parse_region("china").value(), Region::China);
    EXPECT_EQ(parse_region("global").value(), Region::Global);
    // Matching is exact: other case, a leading blank and the empty word are refused. The message
    // must quote the rejected word, which for the empty one is a bare pair of quotes.
    for (const char* word : {"China", "GLOBAL", "", "eu", " china"}) {
        auto region = parse_region(word);
        ASSERT_FALSE(region.ok()) << word;
        EXPECT_NE(region.error_text().find(std::string("\"") + word + "\""), std::string::npos);
        EXPECT_NE(region.error_text().find("\"china\""), std::string::npos);
        EXPECT_NE(region.error_text().find("\"global\""), std::string::npos);
    }
}

TEST(Region, TestBuildPointsEveryRegionAtTheLocalPort) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
    setenv("QUOV_TEST_SERVICE_PORT", "4567", 1);
    for (Region region : {Region::China, Region::Global}) {
        EXPECT_EQ(region_site_domain(region), "127.0.0.1");
        EXPECT_EQ(region_site_base_url(region), "http://127.0.0.1:4567");
        EXPECT_EQ(region_service_base_url(region), "http://127.0.0.1:4567");
        EXPECT_EQ(region_update_feed_url(region), "http://127.0.0.1:4567/desktop/latest.json");
        EXPECT_EQ(sign_in_url(region), "http://127.0.0.1:4567/chat");
    }
    // Read at every call, never cached.
    setenv("QUOV_TEST_SERVICE_PORT", "4568", 1);
    EXPECT_EQ(region_service_base_url(Region::Global), "http://127.0.0.1:4568");
}

TEST(Region, SitePagePathTable) {
    QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
    setenv("QUOV_TEST_SERVICE_PORT", "4567", 1);
    struct Case {
        const char* path;
        const char* url;  // nullptr: refused
    };
    // Accepted paths come out normalised: dot segments cannot climb above the root, so /../../etc
    // ends as /etc, and a blank becomes %20, while %2F stays encoded and does not turn into a
    // separator. Refused paths lack a single leading slash or hold a backslash or a tab. Browsers
    // read a backslash as a slash and drop tabs, so "/\t/evil.example" would name another host
    // there.
    const Case cases[] = {
        {"/", "http://127.0.0.1:4567/"},
        {"/pricing", "http://127.0.0.1:4567/pricing"},
        {"/deals?id=7&tab=terms#notes", "http://127.0.0.1:4567/deals?id=7&tab=terms#notes"},
        {"/a%2Fb%2F%2Fevil.example", "http://127.0.0.1:4567/a%2Fb%2F%2Fevil.example"},
        {"/../../etc", "http://127.0.0.1:4567/etc"},
        {"/a b", "http://127.0.0.1:4567/a%20b"},
        {"", nullptr},
        {"pricing", nullptr},
        {"//evil.example/x", nullptr},
        {"/x\\y", nullptr},
        {"\\\\evil.example", nullptr},
        {"https://evil.example/", nullptr},
        {" /x", nullptr},
        {"/\t/evil.example", nullptr},
    };
    for (const Case& c : cases) {
        auto url = site_page_url(Region::China, c.path);
        if (c.url) {
            ASSERT_TRUE(url.ok()) << c.path << ": " << url.error_text();
            EXPECT_EQ(url.value(), c.url) << c.path;
        } else {
            ASSERT_FALSE(url.ok()) << c.path << " -> " << url.value();
            EXPECT_EQ(url.error_text(), std::string("not a QUOV page: ") + c.path);
        }
    }
}

}  // namespace
}  // namespace quov
