/*
 * Decodes selection bytes into one UTF-8 string, then tests it for blankness.
 */
#include "platform/selection_text.h"

#include "base/unicode_text.h"

namespace quov::selection {

SelectionRead selection_from_bytes(std::string_view bytes, bool latin1) {
    std::string text;
    if (latin1) {
        // Unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9.
        for (unsigned char byte : bytes) append_code_point(text, byte);
    } else {
        text = utf8_replacing_subparts(bytes);
    }
    if (trim_white(text).empty()) return {};
    return {ReadKind::Selection, std::move(text)};
}

}  // namespace quov::selection
