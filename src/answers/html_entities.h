// The HTML5 named character references ("amp" → "&"), generated from the published list by
// tools/gen_html_entities.py.
#pragma once

#include <optional>
#include <string_view>

namespace quov {

// The UTF-8 text of a named reference, looked up by its name without "&" and ";".
std::optional<std::string_view> html_entity_text(std::string_view name);

}  // namespace quov
