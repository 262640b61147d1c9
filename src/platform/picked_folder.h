// What the program makes of a folder the folder picker answered. GTK's picker makes a folder for
// a name typed into it (its inline completion once made an empty "0" inside a user's data room;
// a missing name typed in its location bar is made on Return), and such a folder is no choice of
// the user's: it is refused, and removed again while it is still empty.
#pragma once

#include "base/result.h"

#include <ctime>
#include <string>

namespace quov {

// The refusal of a folder the picker made, as the pages know it.
inline constexpr char kFolderMadeInPicker[] = "made_in_picker";

enum class PickedFolderAge {
    Before,        // there before the picker opened: the user's choice
    BornSince,     // born after the picker opened: the picker made it
    ChangedSince,  // no birth time kept; changed since and empty, so perhaps made by the picker
    NotAFolder,    // nothing, or no folder, at the path
};

// The moment a picker opens, on the clock the file system stamps new files with.
timespec picker_opened_now();
PickedFolderAge picked_folder_age(const std::string& path, const timespec& opened);
// The path of a folder that was there before the picker opened. Any other answer is refused with
// kFolderMadeInPicker; a folder born since is removed first unless something was put in it (the
// removal is rmdir's, which leaves a folder holding anything). A folder without a birth time is
// left in place: it may be the user's own.
Result<std::string> take_picked_folder(const std::string& path, const timespec& opened);

}  // namespace quov
