// The deal-folder commands: adding (through the folder picker), removing and linking folders, the
// automatic-review switch, and the listings (overview, files, sent log, context).
#pragma once

#include <filesystem>
#include <optional>

namespace quov {

void register_folder_commands();

// A whole drive, the home folder or a folder holding it is too broad to read as one deal.
bool choice_is_too_broad(const std::filesystem::path& chosen,
                         const std::optional<std::filesystem::path>& home);

}  // namespace quov
