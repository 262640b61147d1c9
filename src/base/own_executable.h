// Where this program's own executable lies, read once from the kernel: the reader child, the
// reader modules, the shell module and the autostart entry all start from it.
#pragma once

#include "base/result.h"

#include <string>

namespace quov {

// The executable's absolute path, as the kernel gives it.
Result<std::string> own_executable();

// The folder that holds it, ending in "/".
Result<std::string> own_executable_folder();

}  // namespace quov
