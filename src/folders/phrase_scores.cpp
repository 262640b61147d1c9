#include "folders/phrase_scores.h"

#include "folders/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace quov {
namespace {

// bm25 counts the rows of each of a statement's phrases in a pass over the phrase's whole list,
// for every statement: a large part of a search's time in a large store. The counts depend on the
// index alone, so they are kept, while the index stays as it was, and handed to quov_bm25_above:
// FTS5's bm25 formula, step for step, with the counts given. The same numbers come out.
constexpr char kScoreFunction[] = "quov_bm25_above";
constexpr char kScoreType[] = "quov_bm25_above";
constexpr char kCountFunction[] = "quov_phrase_rows";
constexpr char kPhraseRowsType[] = "quov_phrase_rows";
constexpr char kPeakFunction[] = "quov_phrase_peak";
constexpr char kPhrasePeaksType[] = "quov_phrase_peak";
constexpr char kFrequencyFunction[] = "quov_phrase_frequency";
// Relative: scores are sums of a few dozen shares at most, each rounded once.
constexpr double kRoundingSlack = 1e-9;
constexpr double kK1 = 1.2;  // bm25's constants, as FTS5 has them
constexpr double kB = 0.75;
// Counts the rows of every phrase of ?1 into the list at ?2, the way bm25 counts them; no row
// matching means every phrase has none.
constexpr char kCountPhraseRows[] =
    "SELECT quov_phrase_rows(passages_fts, ?2) FROM passages_fts WHERE passages_fts MATCH ?1\n"
    "LIMIT 1";
// The largest share a row gives each phrase of ?1 (with rows), divided by the phrase's idf, into
// the list at ?2: one pass over each phrase's list.
constexpr char kPeakPhrases[] =
    "SELECT quov_phrase_peak(passages_fts, ?2) FROM passages_fts WHERE passages_fts MATCH ?1\n"
    "LIMIT 1";
// A phrase's rows from an id on, with its instances in each.
constexpr char kPhraseRowsFrom[] =
    "SELECT rowid, quov_phrase_frequency(passages_fts) FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND rowid >= ?2";
// The rows between two ids that hold one of some phrases, scored with every phrase of the search
// (?1 is "(some) AND (all)"; see `BestOfSome`).
constexpr char kRankSome[] =
    "SELECT rowid, quov_bm25_above(passages_fts, ?2) FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND rowid BETWEEN ?3 AND ?4";

// A phrase's instances in the row of `fts`.
int phrase_frequency(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, double& frequency) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    const int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset);
    frequency = 0.0;
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset))
        frequency += 1.0;
    return rc;
}

void bm25_above_floor(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                      int count, sqlite3_value** values) {
    auto* ranking = count > 0
                        ? static_cast<BestOfSome*>(sqlite3_value_pointer(values[0], kScoreType))
                        : nullptr;
    const int phrases = api->xPhraseCount(fts);
    if (!ranking || ranking->kept.size() != ranking->counted.size() ||
        ranking->skip + static_cast<std::size_t>(
                            std::count(ranking->kept.begin(), ranking->kept.end(), nullptr)) !=
            static_cast<std::size_t>(phrases)) {
        sqlite3_result_error(context, "quov_bm25_above needs the row count of every phrase", -1);
        return;
    }
    int rc = SQLITE_OK;
    if (ranking->idf.empty()) {
        sqlite3_int64 rows = 0, tokens = 0;
        rc = api->xRowCount(fts, &rows);
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        ranking->average_length = static_cast<double>(tokens) / static_cast<double>(rows);
        for (std::int64_t hits : ranking->counted) ranking->idf.push_back(phrase_idf(rows, hits));
        ranking->frequency.resize(ranking->idf.size());
        ranking->kept_rows.resize(ranking->idf.size());
        for (std::size_t i = 0; i < ranking->kept.size(); ++i) {
            if (!ranking->kept[i]) continue;
            ranking->kept_rows[i].emplace(*ranking->kept[i]->rows);
            ranking->lengths = ranking->kept[i]->lengths.get();
        }
    }
    const sqlite3_int64 id = api->xRowid(fts);
    // Each phrase's instances in the row, read from its own position list (the ones bm25 counts
    // through xInst, without merging every phrase's list into one), or from its kept rows.
    for (std::size_t i = 0, in_expression = ranking->skip; i < ranking->frequency.size(); ++i) {
        if (auto& kept = ranking->kept_rows[i]) {
            ranking->frequency[i] = id >= 0 && id <= std::numeric_limits<std::uint32_t>::max()
                                        ? kept->frequency_of(static_cast<std::uint32_t>(id))
                                        : 0.0;
            continue;
        }
        rc = phrase_frequency(api, fts, static_cast<int>(in_expression++), ranking->frequency[i]);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
    }
    const auto& idf = ranking->idf;
    const auto& frequency = ranking->frequency;
    // First without reading the row's length: taken as none, each share is the largest it can be.
    double most = 0.0;
    for (std::size_t i = 0; i < idf.size(); ++i)
        most += phrase_share(idf[i], frequency[i], 0.0, ranking->average_length);
    if (falls_short(most, ranking->floor)) {
        sqlite3_result_null(context);
        return;
    }
    double length = 0.0;
    if (ranking->lengths && id >= 0 && static_cast<std::uint64_t>(id) < ranking->lengths->size()) {
        length = (*ranking->lengths)[static_cast<std::size_t>(id)];
    } else {
        int tokens = 0;
        rc = api->xColumnSize(fts, -1, &tokens);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        length = static_cast<double>(tokens);
    }
    double score = 0.0;
    for (std::size_t i = 0; i < idf.size(); ++i)
        score += phrase_share(idf[i], frequency[i], length, ranking->average_length);
    if (score <= ranking->floor) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_double(context, score);
}

