// Saving into folders that belong to the user without ever overwriting: a safe file name made from
// a title, a new file written first and then given that name or the next free "name (n).ext",
// and a whole save that leaves nothing when writing fails; and the program's own files replaced
// whole.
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

// Says that a file left half done could not be removed again, with the system's error: each
// caller words that in its own terms.
using LeftBehindWarning = void (*)(std::string_view error);

// A file being written in a folder, with no name there yet: unnamed where the file system allows
// (O_TMPFILE), else under a hidden temporary name. Whatever ends the program before it is named,
// nothing appears under the name the user will see, half-written. The caller owns fd until
// name_new_file or drop_new_file.
struct NewFile {
    std::filesystem::path folder;
    std::filesystem::path temporary;  // empty for an unnamed file
    int fd = -1;
    LeftBehindWarning left_behind = nullptr;  // none: the saver's own half-written warning
};

// The folder is not created. `left_behind` is what a failed removal of the file logs.
Result<NewFile> create_new_file(const std::filesystem::path& folder,
                                LeftBehindWarning left_behind = nullptr);

#ifdef QUOV_TEST_BUILD
// For tests, whose folders always have unnamed files: true makes create_new_file take a hidden
// temporary name, as on a file system without them; false goes back to unnamed files.
void force_temporary_names_for_tests(bool forced);
#endif

// Closes the written file and gives it `name`, or the first free of "stem (2).ext" up to
// "stem (100).ext", never replacing a file; any failure other than "exists" ends the search at
// once. The file's bytes are on the disk before it has a name. On failure the file is dropped.
Result<std::filesystem::path> name_new_file(NewFile& file, std::string_view name);

// Closes and removes a file that will not be named.
void drop_new_file(NewFile& file);

// create_new_file, all the bytes written, then name_new_file; a failed write leaves nothing.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes);

// Replaces the file at `path` whole, for files of the program's own: the bytes go to
// `temporary` beside it and onto the disk, then the rename makes them the file. After a crash or
// a power loss the file holds the old bytes or the new ones, never none; a failure removes the
// temporary file and leaves the old one.
Result<void> replace_file(const std::filesystem::path& path,
                          const std::filesystem::path& temporary, std::string_view bytes);

}  // namespace quov
