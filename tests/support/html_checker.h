// A strict reader of the renderer's HTML: only the allowed tags with their allowed attributes,
// properly nested, every "<" a tag, every "&" a known reference, every link target a web page,
// one of our own paths or "#". Used by the tests and the fuzz target.
#pragma once

#include <string>
#include <string_view>

namespace quov::testing {

// An empty text when the HTML passes, else what is wrong and where.
std::string html_problem(std::string_view html);

}  // namespace quov::testing
