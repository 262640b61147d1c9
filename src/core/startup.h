// The two process arguments the program looks at: the file-reader switch in first place, and
// `--background` anywhere.
#pragma once

#include <string_view>

namespace quov {

inline constexpr std::string_view file_reader_switch = "--quov-extract";
inline constexpr std::string_view background_flag = "--background";

// The first argument after the program path is exactly the switch and a path follows it.
bool is_file_reader_call(int argc, char** argv);

// Some argument, the program path included, is exactly `--background`.
bool has_background_flag(int argc, char** argv);

}  // namespace quov
