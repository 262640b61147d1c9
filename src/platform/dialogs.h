// Native dialogs. The folder picker opens on the main thread and answers through its callback,
// which may run on another thread: the chosen folder's path, none when the user cancelled, or the
// error when the choice cannot be turned into a local path.
#pragma once

#include "base/result.h"

#include <functional>
#include <optional>
#include <string>

namespace quov::dialogs {

using FolderAnswer = std::function<void(Result<std::optional<std::string>>)>;

// Picks one folder. `start` is the folder shown first (none: the picker's own choice).
void pick_folder(const std::string& title, const std::optional<std::string>& start,
                 FolderAnswer answer);

}  // namespace quov::dialogs
