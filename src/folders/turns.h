// Turns: one question about a deal folder (or one first-look review of a deck) with the service's
// answer, kept in the store's `turns` table. The records `Source` and `TurnView` and their JSON
// forms, the label of a passage's place, the folder-relative path of a saved document, and the
// history a page reads back after a restart.
#pragma once

#include "base/result.h"
#include "folders/records.h"
#include "readers/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr char kTurnKindQuestion[] = "question";
inline constexpr char kTurnKindReview[] = "review";
inline constexpr std::int64_t kHistoryTurns = 50;

// One passage cited by an answer as "[L{number}]".
struct Source {
    std::uint64_t number = 0;
    std::string file;  // relative to the deal folder, components joined with "/"
    Unit unit = Unit::Section;
    std::uint32_t page = 0;
    std::optional<std::string> name;
    std::string text;  // as it was sent
};

struct TurnView {
    std::int64_t id = 0;
    std::string kind;
    std::string question;
    std::string html;
    std::vector<Source> sources;
    std::optional<std::string> conversation_id;
    std::optional<std::string> conversation_url;
    bool partial = false;
    bool has_table = false;
    std::vector<std::string> files;
    std::int64_t asked_at = 0;
};

// What a caller hands to `store_turn`.
struct NewTurn {
    FolderId folder_id = 0;
    std::string kind;
    std::string question;
    std::string answer;
    std::vector<Source> sources;
    std::optional<std::string> conversation_id;
    std::optional<std::string> conversation_url;
    bool partial = false;
    // When the folder was added, as the work found it at its start (folder_added_at); none takes
    // the folder of that id as it is now.
    std::optional<std::int64_t> folder_added_at;
};

nlohmann::ordered_json write_source(const Source& source);
// The compact JSON array the `sources` column holds ("[]" for none).
std::string write_sources(const std::vector<Source>& sources);
// An unknown unit word, a missing key other than `name`, a wrong type or a key given twice makes
// the whole list unreadable.
Result<std::vector<Source>> read_sources(std::string_view json_text);

// The `saved_files` column's paths; a text that is not a JSON array of texts is no list.
std::vector<std::string> read_saved_files(std::string_view json_text);

// The place of a passage as the user reads it: its name when it has one (also an empty one),
// else "p. 3", "slide 3" or "part 3" in the user's language.
std::string locator_label(Unit unit, std::uint32_t number, const std::optional<std::string>& name);

// The part of a "/"-separated folder-relative path after its last "/".
std::string_view file_name_of(std::string_view rel_path);

// A saved file's path with the deal folder's path stripped (none when it lies outside) as text:
// components joined with "/", bytes that are not UTF-8 replaced.
std::optional<std::string> relative_saved_path(const std::optional<std::filesystem::path>& rel);

// Inserts the turn on the blocking pool with a connection of its own; the stored turn, or the
// text of `folder_index`, of the store (kUnknownFolder when another folder has the id now), or of
// the failed task.
Result<Turn> store_turn(const NewTurn& turn);

TurnView turn_view(Turn turn);
nlohmann::ordered_json write_turn_view(TurnView view);

// The folder's latest 50 turns, oldest first, as the JSON array `deals_history` answers.
Result<nlohmann::ordered_json> turn_history(sqlite3* db, FolderId folder);

}  // namespace quov
