// What passage search keeps of the full-text index between searches, for the whole process: each
// phrase's row count, its largest share per idf and, within a memory cap, its rows, all of one
// index state, beside every row's length. The scan's followed writes (index_writes) move it to
// the next state: the lengths and totals at once, a kept phrase's rows patched from the rows the
// writes changed when a search next asks for it. A write it cannot follow starts it anew.
#pragma once

#include "base/result.h"
#include "folders/index_writes.h"
#include "folders/phrase_scores.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quov {

// A phrase's largest share per idf over its rows, and its rows when kept.
struct PhrasePeak {
    double peak = 0;
    std::shared_ptr<const KeptPhrase> list;
    bool read_to_keep = false;  // read by a pass that tried to keep its rows: kept, or too many
};

// Whether phrases' rows may be kept in the index state: the cache is of it and has room.
bool lists_keepable(const IndexState& state);

// Every term's row count over the whole index, from the cache where it holds the term in the
// index state searched (brought along the writes since, where it was); the others are read with
// their largest shares and rows, and kept, where lists_keepable, else counted in one statement.
Result<PhraseRows> phrase_rows(sqlite3* db, const IndexState& state,
                               const std::vector<std::string>& terms);

// The largest share per idf of the phrases at `wanted` among `terms`, with their kept rows, from
// the cache while it is of the index state searched; when `count_missing`, the others are read in
// one pass, else left as none. Their rows are kept too where lists_keepable, and then a phrase
// read before without its rows is read again.
Result<std::vector<std::optional<PhrasePeak>>> phrase_peak_list(
    sqlite3* db, const IndexState& state, const std::vector<std::string>& terms,
    const std::vector<std::size_t>& wanted, bool count_missing);

// Every row's length by id, read from FTS5's record of them; none when the ids are too sparse
// (or too large) for a table by id.
Result<std::shared_ptr<const RowLengths>> row_lengths(sqlite3* db, const IndexState& state);

}  // namespace quov
