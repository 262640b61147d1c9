// JSON text read strictly: the JSON reader keeps the last of two equal keys of an object, and
// answers that carry a key twice must count as unreadable instead.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace quov {

// The parsed value, or false when the text is no JSON or an object in it has a key twice.
bool parse_without_duplicate_keys(std::string_view text, nlohmann::json& out);

}  // namespace quov
