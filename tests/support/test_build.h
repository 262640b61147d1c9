// Tests that need the test build's configuration (-DQUOV_TEST_BUILD=ON): the regions pointed at
// the fake service on 127.0.0.1 over plain http, the program test's pages and commands. A default
// build keeps the production addresses and embeds none of it, so there such tests are skipped,
// saying why.
#pragma once

#include <gtest/gtest.h>

namespace quov::testing_support {

inline constexpr const char* kRegionsAtTheFakeService =
    "only there do the regions point at the fake service";
inline constexpr const char* kProgramTestPages = "only there are the program test's pages embedded";

}  // namespace quov::testing_support

#ifdef QUOV_TEST_BUILD
#define QUOV_NEEDS_TEST_BUILD(why) static_cast<void>(why)
#else
#define QUOV_NEEDS_TEST_BUILD(why) \
    GTEST_SKIP() << "needs the test build (-DQUOV_TEST_BUILD=ON): " << (why)
#endif
