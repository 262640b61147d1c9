/*
 * Lays out a ZIP archive in one string: for each part a local header, its name and its deflated
 * bytes, then the central directory, then the end record. The first pass compresses each part and
 * remembers its checksum, compressed size and offset in an Entry, and the second pass writes the
 * directory from those entries. Sizes and offsets are checked against the format's 16-bit and
 * 32-bit fields before they are narrowed, and a part that does not fit ends the whole write with
 * an error. With fixed dates and attributes, nothing in the output depends on the clock or the
 * file system.
 */
#include "office/zip.h"

#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>
#include <limits>

namespace quov {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndOfDirectorySignature = 0x06054B50;
constexpr std::uint16_t kVersionNeeded = 20;             // 2.0: deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
// Bit 11 of the flags tells readers that the name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kDosTime = 0;                        // 00:00:00
// Day and month count from 1, so an all-zero date would not be a valid one; the year counts from
// 1980.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The Unix mode sits in the upper 16 bits of the external attributes, and readers take it as such
// because kVersionMadeBy names Unix.
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;

constexpr std::string_view kTooLarge = "the document is too large for a ZIP archive";
constexpr std::string_view kDeflateFailed = "could not compress {}: {}";

// What the directory must repeat about a part already written. It points into the caller's vector,
// which has to stay unchanged until write_zip returns.
struct Entry {
    const ZipPart* part;
    std::uint32_t crc;
    std::uint32_t compressed_size;
    std::uint32_t offset;
    std::uint16_t flags;
};

void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// ZIP numbers are little-endian, low half first and low byte first: 0x04034B50 comes out as 50 4B
// 03 04, which starts with "PK".
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

bool fits32(std::size_t value) {
    return value <= std::numeric_limits<std::uint32_t>::max();
}

bool is_ascii(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

// Compresses one part in a single call. The caller has already checked that its length fits zlib's
// uInt.
Result<std::string> deflate_raw(const ZipPart& part) {
    z_stream stream{};
    // Negative window bits ask for a raw deflate stream without zlib's header and checksum, since
    // ZIP keeps its own CRC in the headers.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(fmt::format(kDeflateFailed, part.name, "zlib would not start"));
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can reach the end
    // of the stream; the unused tail is cut off below.
    std::string out(deflateBound(&stream, static_cast<uLong>(part.bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.bytes.data()));
    stream.avail_in = static_cast<uInt>(part.bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    std::size_t written = stream.total_out;
    // Released before the status is looked at, so the failure path frees zlib's state as well.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return fail(fmt::format(kDeflateFailed, part.name, zError(status)));
    out.resize(written);
    return out;
}

// The 26 bytes that local and central headers share, in the order the format fixes. The sizes are
// known before the header is written, so no data descriptor has to follow the data.
void put_common_fields(std::string& out, const Entry& entry) {
    put16(out, kVersionNeeded);
    put16(out, entry.flags);
    put16(out, kMethodDeflate);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, entry.crc);
    put32(out, entry.compressed_size);
    put32(out, static_cast<std::uint32_t>(entry.part->bytes.size()));
    put16(out, static_cast<std::uint16_t>(entry.part->name.size()));
    put16(out, 0);  // extra field length
}

}  // namespace

Result<std::string> write_zip(const std::vector<ZipPart>& parts) {
    // The end record holds the number of entries in 16 bits, which allows 65,535 at most.
    if (parts.size() > std::numeric_limits<std::uint16_t>::max())
        return fail(std::string(kTooLarge));
    std::string out;
    std::vector<Entry> entries;
    entries.reserve(parts.size());
    for (const ZipPart& part : parts) {
        // uInt lengths for zlib, 32-bit sizes for the archive without its 64-bit extension.
        if (part.name.size() > std::numeric_limits<std::uint16_t>::max() ||
            part.bytes.size() > std::numeric_limits<uInt>::max())
            return fail(std::string(kTooLarge));
        auto compressed = deflate_raw(part);
        if (!compressed) return compressed.error();
        // At this point out.size() is the offset at which this part's local header will start, so
        // it has to fit the directory's 32-bit field.
        if (!fits32(out.size()) || !fits32(compressed->size())) return fail(std::string(kTooLarge));
        // The checksum covers the bytes before compression, as readers verify it after inflating.
        Entry entry{
            &part,
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(part.bytes.data()),
                                             static_cast<uInt>(part.bytes.size()))),
            static_cast<std::uint32_t>(compressed->size()), static_cast<std::uint32_t>(out.size()),
            static_cast<std::uint16_t>(is_ascii(part.name) ? 0 : kUtf8NameFlag)};
        // A local header is 30 bytes: the 4 of the signature and the 26 shared ones. The name and
        // data must follow directly.
        put32(out, kLocalHeaderSignature);
        put_common_fields(out, entry);
        out += part.name;
        out += *compressed;
        entries.push_back(entry);
    }
    std::size_t directory_offset = out.size();
    for (const Entry& entry : entries) {
        put32(out, kCentralHeaderSignature);
        put16(out, kVersionMadeBy);
        put_common_fields(out, entry);
        put16(out, 0);  // comment length
        put16(out, 0);  // disk number
        put16(out, 0);  // internal attributes
        put32(out, kRegularFile0644);
        put32(out, entry.offset);
        out += entry.part->name;
    }
    std::size_t directory_size = out.size() - directory_offset;
    // The directory's own size is known only once it is written, so it is checked here, before the
    // end record narrows both values.
    if (!fits32(directory_offset) || !fits32(directory_size)) return fail(std::string(kTooLarge));
    put32(out, kEndOfDirectorySignature);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the directory
    // Written twice: the entries on this disk, then in the whole archive, which are equal in a
    // single-disk file.
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory_size));
    put32(out, static_cast<std::uint32_t>(directory_offset));
    put16(out, 0);  // comment length
    return out;
}

}  // namespace quov
