// Test controls of the fake dialogs: the folder picker answers a preset path (or a cancel, an
// error, or never) at once on the calling thread, and records what it was opened with.
#pragma once

#include "base/result.h"
#include "platform/dialogs.h"

#include <optional>
#include <string>
#include <vector>

namespace quov::dialogs_fake {

enum class PickerBehaviour { Answer, DropWithoutAnswer };

// What the next pickers answer; a cancel is none.
void set_folder_answer(Result<std::optional<std::string>> answer,
                       PickerBehaviour behaviour = PickerBehaviour::Answer);
std::vector<std::string> picker_titles();
std::vector<dialogs::FolderPicker> pickers_opened();

}  // namespace quov::dialogs_fake
