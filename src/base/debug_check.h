// Checks of a module's own written promises (an order its callers keep, a state it hands on), made
// where the code relies on them. A broken one is a programming error: the check names it and
// aborts. They run in test builds and in builds without NDEBUG; a release build leaves them out,
// since some sit on paths run once per row.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(QUOV_TEST_BUILD) || !defined(NDEBUG)
#define QUOV_DEBUG_CHECKS 1
#else
#define QUOV_DEBUG_CHECKS 0
#endif

namespace quov {

[[noreturn]] inline void debug_check_failed(const char* promise, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, promise);
    std::abort();
}

}  // namespace quov

// `promise` says what should have held ("rows are added in increasing id order"). Left out, the
// condition is still compiled, never run.
#define QUOV_DEBUG_CHECK(condition, promise)                         \
    do {                                                             \
        if (QUOV_DEBUG_CHECKS && !(condition))                       \
            ::quov::debug_check_failed(promise, __FILE__, __LINE__); \
    } while (false)
