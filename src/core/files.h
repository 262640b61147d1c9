// Saving into folders that belong to the user without ever overwriting: a safe file name made from
// a title, a new file under that name or the next free "name (n).ext", and a whole save that
// removes its file again when writing fails.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quov {

inline constexpr std::string_view kTooManyFilesWithThisName = "too many files with this name";

// The title's last path component, with the characters file systems refuse replaced by "_",
// trimmed, cut so that the name with a " (100)" and the extension fits a Linux file name, and the
// lower-case extension appended. Never fails; an empty result becomes "QUOV report".
std::string safe_file_name(std::string_view title, std::string_view extension);

// A file created new (never opened when it exists), open for writing; the caller owns fd.
struct NewFile {
    std::filesystem::path path;
    int fd = -1;
};

// Tries the name, then "stem (2).ext" up to "stem (100).ext"; any failure other than "exists"
// ends the search at once. The folder is not created.
Result<NewFile> create_unique_file(const std::filesystem::path& folder, std::string_view name);

// create_unique_file, then all the bytes written and the file closed; a failed write removes the
// file.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes);

}  // namespace quov
