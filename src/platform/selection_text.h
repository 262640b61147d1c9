// The selection's bytes as its owner sent them, made the text the look-up starts with.
#pragma once

#include "platform/clipboard.h"

#include <string_view>

namespace quov::selection {

// Latin-1 bytes are converted, invalid UTF-8 is replaced; a blank text is Nothing.
SelectionRead selection_from_bytes(std::string_view bytes, bool latin1);

}  // namespace quov::selection
