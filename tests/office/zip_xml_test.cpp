// The shared ZIP writer and XML escaping.
#include "office/xml.h"
#include "office/zip.h"
#include "support/office_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace quov {
namespace {

using namespace quov::testing;

// XML 1.0 has no way to write most control characters, nor U+FFFE and U+FFFF, even as references,
// so they are dropped, while tab, line feed and carriage return stay. Bytes that are not valid
// UTF-8 become U+FFFD one by one: the lone C3 gives one, and the three bytes of an encoded
// surrogate give three. Apostrophes stay as they are.
TEST(XmlEscape, MarkupCharactersEscapedAndForbiddenControlsDropped) {
    struct Case {
        // A std::string and not a char pointer, because one case holds NUL bytes: its length of 8
        // takes in the inner NUL and the literal's closing one, and both must be dropped.
        std::string text;
        std::string escaped;
    } cases[] = {
        {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
        {std::string("x\x01y\x1Fz\0w", 8), "xyzw"},
        {"keep \xEF\xBF\xBD drop \xEF\xBF\xBE\xEF\xBF\xBF.", "keep \xEF\xBF\xBD drop ."},
        {"中文 \xF0\x9F\x98\x80", "中文 \xF0\x9F\x98\x80"},
        {"bad \xC3 byte \xED\xA0\x80",
         "bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_escape(c.text), c.escaped) << c.text;
}

// Checks the archive in two ways: unzip proves that names and contents survive, and the central
// directory shows the metadata that unpacking hides. The parts cover a long run that compresses
// well, an empty body and a name outside ASCII.
TEST(WriteZip, EntriesInOrderDeflatedDatedAndRegularFiles) {
    std::vector<ZipPart> parts = {{"[Content_Types].xml", "<a/>"},
                                  {"b/second.xml", std::string(5000, 'x') + "end"},
                                  {"empty", ""},
                                  {"名前.txt", "utf-8 name"}};
    auto archive = write_zip(parts);
    ASSERT_TRUE(archive.ok()) << archive.error_text();

    auto entries = unzip(*archive);
    // The loop below indexes both lists together, so a different count has to end the test first.
    ASSERT_EQ(entries.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(entries[i].name, parts[i].name);
        EXPECT_EQ(entries[i].bytes, parts[i].bytes);
    }

    auto records = central_directory(*archive);
    ASSERT_EQ(records.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i].name);
        // Method 8 is deflate, expected even for the empty part.
        EXPECT_EQ(records[i].method, 8);
        EXPECT_EQ(records[i].dos_time, 0);
        // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below
        // that, so the fixed date comes to 0 + 32 + 1 = 33.
        EXPECT_EQ(records[i].dos_date, (1 << 5) | 1);  // 1980-01-01
        // The upper half holds the Unix mode: a regular file with permissions 644. Readers take it
        // as such because of the Unix host number checked next.
        EXPECT_EQ(records[i].external_attributes >> 16, 0100644u);
        EXPECT_EQ(records[i].made_by >> 8, 3);  // Unix
        EXPECT_EQ(records[i].crc, crc32(0, reinterpret_cast<const Bytef*>(parts[i].bytes.data()),
                                        static_cast<uInt>(parts[i].bytes.size())));
        // Plain char may be signed, and then bytes from 0x80 up would be negative and pass as
        // ASCII without the cast.
        bool ascii = std::all_of(parts[i].name.begin(), parts[i].name.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        // Bit 11 tells readers that the name is UTF-8. It is expected for the Japanese name and
        // must be clear for the other three.
        EXPECT_EQ((records[i].flags & 0x0800) != 0, !ascii);
    }
    EXPECT_EQ(records[0].local_offset, 0u);
    EXPECT_LT(archive->size(), 5000u);  // the long part was compressed
}

// With no entries the archive is just the 22-byte end record: the 4-byte signature and 18 zero
// bytes for its counts, sizes, offset and comment length.
TEST(WriteZip, EmptyListGivesAnEmptyArchive) {
    auto archive = write_zip({});
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(*archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// The defaults for rels and xml are present without being asked for, and the given parts follow as
// overrides.
TEST(PackageParts, ContentTypesAndRelationships) {
    EXPECT_EQ(
        content_types_part({{"/x.xml", "type/x"}}),
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/x.xml" ContentType="type/x"/></Types>)");
    EXPECT_EQ(
        relationships_part({{"rId1", kStylesRelationship, "styles.xml"}}),
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
}

}  // namespace
}  // namespace quov
