/*
 * Flushes what is still buffered, then ends the process at once.
 */
#include "base/process_end.h"

#include "base/log.h"
#include "base/sanitizer.h"

#include <unistd.h>

#include <cstdio>

#ifdef QUOV_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace quov {

void end_process(int status) {
    stop_logging();
    // _exit does not write out stdio's buffers, so this comes first.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef QUOV_ADDRESS_SANITIZER
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

}  // namespace quov
