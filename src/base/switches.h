// The process arguments the program gives itself meaning to: the file-reader and reader-helper
// switches in first place, and `--background`, which the autostart entry passes.
#pragma once

#include <string_view>

namespace quov {

inline constexpr std::string_view file_reader_switch = "--quov-extract";
inline constexpr std::string_view background_flag = "--background";
// The reader helper: the switch in first place, then the id of the process it serves.
inline constexpr std::string_view reader_helper_switch = "--quov-reader-helper";

}  // namespace quov
