// What a deck is, and ReviewsInProgress: the process-wide list of first-look reviews under way,
// one entry per (folder, deck path), behind its own lock. The listings only read it.
#pragma once

#include "folders/store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

// A PDF or PowerPoint file: "pdf", "pptx" or "pptm" after the last ".", in any ASCII case.
bool is_deck(std::string_view path);

// Adds the pair; false when a review of it is already under way.
bool reviews_begin(FolderId folder_id, const std::string& deck_path);
void reviews_end(FolderId folder_id, const std::string& deck_path);
// The deck paths of one folder's reviews, in the list's order, copied under the lock.
std::vector<std::string> reviews_of_folder(FolderId folder_id);
// How often the list has changed: the lists differ only after it moved.
std::uint64_t reviews_changes();

}  // namespace quov
