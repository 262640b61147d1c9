// Office parts as hostile input: the first byte picks the reader (a whole archive, or one part of
// a document, slide, shared strings, sheet or relationships), the rest is its input.
#include "readers/read_office.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 8) {
        case 0:
            (void)quov::word_sections(input);
            break;
        case 1:
            (void)quov::slide_text(input);
            break;
        case 2:
            (void)quov::shared_strings_from_xml(input);
            break;
        case 3: {
            const std::vector<std::string> shared = {"a", "b \t c", ""};
            const auto rows = quov::sheet_rows(input, shared);
            (void)quov::sheet_sections(rows, "Sheet", 1);
            break;
        }
        case 4:
            (void)quov::rels_from_xml(input, "ppt/");
            break;
        case 5:
            (void)quov::read_office_bytes(quov::FileKind::Word, input);
            break;
        case 6:
            (void)quov::read_office_bytes(quov::FileKind::PowerPoint, input);
            break;
        default:
            (void)quov::read_office_bytes(quov::FileKind::Excel, input);
            break;
    }
    return 0;
}
