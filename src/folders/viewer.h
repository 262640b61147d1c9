// Opening what a deal folder holds: a file in its default application, the folder in the file
// manager, and a cited passage, which for a PDF opens the program's own viewer at the cited page
// with the quote highlighted. Every path a page names is resolved inside its folder first.
#pragma once

#include "base/result.h"
#include "folders/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr char kFolderNotAvailable[] = "the folder is not available";
inline constexpr char kFileNoLongerThere[] = "the file is no longer there";
inline constexpr char kNotAFileOfThisFolder[] = "not a file of this folder";

// The canonical path of `relative` inside the canonical folder (the folder itself for ""), or
// one of the three texts above. Symbolic links and ".." are resolved before the check, so no
// spelling of a path reaches outside the folder.
Result<std::string> resolve_in_folder(const std::string& folder, const std::string& relative);

// The folder of a page's id: the index's and the store's errors, or "unknown folder".
Result<Folder> known_folder(FolderId id);

// Whether `path` lies inside `folder` (or is it), compared component by component; both
// canonical.
bool lies_inside(const std::string& folder, const std::string& path);

// What the viewer looks for on the cited page: from each line of the quote of 6 characters or
// more, its first 40 and its first 16 characters (trimmed, 6 or more, no repeats), until 4 or
// more are found.
std::vector<std::string> search_phrases(std::string_view quote);

// Whether a page's path names a PDF: exactly "pdf" after its last ".", in any ASCII case.
bool names_a_pdf(std::string_view path);

// The body of deals_open_source: a PDF with a page goes to the viewer on the main thread (not
// waited for), anything else to the opener.
Result<void> open_folder_file(FolderId id, const std::string& relative,
                              std::optional<std::uint32_t> page,
                              const std::optional<std::string>& quote);

void register_viewer_commands();

}  // namespace quov
