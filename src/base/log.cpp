#include "base/log.h"

#include <cstdio>

namespace quov {

// Until logging is set up (and in tests) records go to standard error only.
void log_record(LogLevel level, std::string_view target, std::string_view message) {
    static const char* names[] = {"ERROR", "WARN", "INFO"};
    std::fprintf(stderr, "[%.*s][%s] %.*s\n", int(target.size()), target.data(),
                 names[int(level)], int(message.size()), message.data());
}

}  // namespace quov
