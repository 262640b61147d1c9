// Whether a folder the folder picker answered was there before the picker opened. GTK's picker
// makes a folder for a name typed into it (its inline completion once made an empty "0" inside a
// user's data room), and such a folder is no choice of the user's.
#pragma once

#include <ctime>
#include <string>

namespace quov {

// The moment a picker opens, on the clock the file system stamps new files with.
timespec picker_opened_now();
// An existing folder born before `opened`. Where the file system keeps no birth time, a folder
// changed since and still empty counts as made since.
bool folder_existed_before(const std::string& path, const timespec& opened);

}  // namespace quov
