#include "base/process_end.h"

#include "base/log.h"

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define QUOV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOV_LEAK_CHECK 1
#endif
#endif
#ifdef QUOV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace quov {

void end_process(int status) {
    stop_logging();
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef QUOV_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

}  // namespace quov
