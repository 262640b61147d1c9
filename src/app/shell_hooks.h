// The screen shell's commands whose work lies in the deal folders: the palette's local search
// reads the folder store through functions handed to it from here, since the shell's modules do
// not reach into the folders.
#pragma once

#include "shell/local_search.h"

namespace quov {

// A fresh store connection as the local search's functions.
Result<LocalStore> open_local_store();

void register_shell_hook_commands();

}  // namespace quov
