// File-system names as text: paths are bytes, the store and the pages want UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quov {

// The bytes as UTF-8, each byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_replacing_bytes(std::string_view bytes);

}  // namespace quov
