#include "readers/path_text.h"

#include "base/unicode_text.h"

namespace quov {

// Unlike utf8_replacing_subparts, which replaces each maximal ill-formed subpart once, a path gets
// one U+FFFD per byte that starts no well-formed sequence.
std::string utf8_replacing_bytes(std::string_view bytes) {
    if (is_well_formed_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();)
        append_code_point(text, next_code_point_or_replacement(bytes, pos));
    return text;
}

}  // namespace quov
