// The process arguments the program looks at: the file-reader and reader-helper switches in first
// place, and `--background` anywhere.
#pragma once

#include "base/switches.h"

namespace quov {

// The first argument after the program path is exactly the switch and a path follows it.
bool is_file_reader_call(int argc, char** argv);

// The first argument after the program path is exactly the helper switch and an id follows it.
bool is_reader_helper_call(int argc, char** argv);

// Some argument, the program path included, is exactly `--background`.
bool has_background_flag(int argc, char** argv);

}  // namespace quov
