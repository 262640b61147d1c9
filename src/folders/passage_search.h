// Passage search over one deal folder: a question in English, Chinese or both, widened by the
// glossary, turned into an FTS5 query of quoted phrases over `passages_fts` and answered in bm25
// order. Every local search (a deal-folder question, `deals_find`, the main window's local search)
// goes through `search_passages`. Nothing here reaches the service. The ranking itself is
// passage_rank's; the phrases' MATCH expression is match_expression (phrase_scores.h).
#pragma once

#include "base/result.h"
#include "folders/store.h"
#include "readers/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

struct PassageHit {
    std::int64_t passage_id = 0;
    std::string file;  // relative to the deal folder
    std::optional<std::string> kind;
    Unit unit = Unit::Section;
    std::uint32_t number = 0;
    std::optional<std::string> name;
    std::string text;
    double score = 0;  // bm25 with its sign turned: higher is better
};

// The question with the glossary's terms appended ("{}，{}"), or the question alone.
std::string search_query_text(std::string_view question);

// The FTS5 phrases of a question, sorted in byte order without repeats; empty when nothing is
// left to search for (stop words only, separators only).
std::vector<std::string> search_terms(std::string_view question);

// At most `limit` hits of the folder, best first. No terms or a limit below 1: no hits, and the
// store is not asked.
Result<std::vector<PassageHit>> search_passages(sqlite3* db, FolderId folder,
                                                std::string_view question, std::int64_t limit);

// The same search as one statement that scores and sorts every matching row of the folder: the
// same passages and scores (other passages only where scores tie), ten times slower and more on a
// large store. Kept as the measure the faster form is checked against, and as its fallback.
Result<std::vector<PassageHit>> search_passages_in_one_statement(sqlite3* db, FolderId folder,
                                                                 std::string_view question,
                                                                 std::int64_t limit);

}  // namespace quov
