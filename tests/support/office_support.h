// Reading the writers' packages back in tests: the entries with libzip, the raw ZIP headers,
// and running a helper program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quov::testing {

struct Entry {
    std::string name;
    std::string bytes;
};

// The archive's entries in directory order, read with libzip; fails the test on a read error.
std::vector<Entry> unzip(const std::string& archive);

// The entry of that name, or "" (with a test failure) when there is none.
std::string part(const std::vector<Entry>& entries, std::string_view name);

std::vector<std::string> names(const std::vector<Entry>& entries);

// What the central directory says of one entry, read from the bytes themselves.
struct CentralRecord {
    std::string name;
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t local_offset = 0;
};
std::vector<CentralRecord> central_directory(const std::string& archive);

std::size_t count(std::string_view text, std::string_view needle);

// Runs a shell command line; its exit status and standard output.
std::pair<int, std::string> run(const std::string& command);

// A new empty folder under the temporary folder, removed by the caller.
std::string make_temp_folder();
void write_file(const std::string& path, const std::string& bytes);

}  // namespace quov::testing
