// Logging: records with a target ("quov_desktop::windows") and a level, written to standard
// output and, once set up, to quov-desktop.log. Debug and Trace do not exist: Info is the floor.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace quov {

enum class LogLevel { Error, Warn, Info };

void log_record(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_record(LogLevel::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_record(LogLevel::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_record(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace quov
