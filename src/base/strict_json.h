// JSON text from outside the program (the service's answers, the reader child's, stored records)
// read with two bounds and one rule:
// - nesting deeper than kDeepestJson is refused before anything is built;
// - a list asked for with a limit keeps that many items, those past it read but never built;
// - strictly: the JSON reader keeps the last of two equal keys of an object, and the program's own
//   records and the service's answers that carry a key twice must count as unreadable instead.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quov {

// Far deeper than any answer the service writes, and shallow enough that whatever walks a value
// level by level (a copy, a comparison, a page's script) has stack to spare.
inline constexpr std::size_t kDeepestJson = 256;

// The array reached from the top value through `path` (object keys, "*" for any key; none for
// a top-level array) keeps its first `most` elements.
struct KeptArray {
    std::vector<std::string_view> path;
    std::size_t most = 0;
};

// The parsed value; an error when the text nests deeper than kDeepestJson ("nested deeper than
// 256 levels"), is no JSON (the reader's reason) or has an object with a key twice ("duplicate
// key `k`"), also inside array elements that are not kept.
Result<nlohmann::json> parse_json_strictly(std::string_view text,
                                           const std::optional<KeptArray>& kept = std::nullopt);

// The value as a page's own JSON reader reads it (keys in their order, of a key given twice the
// last), for answers the program only passes on; nesting is bounded all the same.
Result<nlohmann::ordered_json> parse_json_in_order(std::string_view text);

// Whether the text opens more than `depth` arrays and objects inside one another, counted without
// reading it (brackets inside JSON texts do not count), so a value too deep to be worth reading is
// refused in one quick pass. Text that is no JSON is only scanned the same way.
bool json_nests_deeper_than(std::string_view text, std::size_t depth);

}  // namespace quov
