// Calling a command through the dispatcher exactly as the main window's page does, and waiting for
// its one answer.
#pragma once

#include <string_view>

#include "core/commands.h"

namespace quov::testing_support {

// The command's answer; {false, "no answer"} when none came within a minute.
CommandAnswer call_from_main_page(std::string_view name, std::string_view args_json);

}  // namespace quov::testing_support
