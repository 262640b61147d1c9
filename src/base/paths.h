// The application's identifier and its folders on this system (XDG base directories): each is
// none when it cannot be worked out, which happens only without a home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quov {

inline constexpr std::string_view app_identifier = "com.quov.desktop";

std::optional<std::filesystem::path> home_folder();       // $HOME
std::optional<std::filesystem::path> config_folder();     // $XDG_CONFIG_HOME/com.quov.desktop
std::optional<std::filesystem::path> data_folder();       // $XDG_DATA_HOME/com.quov.desktop
std::optional<std::filesystem::path> log_folder();        // $XDG_STATE_HOME/com.quov.desktop/logs
std::optional<std::filesystem::path> documents_folder();  // XDG_DOCUMENTS_DIR, else ~/Documents

}  // namespace quov
