// JSON text read strictly: the JSON reader keeps the last of two equal keys of an object, and
// the program's own records and the service's answers that carry a key twice must count as
// unreadable instead.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace quov {

// The parsed value; an error when the text is no JSON (the reader's reason) or an object in it has
// a key twice ("duplicate key `k`").
Result<nlohmann::json> parse_json_strictly(std::string_view text);

// Whether the text opens more than `depth` arrays and objects inside one another, counted without
// reading it (brackets inside JSON texts do not count), so a value too deep to be worth reading is
// refused in one quick pass. Text that is no JSON is only scanned the same way.
bool json_nests_deeper_than(std::string_view text, std::size_t depth);

}  // namespace quov
