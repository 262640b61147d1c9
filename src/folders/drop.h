// Files dropped on the main window, copied into the deal folder the page shows. The shell's drop
// handler keeps the dropped paths and tells the page; the page then calls deals_take_dropped,
// which copies them into its folder, never over a file, and leaves the reading to the watcher.
#pragma once

#include "base/result.h"
#include "folders/store.h"

#include <string>
#include <string_view>
#include <vector>

namespace quov {

// The page's scripts for the drop handler, with what each step is called in a failure log.
inline constexpr char kDragEnterScript[] = "window.quovDrag && window.quovDrag(true)";
inline constexpr char kDragLeaveScript[] = "window.quovDrag && window.quovDrag(false)";
inline constexpr char kShowDropArea[] = "show the drop area";
inline constexpr char kHideDropArea[] = "hide the drop area";
inline constexpr char kAddDroppedFiles[] = "add dropped files";
std::string dropped_script(std::size_t count);

// The local file paths of a text/uri-list, as bytes: "file:" URIs without a host or with
// "localhost", percent-decoded; comments, other schemes and hosts, and paths with a NUL are left
// out.
std::vector<std::string> paths_of_uri_list(std::string_view uri_list);

// A drop replaces whatever an earlier drop left; answers how many paths are kept now.
std::size_t keep_dropped_paths(std::vector<std::string> paths);

struct TakenDrop {
    std::vector<std::string> copied;  // names of the new files, in the order of the drop
    std::int64_t skipped = 0;
};

// Takes the kept paths (they are gone even when this fails) and copies each regular file that is
// not already inside the folder into it under a free name.
Result<TakenDrop> take_dropped(FolderId id);

// Copies the open source into the open, empty target: a clone where the file system allows it,
// else copy_file_range, else read and write; then the mode and the user.* attributes.
Result<void> copy_file_data(int source_fd, int target_fd);

void register_drop_commands();

}  // namespace quov
