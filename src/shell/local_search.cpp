/*
 * Answers a palette query by one pass over the store's folders, filling the folder, file and
 * passage lists side by side. Folder names and file paths are matched here as lower-cased
 * substrings, while passages come from the store's own search, which gets the query in its
 * original case. The first store error ends the search and drops whatever was already found.
 */
#include "shell/local_search.h"

#include "base/unicode_text.h"
#include "shell/lookup.h"

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kQueryLimit = 200;
constexpr std::string_view kReadStatus = "read";
constexpr std::string_view kEllipsis = "…";

ordered_json empty_answer() {
    ordered_json answer = ordered_json::object();
    answer["folders"] = ordered_json::array();
    answer["files"] = ordered_json::array();
    answer["passages"] = ordered_json::array();
    return answer;
}

bool contains(const std::string& haystack_lower, const std::string& needle_lower) {
    return haystack_lower.find(needle_lower) != std::string::npos;
}

}  // namespace

// The ellipsis comes on top of the limit: 160 tidied characters come back whole, while 161 or more
// become the first 160 plus "…".
std::string passage_snippet(std::string_view text) {
    std::string single = clip_words(text, std::string::npos);
    if (count_chars(single) <= kSnippetLength) return single;
    return std::string(first_chars(single, kSnippetLength)) + std::string(kEllipsis);
}

Result<ordered_json> search_local(std::string_view text, const OpenLocalStore& open) {
    // Trimmed before the cut, so leading blanks do not use up the 200 characters.
    const std::string query(first_chars(trim_white(text), kQueryLimit));
    if (query.empty()) return empty_answer();
    const std::string lower = to_lower_full(query);

    auto store = open();
    if (!store) return store.error();
    auto folders = store->list_folders();
    if (!folders) return folders.error();

    // All three keys exist before the references below are taken; ordered_json keeps its members
    // in a vector, so adding a key later could leave those references dangling.
    ordered_json answer = empty_answer();
    auto& found_folders = answer["folders"];
    auto& found_files = answer["files"];
    auto& found_passages = answer["passages"];
    for (const LocalFolder& folder : *folders) {
        if (found_folders.size() < kLocalFolderLimit && contains(to_lower_full(folder.name), lower))
            found_folders.push_back({{"id", folder.id}, {"name", folder.name}});

        // A full list skips the store call, but the loop goes on because the other lists may still
        // have room.
        if (found_files.size() < kLocalFileLimit) {
            auto files = store->folder_files(folder.id);
            if (!files) return files.error();
            for (const LocalFile& file : *files) {
                if (found_files.size() == kLocalFileLimit) break;
                if (file.status != kReadStatus || !contains(to_lower_full(file.rel_path), lower))
                    continue;
                found_files.push_back(
                    {{"folder_id", folder.id}, {"folder", folder.name}, {"path", file.rel_path}});
            }
        }

        // The search function may be unset, and calling an empty std::function throws; the
        // passages list then stays empty.
        if (found_passages.size() < kLocalPassageLimit && store->search_passages) {
            auto hits = store->search_passages(folder.id, query, kPassagesPerFolder);
            if (!hits) return hits.error();
            for (const LocalPassage& hit : *hits) {
                // Folders can give uneven numbers of hits: with five found and two more arriving,
                // only the first is taken.
                if (found_passages.size() == kLocalPassageLimit) break;
                found_passages.push_back({{"folder_id", folder.id},
                                          {"folder", folder.name},
                                          {"file", hit.file},
                                          {"unit", hit.unit},
                                          {"number", hit.number},
                                          {"text", passage_snippet(hit.text)}});
            }
        }
    }
    return answer;
}

}  // namespace quov
