/*
 * Formats log records and writes them to a standard stream and a file of limited size. One
 * process-wide LogFile holds the state, and starting, stopping and recording all take its mutex.
 * Its descriptor is also the switch: below zero, records go to standard error. The size is counted
 * in memory, so a record needs no query of the file.
 */
#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace quov {

namespace {

namespace fs = std::filesystem;

// Indexed by LogLevel's value, so the order must follow the enum.
constexpr const char* level_names[] = {"ERROR", "WARN", "INFO"};

struct LogFile {
    std::mutex mutex;
    fs::path path;
    int fd = -1;
    std::uint64_t size = 0;
};

LogFile& log_file() {
    static LogFile* file = new LogFile;  // never destroyed: see process_end.h
    return *file;
}

int open_for_append(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Deletes the file and begins a new one; called with the lock held.
bool start_anew(LogFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    ::unlink(f.path.c_str());
    // If this fails the descriptor is negative, and later records go to standard error.
    f.fd = open_for_append(f.path);
    f.size = 0;
    return f.fd >= 0;
}

bool write_all(int fd, std::string_view bytes) {
    // A write may take only part of the bytes; the loop goes on with the rest.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

void write_to_file(LogFile& f, std::string_view line) {
    if (f.fd < 0) return;
    // At 1,999,950 bytes a line of 100 would make 2,000,050, so the file is begun anew first. At
    // 1,999,900 it fits exactly and is appended.
    if (f.size > 0 && f.size + line.size() > log_file_limit && !start_anew(f)) return;
    if (write_all(f.fd, line)) f.size += line.size();
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // tm_year counts from 1900 and tm_mon from 0: May 2024 is held as 124 and 4.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                       level_names[int(level)], message);
}

Result<void> start_logging(const fs::path& log_folder) {
    std::error_code ec;
    fs::create_directories(log_folder, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", log_folder.string(), ec.message()));
    LogFile& f = log_file();
    std::lock_guard lock(f.mutex);
    // A second start lets go of the earlier file first.
    if (f.fd >= 0) ::close(f.fd);
    f.path = log_folder / log_file_name;
    f.fd = open_for_append(f.path);
    if (f.fd < 0)
        return fail(fmt::format("could not open {}: {}", f.path.string(), std::strerror(errno)));
    struct stat st {};
    // Appending continues an existing file, so the count starts at its present size.
    f.size = ::fstat(f.fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
    if (f.size >= log_file_limit && !start_anew(f))
        return fail(fmt::format("could not open {}: {}", f.path.string(), std::strerror(errno)));
    return {};
}

void stop_logging() {
    LogFile& f = log_file();
    std::lock_guard lock(f.mutex);
    if (f.fd >= 0) ::close(f.fd);
    // The closed number may soon belong to another file, so it must not be kept.
    f.fd = -1;
    f.size = 0;
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    // Formatted before the lock is taken, to keep the time under it short.
    std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
    line += '\n';
    LogFile& f = log_file();
    std::lock_guard lock(f.mutex);
    // Until logging is set up (and in tests) records go to standard error only.
    if (f.fd < 0) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output may be buffered; flushing makes each record appear at once.
    std::fflush(stdout);
    write_to_file(f, line);
}

}  // namespace quov
