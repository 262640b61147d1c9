// Start at login: the XDG autostart entry <config>/autostart/com.quov.desktop.desktop, which
// starts this executable with --background. Enable, disable and ask; each may fail with a text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace quov::autostart {

// None when there is no configuration folder.
std::optional<std::filesystem::path> entry_path();
// The entry's text for the executable at this path.
std::string entry_text(const std::filesystem::path& executable);

Result<void> enable();
Result<void> disable();
// True when the entry exists and the desktop would start it.
Result<bool> is_enabled();

}  // namespace quov::autostart