// The rows of every phrase of the expression, counted as bm25 counts them, into the list given.
void count_phrase_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                       int count, sqlite3_value** values) {
    auto* counted =
        count > 0 ? static_cast<PhraseRows*>(sqlite3_value_pointer(values[0], kPhraseRowsType))
                  : nullptr;
    const int phrases = api->xPhraseCount(fts);
    if (!counted || counted->size() != static_cast<std::size_t>(phrases)) {
        sqlite3_result_error(context, "quov_phrase_rows needs a list for every phrase", -1);
        return;
    }
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 rows = 0;
        const int rc =
            api->xQueryPhrase(fts, i, &rows, [](const Fts5ExtensionApi*, Fts5Context*, void* rows) {
                ++*static_cast<sqlite3_int64*>(rows);
                return SQLITE_OK;
            });
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        (*counted)[static_cast<std::size_t>(i)] = rows;
    }
    sqlite3_result_null(context);
}

// One row of a phrase's list: its share per idf, if above the largest yet. Without the lengths
// at hand, the length is read only when the share with no length at all would be above it.
int peak_of_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* walk_data) {
    auto* walk = static_cast<PeakWalk*>(walk_data);
    ++walk->rows;
    double f = 0.0;
    if (const int rc = phrase_frequency(api, fts, 0, f); rc != SQLITE_OK) return rc;
    if (walk->list) {
        const sqlite3_int64 id = api->xRowid(fts);
        if (id < 0 || static_cast<std::uint64_t>(id) >= walk->lengths->size() ||
            f > std::numeric_limits<std::uint32_t>::max()) {
            walk->list.reset();  // a row the lengths do not know: the list is not kept
        } else {
            walk->list->add(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(f));
            const double length = (*walk->lengths)[static_cast<std::size_t>(id)];
            walk->peak = std::max(walk->peak, share_per_idf(f, length, walk->average_length));
            return SQLITE_OK;
        }
    }
    if (share_per_idf(f, 0.0, walk->average_length) <= walk->peak) return SQLITE_OK;
    int tokens = 0;
    if (const int rc = api->xColumnSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
    walk->peak =
        std::max(walk->peak, share_per_idf(f, static_cast<double>(tokens), walk->average_length));
    return SQLITE_OK;
}

// The instances of the expression's one phrase in the row.
void row_frequency(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                   sqlite3_value**) {
    double frequency = 0.0;
    if (const int rc = phrase_frequency(api, fts, 0, frequency); rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(frequency));
}

// The largest share per idf of every phrase of the expression over all its rows, into the walks
// given (one per phrase): times the idf, the most the phrase adds to any row of the index as it
// is. A walk given the rows' lengths also keeps the phrase's rows.
void phrase_peaks(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                  int count, sqlite3_value** values) {
    auto* walks = count > 0 ? static_cast<std::vector<PeakWalk>*>(
                                  sqlite3_value_pointer(values[0], kPhrasePeaksType))
                            : nullptr;
    const int phrases = api->xPhraseCount(fts);
    if (!walks || walks->size() != static_cast<std::size_t>(phrases)) {
        sqlite3_result_error(context, "quov_phrase_peak needs a walk for every phrase", -1);
        return;
    }
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        PeakWalk& walk = (*walks)[static_cast<std::size_t>(i)];
        walk.average_length = static_cast<double>(tokens) / static_cast<double>(rows);
        rc = api->xQueryPhrase(fts, i, &walk, peak_of_row);
        if (walk.list) walk.list->seal();
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    sqlite3_result_null(context);
}

Result<fts5_api*> fts5_of(sqlite3* db) {
    auto query = prepare_raw(db, "SELECT fts5(?1)");
    if (!query) return query.error();
    fts5_api* fts5 = nullptr;
    sqlite3_bind_pointer(query->get(), 1, &fts5, "fts5_api_ptr", nullptr);
    sqlite3_step(query->get());
    if (!fts5) return fail("the store has no FTS5");
    return fts5;
}

}  // namespace

