// The HTML5 character references: the named ones ("amp" → "&"), generated from the published
// list by tools/gen_html_entities.py, and the decoding of a whole reference, named or numeric.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quov {

// The UTF-8 text of a named reference, looked up by its name without "&" and ";".
std::optional<std::string_view> html_entity_text(std::string_view name);

// Decodes one whole reference, "&" to ";" included ("&amp;", "&#35;", "&#x23;"). A name that is
// not an HTML5 reference stays as written; a number that is zero, a surrogate or beyond U+10FFFF
// gives U+FFFD.
std::string decode_html_entity(std::string_view reference);

}  // namespace quov
