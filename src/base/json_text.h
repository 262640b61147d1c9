// A JSON value as text, byte for byte what nlohmann's compact dump() writes (UTF-8 kept as it
// is, no "\/" and no escape for U+2028), but quicker on values that hold long texts: each text is
// checked once and its runs that need no escape are copied whole. A command's answer can carry
// megabytes of rendered HTML, and its text is written on the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quov {

// Throws what dump() throws (nlohmann's type_error 316) when a text in the value is not UTF-8.
// Unlike dump(), it keeps no stack frame per level, so no depth of value can end the thread.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace quov