std::string match_expression(const std::vector<std::string>& terms) {
    std::string expression;
    for (const std::string& term : terms) {
        if (!expression.empty()) expression += " OR ";
        expression += term;
    }
    return expression;
}

Result<RawStatement> prepare_raw(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return fail(store_error(db));
    return RawStatement(stmt, &sqlite3_finalize);
}

double phrase_idf(std::int64_t rows, std::int64_t hits) {
    const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

double share_per_idf(double frequency, double length, double average_length) {
    return (frequency * (kK1 + 1.0)) / (frequency + kK1 * (1 - kB + kB * length / average_length));
}

double phrase_share(double idf, double frequency, double length, double average_length) {
    return idf * share_per_idf(frequency, length, average_length);
}

double phrase_most(double idf) {
    return idf * (kK1 + 1.0);
}

bool falls_short(double most, double floor) {
    return most * (1 + kRoundingSlack) < floor;
}

Result<void> add_phrase_functions(sqlite3* db) {
    if (sqlite3_get_clientdata(db, kScoreFunction)) return {};
    auto found = fts5_of(db);
    if (!found) return found.error();
    fts5_api* fts5 = *found;
    if (fts5->xCreateFunction(fts5, kScoreFunction, nullptr, bm25_above_floor, nullptr) !=
            SQLITE_OK ||
        fts5->xCreateFunction(fts5, kCountFunction, nullptr, count_phrase_rows, nullptr) !=
            SQLITE_OK ||
        fts5->xCreateFunction(fts5, kPeakFunction, nullptr, phrase_peaks, nullptr) != SQLITE_OK ||
        fts5->xCreateFunction(fts5, kFrequencyFunction, nullptr, row_frequency, nullptr) !=
            SQLITE_OK) {
        return fail(store_error(db));
    }
    sqlite3_set_clientdata(db, kScoreFunction, const_cast<char*>(kScoreFunction), nullptr);
    return {};
}

Result<PhraseRows> phrase_row_counts(sqlite3* db, const std::vector<std::string>& phrases) {
    auto query = prepare_raw(db, kCountPhraseRows);
    if (!query) return query.error();
    const std::string expression = match_expression(phrases);
    PhraseRows counted(phrases.size(), 0);
    sqlite3_bind_text(query->get(), 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_pointer(query->get(), 2, &counted, kPhraseRowsType, nullptr);
    if (const int rc = sqlite3_step(query->get()); rc != SQLITE_ROW && rc != SQLITE_DONE)
        return fail(store_error(db));
    return counted;
}

Result<std::vector<PeakWalk>> read_phrases(sqlite3* db, const std::vector<std::string>& phrases,
                                           const std::shared_ptr<const RowLengths>& lengths) {
    auto query = prepare_raw(db, kPeakPhrases);
    if (!query) return query.error();
    const std::string expression = match_expression(phrases);
    std::vector<PeakWalk> walks(phrases.size());
    if (lengths) {
        for (PeakWalk& walk : walks) {
            walk.lengths = lengths.get();
            walk.list = std::make_shared<KeptList>();
        }
    }
    sqlite3_bind_text(query->get(), 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_pointer(query->get(), 2, &walks, kPhrasePeaksType, nullptr);
    const int rc = sqlite3_step(query->get());
    // SQLITE_DONE: no phrase has rows, and each list is kept empty.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(store_error(db));
    return walks;
}

Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> phrase_rows_among(
    sqlite3* db, const std::string& phrase, const std::vector<std::uint32_t>& present) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    if (present.empty()) return rows;
    auto query = prepare_raw(db, kPhraseRowsFrom);
    if (!query) return query.error();
    sqlite3_bind_text(query->get(), 1, phrase.data(), static_cast<int>(phrase.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(query->get(), 2, present.front());
    for (;;) {
        const int rc = sqlite3_step(query->get());
        if (rc == SQLITE_DONE) return rows;
        if (rc != SQLITE_ROW) return fail(store_error(db));
        const std::int64_t id = sqlite3_column_int64(query->get(), 0);
        if (id > present.back()) return rows;
        if (!std::binary_search(present.begin(), present.end(), id)) continue;
        rows.emplace_back(static_cast<std::uint32_t>(id),
                          static_cast<std::uint32_t>(std::clamp<sqlite3_int64>(
                              sqlite3_column_int64(query->get(), 1), 0,
                              std::numeric_limits<std::uint32_t>::max())));
    }
}

Result<RawStatement> rows_above_floor(sqlite3* db, const std::string& expression,
                                      BestOfSome& ranking) {
    auto query = prepare_raw(db, kRankSome);
    if (!query) return query.error();
    sqlite3_stmt* stmt = query->get();
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_pointer(stmt, 2, &ranking, kScoreType, nullptr);
    return query;
}

}  // namespace quov
