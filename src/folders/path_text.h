// File-system names as text: paths are bytes, the store and the pages want UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quov {

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quov
