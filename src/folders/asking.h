// Deal-folder questions: a question about one folder is answered by the service from that
// folder's best passages only. The pick (at most 10 passages, 4 of one file, 24,000 characters),
// the `sent` log written before anything leaves, the upload, the question and its wait, the early
// removal of the upload, and the stored turn. `ask_with_passages` is the part from the
// availability check to the early removal, which deck reviews share.
#pragma once

#include "base/result.h"
#include "folders/ask_service.h"
#include "folders/passage_search.h"
#include "folders/records.h"
#include "folders/turns.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quov {

inline constexpr std::int64_t kAskSearchHits = 40;
inline constexpr std::size_t kAskPassages = 10;
inline constexpr std::size_t kAskPassagesPerFile = 4;
inline constexpr std::size_t kAskPassageChars = 24'000;
inline constexpr std::size_t kQuestionChars = 8'000;
inline constexpr std::size_t kPassageLabelChars = 280;

inline constexpr char kAvailablePath[] = "/api/desktop/passages/available";
inline constexpr char kPassagesPath[] = "/api/desktop/passages";

inline constexpr char kRejectQuestion[] = "question";
inline constexpr char kRejectNotAvailable[] = "not_available";
inline constexpr char kRejectLog[] = "log";

// What `ask_with_passages` answers.
struct AskOutcome {
    std::string answer;  // Markdown; empty when the service gave none
    std::string conversation_id;
    std::optional<std::string> conversation_url;
    bool partial = false;
};

// The hits picked in order, numbered from 1, as the sources of a question.
std::vector<Source> pick_passages(const std::vector<PassageHit>& hits);
// "{file name} · {locator}", cut to 280 characters with "…".
std::string passage_label(const Source& source);
// The upload body {"passages": [{"source", "text"}...]}.
std::string upload_body(const std::vector<Source>& sources);
// "desktop-{nanoseconds}-{process id}-{counter}"; the counter is shared by the whole process.
std::string next_ask_key();

// Whether the account may send passages.
Result<std::monostate, AskFailure> passages_available();
// When the folder was added (none: no folder has the id), noted as a question or review begins,
// with a connection of its own (blocking pool).
Result<std::optional<std::int64_t>> read_folder_added_at(FolderId folder);
// The folder's best 40 hits for a question, with a connection of its own (blocking pool).
Result<std::vector<PassageHit>> search_for_ask(FolderId folder, std::string_view question);
// Writes the rows with a connection of its own whose commits reach the disk before they return
// (blocking pool); kUnknownFolder when the rows' folder id now names a folder added at another
// time than `folder_added_at`.
Result<void> record_sent(const std::vector<SentEntry>& rows,
                         std::optional<std::int64_t> folder_added_at);

// Asks with the sources: none are checked, logged or uploaded when there are none. Nothing is
// logged or sent once the folder's id names another folder than the one added at
// `folder_added_at`: the failure is kUnknownFolder.
Result<AskOutcome, AskFailure> ask_with_passages(const std::optional<std::string>& conversation_id,
                                                 const std::string& question_for_service,
                                                 const std::string& question_for_log,
                                                 const std::vector<Source>& sources,
                                                 FolderId folder,
                                                 std::optional<std::int64_t> folder_added_at);

// The whole question of `deals_ask`: the stored turn's view, or the rejection text.
Result<nlohmann::ordered_json> ask_deal_folder(FolderId folder, std::string_view question,
                                               const std::optional<std::string>& conversation_id);

}  // namespace quov
