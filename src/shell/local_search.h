// The local half of the search palette (`app_search_local`): deal folders whose names hold the
// query, read files whose paths hold it, and the best passages, each list bounded. The store is
// handed in as functions, so the deal folders stay below this module and a test can stand in.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::size_t kLocalFolderLimit = 5;
inline constexpr std::size_t kLocalFileLimit = 6;
inline constexpr std::size_t kLocalPassageLimit = 6;
inline constexpr std::size_t kPassagesPerFolder = 2;
inline constexpr std::size_t kSnippetLength = 160;

struct LocalFolder {
    std::int64_t id = 0;
    std::string name;
};

struct LocalFile {
    std::string rel_path;
    std::string status;  // only "read" files are found
};

struct LocalPassage {
    std::string file;  // relative to the folder
    std::string unit;  // "page", "slide", "sheet" or "section"
    std::uint32_t number = 0;
    std::string text;
};

// One opened store connection, as functions over it.
struct LocalStore {
    // Ordered by name without regard to case.
    std::function<Result<std::vector<LocalFolder>>()> list_folders;
    // Ordered by relative path without regard to case.
    std::function<Result<std::vector<LocalFile>>(std::int64_t folder)> folder_files;
    // Best first, at most `limit`. Empty while no passage search is part of the program.
    std::function<Result<std::vector<LocalPassage>>(std::int64_t folder, const std::string& query,
                                                    std::size_t limit)>
        search_passages;
};

using OpenLocalStore = std::function<Result<LocalStore>()>;

// {folders, files, passages}; a blank query answers three empty lists without opening the store.
Result<nlohmann::ordered_json> search_local(std::string_view query, const OpenLocalStore& open);

// The passage's text with every run of white space made one blank, cut to 160 characters and "…".
std::string passage_snippet(std::string_view text);

}  // namespace quov
