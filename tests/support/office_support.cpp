/*
 * Reads archives back in two independent ways: through libzip for names and unpacked bytes, and by
 * hand from the central directory for the header fields as stored. Problems with an archive are
 * mostly recorded as non-fatal GoogleTest failures, so a caller carries on and may get an empty or
 * partial result. The remaining helpers count text, run commands and make temporary files.
 */
#include "support/office_support.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quov::testing {

std::vector<Entry> unzip(const std::string& archive) {
    std::vector<Entry> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller; libzip reads them in place, so the
    // archive must stay alive until zip_discard.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip =
        source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
    if (zip == nullptr) {
        ADD_FAILURE() << "libzip could not open the archive: " << zip_error_strerror(&error);
        // An opened archive owns its source, but after a failed open it is still ours to free.
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, i, 0, &stat);
        Entry entry{stat.name, std::string(stat.size, '\0')};
        zip_file_t* file = zip_fopen_index(zip, i, 0);
        EXPECT_NE(file, nullptr) << stat.name;
        if (file) {
            // libzip checks each entry's CRC as it reads it to the end.
            EXPECT_EQ(zip_fread(file, entry.bytes.data(), entry.bytes.size()),
                      static_cast<zip_int64_t>(stat.size));
            // Reading exactly the stated size need not reach the end of the data, where the CRC is
            // compared. Asking for one more byte does: 0 is a proper end, 1 means the entry is
            // longer than stated, and -1 is an error.
            char extra;
            EXPECT_EQ(zip_fread(file, &extra, 1), 0)
                << "CRC or length check failed for " << stat.name;
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(zip);
    zip_error_fini(&error);
    return entries;
}

std::string part(const std::vector<Entry>& entries, std::string_view name) {
    for (const Entry& entry : entries)
        if (entry.name == name) return entry.bytes;
    ADD_FAILURE() << "no part " << name;
    return {};
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& entry : entries) out.push_back(entry.name);
    return out;
}

namespace {
// Little-endian: starts from the last byte, so 34 12 (hex) gives 0x12, then 0x1234. A read past
// the end throws from at().
std::uint32_t read_le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}
}  // namespace

std::vector<CentralRecord> central_directory(const std::string& archive) {
    std::vector<CentralRecord> records;
    // Searched from the back, because this record closes the archive and the same bytes could
    // occur earlier in entry data.
    std::size_t end = archive.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) {
        ADD_FAILURE() << "no end of central directory";
        return records;
    }
    std::size_t count_entries = read_le(archive, end + 10, 2);
    std::size_t at = read_le(archive, end + 16, 4);
    for (std::size_t i = 0; i < count_entries; ++i) {
        EXPECT_EQ(read_le(archive, at, 4), 0x02014B50u);
        CentralRecord record;
        record.made_by = static_cast<std::uint16_t>(read_le(archive, at + 4, 2));
        record.flags = static_cast<std::uint16_t>(read_le(archive, at + 8, 2));
        record.method = static_cast<std::uint16_t>(read_le(archive, at + 10, 2));
        record.dos_time = static_cast<std::uint16_t>(read_le(archive, at + 12, 2));
        record.dos_date = static_cast<std::uint16_t>(read_le(archive, at + 14, 2));
        record.crc = read_le(archive, at + 16, 4);
        std::size_t name_length = read_le(archive, at + 28, 2);
        std::size_t extra_length = read_le(archive, at + 30, 2);
        std::size_t comment_length = read_le(archive, at + 32, 2);
        record.external_attributes = read_le(archive, at + 38, 4);
        record.local_offset = read_le(archive, at + 42, 4);
        record.name = archive.substr(at + 46, name_length);
        records.push_back(record);
        // A record is 46 fixed bytes and three variable fields: an 8-byte name with no extra field
        // or comment puts the next one 54 bytes on.
        at += 46 + name_length + extra_length + comment_length;
    }
    return records;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the search
// would never move on.
std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The status is -1 when the pipe cannot be opened or the shell did not exit normally. Standard
// error is not captured.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    std::array<char, 4096> buffer;
    // Drained to the end before pclose, so the command is not cut off while still writing; the
    // byte count keeps any NULs.
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string make_temp_folder() {
    std::string pattern = ::testing::TempDir() + "quov-office-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern itself becomes the folder's path.
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

}  // namespace quov::testing
