// What a phrase adds to a passage's bm25 score, step for step as FTS5 computes it, and the FTS5
// functions passage search registers on a connection to ask `passages_fts` about phrases: their
// row counts, their largest shares over all their rows (with the rows themselves, to keep), their
// rows among some ids, and rows scored with some phrases' shares read from memory. The phrase
// cache and the ranking both ask FTS5 through here; the statements that call these functions live
// here too, beside them.
#pragma once

#include "base/result.h"
#include "folders/kept_list.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quov {

// The phrases joined with " OR ".
std::string match_expression(const std::vector<std::string>& terms);

using RawStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
Result<RawStatement> prepare_raw(sqlite3* db, const char* sql);

double phrase_idf(std::int64_t rows, std::int64_t hits);
// One phrase's share of a row's bm25 score divided by its idf.
double share_per_idf(double frequency, double length, double average_length);
// One phrase's share of a row's bm25 score, as FTS5 computes it.
double phrase_share(double idf, double frequency, double length, double average_length);
// The most a phrase can add to any row's score: its share tends to idf * (k1 + 1) as its frequency
// grows, and never reaches it.
double phrase_most(double idf);
// Whether a row whose score is at most `most` cannot reach `floor`: below it by more than the
// rounding of sums taken in another order could explain.
bool falls_short(double most, double floor);

// The row counts of a statement's phrases, in the order of its MATCH expression.
using PhraseRows = std::vector<std::int64_t>;

// Every row's length in tokens, by id: what xColumnSize gives for the whole row.
using RowLengths = std::vector<std::uint32_t>;

// One phrase's rows over the whole index and its instances in each: with the rows' lengths, its
// share of every row's score, without walking its list again.
struct KeptPhrase {
    std::shared_ptr<const KeptList> rows;
    std::shared_ptr<const RowLengths> lengths;  // of every row, in the index state searched
    double average_length = 0;                  // of the index, as bm25 takes it
};

// bm25 of a statement whose MATCH expression is "(some phrases) AND (every phrase)": the
// phrases after the first `skip` are the search's (those with rows) whose rows are not kept, and a
// row's score is the sum of every phrase's share, those kept read from memory, the same number as
// FTS5's bm25 gives for the search's own expression. A row is returned only when its score is
// above `floor`, which the caller raises as it goes; a row that only ties it is left out.
struct BestOfSome {
    PhraseRows counted;  // the search's phrases, in the order of its expression
    // By phrase as `counted`: its kept rows, or none where the statement's expression holds it.
    std::vector<const KeptPhrase*> kept;
    std::size_t skip = 0;
    double floor = -std::numeric_limits<double>::infinity();
    // Set on the first row.
    std::vector<double> idf;
    std::vector<double> frequency;
    std::vector<std::optional<KeptListCursor>> kept_rows;  // by phrase, where kept
    const RowLengths* lengths = nullptr;
    double average_length = 0;
};

// One pass over a phrase's list: its rows and its largest share per idf over them.
struct PeakWalk {
    double average_length = 0;
    double peak = 0;
    std::int64_t rows = 0;
    // When given, every row's length is read from here and the rows are kept in `list`.
    const RowLengths* lengths = nullptr;
    std::shared_ptr<KeptList> list;
};

// Registers the functions on the connection, once.
Result<void> add_phrase_functions(sqlite3* db);

// The rows of each phrase over the whole index, in the order given, counted as bm25 counts them.
Result<PhraseRows> phrase_row_counts(sqlite3* db, const std::vector<std::string>& phrases);

// Reads `phrases` (in byte order) in one pass over each one's list: its rows, its largest share per
// idf and, given the rows' lengths, the rows themselves.
Result<std::vector<PeakWalk>> read_phrases(sqlite3* db, const std::vector<std::string>& phrases,
                                           const std::shared_ptr<const RowLengths>& lengths);

// The rows of `phrase` among `present` (sorted), with its instances in each.
Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> phrase_rows_among(
    sqlite3* db, const std::string& phrase, const std::vector<std::uint32_t>& present);

// The rows between ?3 and ?4 (the caller binds them) that match `expression`, "(some) AND (all)"
// or the search's own, each with its score by `ranking` in column 1, NULL where the score does not
// beat ranking.floor. FTS5 walks the lists of the first phrases and moves the others' lists
// straight to each of those rows, skipping what lies between.
Result<RawStatement> rows_above_floor(sqlite3* db, const std::string& expression,
                                      BestOfSome& ranking);

}  // namespace quov
