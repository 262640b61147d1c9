// The fake opener and message dialog: what was handed over, in order, and a switch to make the
// opener fail.
#pragma once

#include "platform/message_dialog.h"
#include "platform/opener.h"

#include <optional>
#include <string>
#include <vector>

namespace quov::fake_opener {

struct Recorded {
    std::vector<std::string> calls;      // "uri <url>", "file <path>", "reveal <path>"
    std::vector<std::string> dialogs;    // "<kind> <title> | <message>", kind warning/info/error
    std::optional<std::string> failure;  // every opener call fails with this text
};

Recorded snapshot();
void fail_with(std::optional<std::string> error);
void reset();

}  // namespace quov::fake_opener
