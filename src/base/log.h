// Logging: records with a target ("quov_desktop::windows") and a level, written to standard
// output and, once set up, to quov-desktop.log. Debug and Trace do not exist: Info is the floor.
// Lines read "[2024-05-01][13:45:02][quov_desktop::api][INFO] message", in UTC. The file never
// passes 2,000,000 bytes: a full file is deleted and begun anew, and no older file is kept.
// Records may come from any thread.
#pragma once

#include "base/result.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quov {

enum class LogLevel { Error, Warn, Info };

inline constexpr std::string_view log_file_name = "quov-desktop.log";
inline constexpr std::uint64_t log_file_limit = 2'000'000;

// Opens (creating it and the folder when missing) the log file for appending; from then on records
// go to standard output and the file instead of standard error.
Result<void> start_logging(const std::filesystem::path& log_folder);
// Closes the file; records go to standard error again.
void stop_logging();

void log_record(LogLevel level, std::string_view target, std::string_view message);

// One line as written, without its line end.
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message);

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
