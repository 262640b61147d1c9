/*
 * Recognises decks by extension and holds the running reviews in memory for the whole process.
 * Beginning and ending a review edit the list and move its change count under one lock, so a
 * reader can compare counts before copying a folder's paths again. Nothing is stored, so each
 * process starts with an empty list.
 */
#include "folders/reviews_state.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace quov {
namespace {

struct ReviewEntry {
    FolderId folder_id;
    std::string deck_path;
};

struct ReviewsInProgress {
    std::mutex lock;
    std::vector<ReviewEntry> entries;
    std::uint64_t changes = 0;
};

ReviewsInProgress& reviews() {
    static ReviewsInProgress list;
    return list;
}

}  // namespace

bool is_deck(std::string_view path) {
    // Only the last dot counts: "plan.v2.PDF" is a deck, a file named just "pdf" is not.
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(path.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == "pdf" || extension == "pptx" || extension == "pptm";
}

bool reviews_begin(FolderId folder_id, const std::string& deck_path) {
    auto& list = reviews();
    std::lock_guard guard(list.lock);
    // Search and insertion share one lock hold; otherwise two callers could both find the pair
    // absent and start the same review.
    const bool running = std::any_of(
        list.entries.begin(), list.entries.end(),
        [&](const ReviewEntry& e) { return e.folder_id == folder_id && e.deck_path == deck_path; });
    if (running) return false;
    list.entries.push_back({folder_id, deck_path});
    ++list.changes;
    return true;
}

void reviews_end(FolderId folder_id, const std::string& deck_path) {
    auto& list = reviews();
    std::lock_guard guard(list.lock);
    // erase_if answers how many entries went, so ending an unlisted pair leaves the count unmoved.
    list.changes += std::erase_if(list.entries, [&](const ReviewEntry& e) {
        return e.folder_id == folder_id && e.deck_path == deck_path;
    });
}

std::uint64_t reviews_changes() {
    auto& list = reviews();
    std::lock_guard guard(list.lock);
    return list.changes;
}

std::vector<std::string> reviews_of_folder(FolderId folder_id) {
    auto& list = reviews();
    std::lock_guard guard(list.lock);
    std::vector<std::string> paths;
    for (const auto& e : list.entries) {
        if (e.folder_id == folder_id) paths.push_back(e.deck_path);
    }
    return paths;
}

}  // namespace quov
