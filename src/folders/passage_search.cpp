#include "folders/passage_search.h"

#include "base/unicode_text.h"
#include "folders/glossary.h"
#include "folders/index_writes.h"
#include "folders/kept_list.h"
#include "folders/records.h"
#include "readers/outcome.h"
#include "readers/terms.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quov {
namespace {

constexpr std::string_view kTermSeparator = "，";  // U+FF0C
constexpr std::size_t kLongestCjkPhrase = 4;       // characters; longer runs go pair by pair

constexpr std::array<std::string_view, 41> kEnglishStopWords = {
    "a",    "an",  "and",    "are",  "as",    "at",   "be",  "by",    "can",   "did",   "do",
    "does", "for", "from",   "how",  "in",    "is",   "it",  "its",   "me",    "of",    "on",
    "or",   "our", "please", "show", "tell",  "that", "the", "their", "there", "these", "this",
    "to",   "was", "were",   "what", "which", "who",  "why", "with"};

constexpr std::array<std::string_view, 22> kChineseStopPairs = {
    "什么", "是什", "么是", "多少", "是多", "哪些", "哪个", "如何", "怎么", "请问", "一下",
    "我们", "他们", "这个", "那个", "的是", "了吗", "是否", "有没", "没有", "有哪", "是哪"};

// The statement as the search was first written: every column of every matching row of the
// folder goes through the sorter, passage text included.
constexpr char kSearchQuery[] =
    "SELECT passages.id, files.rel_path, files.kind, passages.unit, passages.number,\n"
    "passages.name, passages.text, bm25(passages_fts) AS score\n"
    "FROM passages_fts\n"
    "JOIN passages ON passages.id = passages_fts.rowid\n"
    "JOIN files ON files.id = passages.file_id\n"
    "WHERE passages_fts MATCH ?1 AND files.folder_id = ?2\n"
    "ORDER BY score\n"
    "LIMIT ?3";

// Passages per folder as the scan counted them; it only chooses the smaller set to gather.
constexpr char kFolderShare[] =
    "SELECT COALESCE(SUM(passages) FILTER (WHERE folder_id = ?1), 0), COALESCE(SUM(passages), 0)\n"
    "FROM files";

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
// Phrase row counts kept for the index state they were counted in; cleared past this many.
constexpr std::size_t kMostCachedPhrases = 100000;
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
// The folder's passage ids, or those of the other folders when it holds most passages: the
// smaller set, gathered once per search and tested in memory. CROSS JOIN keeps the files first:
// the folder's files, then their passages through `passages_by_file`, not every passage.
constexpr char kFolderIds[] =
    "SELECT passages.id FROM files CROSS JOIN passages ON passages.file_id = files.id\n"
    "WHERE files.folder_id = ?1";
constexpr char kOtherFolderIds[] =
    "SELECT passages.id FROM files CROSS JOIN passages ON passages.file_id = files.id\n"
    "WHERE files.folder_id <> ?1";
// The rows' lengths in tokens, as FTS5 keeps them (one variable-length integer per column).
constexpr char kRowLengths[] = "SELECT id, sz FROM passages_fts_docsize ORDER BY id";
constexpr char kRowLengthsFrom[] =
    "SELECT id, sz FROM passages_fts_docsize WHERE id >= ?1 ORDER BY id";
// A phrase's rows from an id on, with its instances in each.
constexpr char kPhraseRowsFrom[] =
    "SELECT rowid, quov_phrase_frequency(passages_fts) FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND rowid >= ?2";
// Rows changed by followed writes, kept while a phrase kept before them may still be brought
// along; past this many the kept phrases are dropped.
constexpr std::size_t kMostFollowedRows = 400000;
// Milliseconds a search waits for a write that has committed to reach the journal.
constexpr int kMostPublishWaits = 50;
// Phrase lists kept in memory for one index state (about two bytes a row), the rows' lengths
// aside.
constexpr std::size_t kMostKeptBytes = std::size_t{48} << 20;
// A folder searched id range by id range when its passages form at most this many runs of ids.
constexpr std::size_t kMostSpans = 64;
// The rows between two ids that hold one of some phrases, scored with every phrase of the search
// (?1 is "(some) AND (all)"; see `BestOfSome`). FTS5 walks the lists of the first phrases and
// moves the others' lists straight to each of those rows, skipping what lies between.
constexpr char kRankSome[] =
    "SELECT rowid, quov_bm25_above(passages_fts, ?2) FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND rowid BETWEEN ?3 AND ?4";
// The rarest phrases walked first, while their rows together stay within this share of the
// index's rows (1 in 500: 2,000 of a million).
constexpr std::int64_t kFirstWalkShare = 500;
// A walk whose lists hold more rows than this share of the index's (1 in 10) first bounds the
// phrases left by their largest shares (see rank_best).
constexpr std::int64_t kPeakWalkShare = 10;
constexpr char kHitQuery[] =
    "SELECT passages.id, files.rel_path, files.kind, passages.unit, passages.number,\n"
    "passages.name, passages.text\n"
    "FROM passages JOIN files ON files.id = passages.file_id\n"
    "WHERE passages.id = ?1";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool separates_words(char32_t c) {
    switch (c) {
        case U'!':
        case U'(':
        case U')':
        case U',':
        case U':':
        case U';':
        case U'?':
        case 0xFF01:
        case 0xFF08:
        case 0xFF09:
        case 0xFF0C:
        case 0xFF1A:
        case 0xFF1B:
        case 0xFF1F:
        case 0x3001:
        case 0x3002:
            return true;
        default:
            return is_white_space(c);
    }
}

std::vector<std::string> query_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point_or_replacement(text, pos);
        if (!separates_words(c)) {
            current.append(text.substr(start, pos - start));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string phrase_of(const std::vector<std::string>& items) {
    std::string phrase = "\"";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) phrase += ' ';
        phrase += items[i];
    }
    phrase += '"';
    return phrase;
}

void add_cjk_token_terms(const std::string& run, std::vector<std::string>& terms) {
    const auto pairs = cjk_bigrams(run);
    if (count_chars(run) <= kLongestCjkPhrase) {
        terms.push_back(phrase_of(pairs));
        return;
    }
    for (const std::string& pair : pairs) {
        if (!listed(kChineseStopPairs, pair)) terms.push_back(phrase_of({pair}));
    }
}

void add_word_terms(std::string_view word, std::vector<std::string>& terms) {
    const auto tokens = fold_terms(word);
    if (tokens.empty()) return;
    const bool any_cjk =
        std::any_of(tokens.begin(), tokens.end(), [](const TermToken& t) { return t.cjk; });
    if (!any_cjk) {
        if (tokens.size() == 1 && listed(kEnglishStopWords, tokens[0].text)) return;
        std::vector<std::string> items;
        for (const TermToken& token : tokens) items.push_back(token.text);
        terms.push_back(phrase_of(items));
        return;
    }
    for (const TermToken& token : tokens) {
        if (token.cjk) {
            add_cjk_token_terms(token.text, terms);
        } else if (!listed(kEnglishStopWords, token.text)) {
            terms.push_back(phrase_of({token.text}));
        }
    }
}

// Columns id, rel_path, kind, unit, number, name, text; the score is set by the caller.
Result<PassageHit> hit_row(const Statement& row) {
    PassageHit hit;
    auto id = row.int64(0);
    if (!id) return id.error();
    auto file = row.text(1);
    if (!file) return file.error();
    auto kind = row.optional_text(2);
    if (!kind) return kind.error();
    auto unit = row.text(3);
    if (!unit) return unit.error();
    auto number = row.int64(4);
    if (!number) return number.error();
    if (*number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return fail("passage number out of range");
    }
    auto name = row.optional_text(5);
    if (!name) return name.error();
    auto text = row.text(6);
    if (!text) return text.error();
    hit.passage_id = *id;
    hit.file = std::move(file.value());
    hit.kind = std::move(kind.value());
    hit.unit = unit_from_text(*unit);
    hit.number = static_cast<std::uint32_t>(*number);
    hit.name = std::move(name.value());
    hit.text = std::move(text.value());
    return hit;
}

struct Ranked {
    std::int64_t id = 0;
    double score = 0;
};

// A read transaction, ended when the search is done.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* db) : db_(db) {}
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    ~ReadSnapshot() { (void)exec_sql(db_, "COMMIT"); }

private:
    sqlite3* db_;
};

Result<bool> folder_holds_most_passages(sqlite3* db, FolderId folder) {
    auto query = Statement::prepare(db, kFolderShare);
    if (!query) return query.error();
    query->bind(1, folder);
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return false;
    auto mine = query->int64(0);
    if (!mine) return mine.error();
    auto all = query->int64(1);
    if (!all) return all.error();
    return *mine * 2 > *all;
}

using RawStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Result<RawStatement> prepare_raw(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return fail(store_error(db));
    return RawStatement(stmt, &sqlite3_finalize);
}

// The row counts of a statement's phrases, in the order of its MATCH expression; handed to
// quov_phrase_rows as a pointer argument.
using PhraseRows = std::vector<std::int64_t>;

double phrase_idf(std::int64_t rows, std::int64_t hits) {
    const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

// One phrase's share of a row's bm25 score divided by its idf.
double share_per_idf(double frequency, double length, double average_length) {
    return (frequency * (kK1 + 1.0)) / (frequency + kK1 * (1 - kB + kB * length / average_length));
}

// One phrase's share of a row's bm25 score, as FTS5 computes it.
double phrase_share(double idf, double frequency, double length, double average_length) {
    return idf * share_per_idf(frequency, length, average_length);
}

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

// The most a phrase can add to any row's score: its share tends to idf * (k1 + 1) as its frequency
// grows, and never reaches it.
double phrase_most(double idf) {
    return idf * (kK1 + 1.0);
}

// Whether a row whose score is at most `most` cannot reach `floor`: below it by more than the
// rounding of sums taken in another order could explain.
bool falls_short(double most, double floor) {
    return most * (1 + kRoundingSlack) < floor;
}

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

struct PeakWalk {
    double average_length = 0;
    double peak = 0;
    std::int64_t rows = 0;
    // When given, every row's length is read from here and the rows are kept in `list`.
    const RowLengths* lengths = nullptr;
    std::shared_ptr<KeptList> list;
};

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

Result<void> add_score_function(sqlite3* db) {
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

// A phrase's largest share per idf over its rows (see phrase_peaks), and its rows when kept.
struct PhrasePeak {
    double peak = 0;
    std::shared_ptr<const KeptPhrase> list;
    bool read_to_keep = false;  // read by a pass that tried to keep its rows: kept, or too many
};

// What the cache holds of one phrase, as of its generation `at`.
struct CachedPhrase {
    std::int64_t rows = 0;  // over the whole index
    // Its largest share per idf over its rows, once read; after rows changed, a bound above it.
    std::optional<double> peak;
    double peak_average = 0;               // the average row length `peak` holds for
    std::shared_ptr<const KeptList> list;  // every row of the phrase, when kept
    bool read_to_keep = false;
    std::uint64_t at = 0;
};

// The rows changed between two generations: every id a write touched, and those of them that
// hold a row now.
struct RowChanges {
    std::vector<std::uint32_t> touched;  // sorted
    std::vector<std::uint32_t> present;  // sorted
};

// What the cache keeps is of one index state (`key`); followed writes move it to the next state,
// a generation further on. The rows' lengths and the totals are brought along at once; a kept
// phrase only when a search next needs it, from the rows changed since its generation.
struct PhraseRowCache {
    std::mutex mutex;
    std::string key;
    std::int64_t index_rows = 0;
    double average_length = 0;  // of the state of `key`, as bm25 takes it
    std::uint64_t generation = 0;
    std::vector<std::pair<std::uint64_t, RowChanges>> followed;  // by generation reached
    std::size_t followed_rows = 0;
    std::unordered_map<std::string, CachedPhrase> phrases;
    std::shared_ptr<const RowLengths> lengths;
    bool lengths_read = false;   // and none when `lengths` is empty: no list is kept
    std::size_t kept_bytes = 0;  // of the kept lists
};

PhraseRowCache& phrase_row_cache() {
    static PhraseRowCache cache;
    return cache;
}

double average_length_of(const IndexState& state) {
    return static_cast<double>(state.tokens) / static_cast<double>(state.rows);
}

void reset_cache(PhraseRowCache& cache, const IndexState& state) {
    cache.key = state.key;
    cache.index_rows = state.rows;
    cache.average_length = average_length_of(state);
    cache.generation = 0;
    cache.followed.clear();
    cache.followed_rows = 0;
    cache.phrases.clear();
    cache.lengths.reset();
    cache.lengths_read = false;
    cache.kept_bytes = 0;
}

// Whether phrases' rows may be kept in the index state, within kMostKeptBytes. The cache's lock is
// held by the caller.
bool keeps_lists(const PhraseRowCache& cache, const IndexState& state) {
    return cache.key == state.key && cache.kept_bytes < kMostKeptBytes &&
           (!cache.lengths_read || cache.lengths);
}

bool lists_keepable(const IndexState& state) {
    PhraseRowCache& cache = phrase_row_cache();
    std::lock_guard lock(cache.mutex);
    return keeps_lists(cache, state);
}

// The largest row id a table of lengths by id is made for.
std::int64_t most_row_id(std::int64_t rows) {
    return std::min<std::int64_t>(std::numeric_limits<std::uint32_t>::max() - 1, rows * 4 + 65536);
}

// A row's length in tokens from its record in passages_fts_docsize.
std::uint32_t row_length(sqlite3_stmt* query) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(query, 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(query, 1));
    std::int64_t tokens = 0;
    for (std::size_t at = 0; bytes && at < size;) tokens += read_fts5_varint(bytes, size, at);
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(tokens, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Every row's length by id, read from FTS5's record of them; none when the ids are too sparse
// (or too large) for a table by id.
Result<std::shared_ptr<const RowLengths>> row_lengths(sqlite3* db, const IndexState& state) {
    auto query = prepare_raw(db, kRowLengths);
    if (!query) return query.error();
    const std::int64_t most_id = most_row_id(state.rows);
    auto lengths = std::make_shared<RowLengths>();
    lengths->reserve(static_cast<std::size_t>(state.rows) + 1);
    for (;;) {
        const int rc = sqlite3_step(query->get());
        if (rc == SQLITE_DONE) return std::shared_ptr<const RowLengths>(std::move(lengths));
        if (rc != SQLITE_ROW) return fail(store_error(db));
        const std::int64_t id = sqlite3_column_int64(query->get(), 0);
        if (id < 0 || id > most_id) return std::shared_ptr<const RowLengths>();
        if (static_cast<std::size_t>(id) >= lengths->size())
            lengths->resize(static_cast<std::size_t>(id) + 1, 0);
        (*lengths)[static_cast<std::size_t>(id)] = row_length(query->get());
    }
}

// Whether each row touched holds a row at the end: its last change added it.
using LastChanges = std::unordered_map<std::int64_t, bool>;

RowChanges row_changes_of(const LastChanges& last) {
    RowChanges rows;
    for (const auto& [id, present] : last) {
        rows.touched.push_back(static_cast<std::uint32_t>(id));
        if (present) rows.present.push_back(static_cast<std::uint32_t>(id));
    }
    std::sort(rows.touched.begin(), rows.touched.end());
    std::sort(rows.present.begin(), rows.present.end());
    return rows;
}

// The rows changed by `changes`, one after the other: a row removed and added again is present.
// None for an id too large to keep.
std::optional<RowChanges> rows_changed(
    const std::vector<std::shared_ptr<const IndexChange>>& changes) {
    LastChanges last;
    for (const auto& change : changes) {
        for (std::int64_t id : change->removed) last[id] = false;
        for (std::int64_t id : change->added) last[id] = true;
    }
    for (const auto& row : last)
        if (row.first < 0 || row.first > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    return row_changes_of(last);
}

// The rows' lengths moved to the state after `changed`; none when an id is too large for them.
Result<std::shared_ptr<const RowLengths>> lengths_after(sqlite3* db, const RowLengths& before,
                                                        const RowChanges& changed,
                                                        std::int64_t index_rows) {
    auto lengths = std::make_shared<RowLengths>(before);
    for (std::uint32_t id : changed.touched)
        if (id < lengths->size()) (*lengths)[id] = 0;
    if (changed.present.empty()) return std::shared_ptr<const RowLengths>(std::move(lengths));
    if (changed.present.back() > most_row_id(index_rows))
        return std::shared_ptr<const RowLengths>();
    if (changed.present.back() >= lengths->size()) lengths->resize(changed.present.back() + 1, 0);
    auto query = prepare_raw(db, kRowLengthsFrom);
    if (!query) return query.error();
    sqlite3_bind_int64(query->get(), 1, changed.present.front());
    for (;;) {
        const int rc = sqlite3_step(query->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return fail(store_error(db));
        const std::int64_t id = sqlite3_column_int64(query->get(), 0);
        if (id > changed.present.back()) break;
        if (std::binary_search(changed.present.begin(), changed.present.end(), id))
            (*lengths)[static_cast<std::size_t>(id)] = row_length(query->get());
    }
    return std::shared_ptr<const RowLengths>(std::move(lengths));
}

enum class CacheUse {
    Current,  // the cache is of the state searched
    Apart,    // the search leaves the cache as it is and keeps nothing in it
};

// Moves the cache to `state`: along the journal's writes where it has a path to it and the rows'
// lengths are kept, else from nothing. A search of an earlier state than the cache's leaves the
// cache be. The lock is held.
Result<CacheUse> move_cache(sqlite3* db, PhraseRowCache& cache, const IndexState& state) {
    if (cache.key == state.key) return CacheUse::Current;
    IndexPath path;
    // A write the journal is about to hold is awaited a little, rather than everything dropped.
    for (int wait = 0; !cache.key.empty() && wait < kMostPublishWaits; ++wait) {
        path = index_path(cache.key, state.key);
        if (!path.writing) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (path.kind == IndexPath::Kind::Behind) return CacheUse::Apart;
    std::optional<RowChanges> changed;
    if (path.kind == IndexPath::Kind::Forward && cache.lengths)
        changed = rows_changed(path.changes);
    if (changed && cache.followed_rows + changed->touched.size() <= kMostFollowedRows) {
        auto lengths = lengths_after(db, *cache.lengths, *changed, state.rows);
        if (!lengths) return lengths.error();
        if (*lengths) {
            cache.followed_rows += changed->touched.size();
            cache.key = state.key;
            cache.index_rows = state.rows;
            cache.average_length = average_length_of(state);
            cache.lengths = *lengths;
            cache.followed.emplace_back(++cache.generation, std::move(changed.value()));
            return CacheUse::Current;
        }
    }
    reset_cache(cache, state);
    return CacheUse::Current;
}

// The rows changed since generation `at`.
RowChanges changed_since(const PhraseRowCache& cache, std::uint64_t at) {
    LastChanges last;
    const RowChanges* only = nullptr;
    std::size_t count = 0;
    for (const auto& [generation, changed] : cache.followed) {
        if (generation <= at) continue;
        only = &changed;
        ++count;
        for (std::uint32_t id : changed.touched) last[id] = false;
        for (std::uint32_t id : changed.present) last[id] = true;
    }
    if (count == 1) return *only;
    return row_changes_of(last);
}

// Whether the list holds a row at one of `ids` (sorted).
bool holds_any(const KeptList& list, const std::vector<std::uint32_t>& ids) {
    KeptListCursor rows(list);
    for (std::uint32_t id : ids) {
        rows.seek(id);
        if (rows.done()) return false;
        if (rows.id() == id) return true;
    }
    return false;
}

// The rows of `phrase` among `present`, with its instances in each.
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

// Brings a cached phrase to the cache's generation: its kept rows without those the writes since
// removed, with its rows among those they added, its count from them, and its largest share
// bounded anew. False when it cannot be (its rows were not kept): it is to be read again. The lock
// is held.
Result<bool> bring_along(sqlite3* db, PhraseRowCache& cache, const std::string& phrase,
                         CachedPhrase& entry,
                         std::unordered_map<std::uint64_t, RowChanges>& since) {
    if (entry.at == cache.generation) return true;
    if (!entry.list) return false;
    auto found = since.find(entry.at);
    if (found == since.end()) found = since.emplace(entry.at, changed_since(cache, entry.at)).first;
    const RowChanges& changed = found->second;
    auto added = phrase_rows_among(db, phrase, changed.present);
    if (!added) return added.error();
    if (!added->empty() || holds_any(*entry.list, changed.touched)) {
        std::size_t removed = 0;
        auto patched = entry.list->patched(changed.touched, *added, removed);
        if (!patched) return false;
        cache.kept_bytes -= std::min(cache.kept_bytes, entry.list->bytes());
        entry.list = std::make_shared<const KeptList>(std::move(patched.value()));
        cache.kept_bytes += entry.list->bytes();
    }
    entry.rows = static_cast<std::int64_t>(entry.list->rows());
    // A row's share per idf grows with the average length by at most their ratio.
    double peak =
        entry.peak.value_or(0.0) * std::max(1.0, cache.average_length / entry.peak_average);
    for (const auto& [id, frequency] : *added) {
        peak = std::max(peak, share_per_idf(frequency, (*cache.lengths)[id], cache.average_length));
    }
    if (entry.rows > 0) {
        entry.peak = peak;
        entry.peak_average = cache.average_length;
    } else {
        entry.peak.reset();
    }
    entry.at = cache.generation;
    return true;
}

// A kept phrase's rows as a search takes them: with the rows' lengths and the average length of
// the index state they are of. The lock is held.
std::shared_ptr<const KeptPhrase> kept_phrase(const PhraseRowCache& cache,
                                              const std::shared_ptr<const KeptList>& list) {
    if (!list || !cache.lengths) return nullptr;
    return std::make_shared<const KeptPhrase>(
        KeptPhrase{list, cache.lengths, cache.average_length});
}

// The rows' lengths for keeping lists in the index state, read once per state or brought along
// with it; none when they cannot be had (see row_lengths).
Result<std::shared_ptr<const RowLengths>> lengths_to_keep(sqlite3* db, const IndexState& state) {
    PhraseRowCache& cache = phrase_row_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.key == state.key && cache.lengths) return cache.lengths;
    }
    auto read = row_lengths(db, state);
    if (!read) return read.error();
    std::lock_guard lock(cache.mutex);
    if (cache.key == state.key) {
        cache.lengths = *read;
        cache.lengths_read = true;
        // From now on the scan's writes are followed (the lists can be brought along).
        if (*read) follow_index_writes();
    }
    return *read;
}

// Reads `phrases` (in byte order) in one pass over each one's list: its rows, its largest share per
// idf and, given the rows' lengths, the rows themselves.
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

// Puts what a pass read of `phrase` in the cache, its rows kept when they fit; `keeping` says that
// the pass tried to keep them.
PhrasePeak remember_phrase(const IndexState& state, const std::string& phrase, PeakWalk& walk,
                           bool keeping) {
    PhraseRowCache& cache = phrase_row_cache();
    std::lock_guard lock(cache.mutex);
    PhrasePeak peak{walk.peak, nullptr, keeping};
    if (cache.key != state.key) return peak;
    CachedPhrase& entry = cache.phrases[phrase];
    // Another search may have read and kept the phrase meanwhile: its rows are the same.
    if (entry.list && entry.at == cache.generation && entry.rows == walk.rows) {
        if (entry.peak) peak.peak = *entry.peak;
        peak.list = entry.rows > 0 ? kept_phrase(cache, entry.list) : nullptr;
        peak.read_to_keep = entry.read_to_keep;
        return peak;
    }
    if (entry.list) cache.kept_bytes -= std::min(cache.kept_bytes, entry.list->bytes());
    entry = CachedPhrase{walk.rows, std::nullopt, cache.average_length,
                         nullptr,   keeping,      cache.generation};
    if (walk.rows > 0) entry.peak = walk.peak;
    if (walk.list && cache.kept_bytes + walk.list->bytes() <= kMostKeptBytes) {
        cache.kept_bytes += walk.list->bytes();
        entry.list = std::move(walk.list);
        if (entry.rows > 0) peak.list = kept_phrase(cache, entry.list);
    }
    return peak;
}

// Every term's row count over the whole index, from the cache where it holds the term in the
// index state searched (brought along the writes since, where it was); the others are read with
// their largest shares and rows, and kept, where lists_keepable, else counted in one statement.
Result<PhraseRows> phrase_rows(sqlite3* db, const IndexState& state,
                               const std::vector<std::string>& terms) {
    PhraseRowCache& cache = phrase_row_cache();
    PhraseRows rows(terms.size(), -1);
    std::vector<std::string> missing;
    bool keep = false;
    bool apart = false;
    {
        std::lock_guard lock(cache.mutex);
        auto use = move_cache(db, cache, state);
        if (!use) return use.error();
        apart = *use == CacheUse::Apart;
        if (!apart && cache.phrases.size() > kMostCachedPhrases) reset_cache(cache, state);
        keep = !apart && keeps_lists(cache, state);
        std::unordered_map<std::uint64_t, RowChanges> since;
        for (std::size_t i = 0; i < terms.size(); ++i) {
            auto found = apart ? cache.phrases.end() : cache.phrases.find(terms[i]);
            if (found != cache.phrases.end()) {
                auto brought = bring_along(db, cache, terms[i], found->second, since);
                if (!brought) return brought.error();
                if (*brought) {
                    rows[i] = found->second.rows;
                    continue;
                }
                if (found->second.list)
                    cache.kept_bytes -= std::min(cache.kept_bytes, found->second.list->bytes());
                cache.phrases.erase(found);
            }
            missing.push_back(terms[i]);  // in byte order, as `terms`
        }
    }
    if (missing.empty()) return rows;
    if (keep) {
        auto lengths = lengths_to_keep(db, state);
        if (!lengths) return lengths.error();
        if (*lengths) {
            auto walks = read_phrases(db, missing, *lengths);
            if (!walks) return walks.error();
            for (std::size_t i = 0, m = 0; i < terms.size(); ++i) {
                if (rows[i] >= 0) continue;
                PeakWalk& walk = (*walks)[m++];
                rows[i] = walk.rows;
                remember_phrase(state, terms[i], walk, true);
            }
            return rows;
        }
    }
    auto query = prepare_raw(db, kCountPhraseRows);
    if (!query) return query.error();
    const std::string expression = match_expression(missing);
    PhraseRows counted(missing.size(), 0);
    sqlite3_bind_text(query->get(), 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_pointer(query->get(), 2, &counted, kPhraseRowsType, nullptr);
    if (const int rc = sqlite3_step(query->get()); rc != SQLITE_ROW && rc != SQLITE_DONE)
        return fail(store_error(db));
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0, m = 0; i < terms.size(); ++i) {
        if (rows[i] >= 0) continue;
        rows[i] = counted[m++];
        if (!apart && cache.key == state.key && !cache.phrases.count(terms[i])) {
            cache.phrases.emplace(
                terms[i], CachedPhrase{rows[i], std::nullopt, 0, nullptr, false, cache.generation});
        }
    }
    return rows;
}

// The largest share per idf (see phrase_peaks) of the phrases at `wanted` among `terms`, with
// their kept rows, from the cache while it is of the index state searched; when `count_missing`,
// the others are read in one pass, else left as none. Their rows are kept too where
// lists_keepable, and then a phrase read before without its rows is read again.
Result<std::vector<std::optional<PhrasePeak>>> phrase_peak_list(
    sqlite3* db, const IndexState& state, const std::vector<std::string>& terms,
    const std::vector<std::size_t>& wanted, bool count_missing) {
    PhraseRowCache& cache = phrase_row_cache();
    std::vector<std::optional<PhrasePeak>> peaks(wanted.size());
    std::vector<std::string> missing;
    bool keep = false;
    {
        std::lock_guard lock(cache.mutex);
        if (cache.key != state.key) return peaks;
        keep = keeps_lists(cache, state);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            auto found = cache.phrases.find(terms[wanted[i]]);
            const bool known = found != cache.phrases.end() && found->second.peak &&
                               found->second.at == cache.generation;
            if (known) {
                const CachedPhrase& entry = found->second;
                peaks[i] =
                    PhrasePeak{*entry.peak, kept_phrase(cache, entry.list), entry.read_to_keep};
            }
            if (!known || (keep && !found->second.read_to_keep))
                missing.push_back(terms[wanted[i]]);
        }
    }
    if (missing.empty() || !count_missing) return peaks;
    std::shared_ptr<const RowLengths> lengths;
    if (keep) {
        auto read = lengths_to_keep(db, state);
        if (!read) return read.error();
        lengths = *read;
    }
    // FTS5 takes an expression's phrases in its order: give it byte order.
    std::sort(missing.begin(), missing.end());
    auto walks = read_phrases(db, missing, lengths);
    if (!walks) return walks.error();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto at = std::lower_bound(missing.begin(), missing.end(), terms[wanted[i]]);
        if (at == missing.end() || *at != terms[wanted[i]]) continue;
        PeakWalk& walk = (*walks)[static_cast<std::size_t>(at - missing.begin())];
        if (walk.rows == 0) return fail("a phrase counted with rows has none");
        peaks[i] = remember_phrase(state, terms[wanted[i]], walk, lengths != nullptr);
    }
    return peaks;
}

struct FolderRows {
    bool others = false;            // `ids` are the other folders' passages
    std::vector<std::int64_t> ids;  // in order
    // The id ranges to search: the folder's runs of consecutive ids when they are few, else all.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;

    // Whether a walk goes through the phrases' whole lists, not only the folder's id runs.
    bool whole_lists() const {
        return spans.size() == 1 && spans[0].first == std::numeric_limits<std::int64_t>::min() &&
               spans[0].second == std::numeric_limits<std::int64_t>::max();
    }

    bool holds(std::int64_t id) const {
        return std::binary_search(ids.begin(), ids.end(), id) != others;
    }
};

Result<FolderRows> folder_rows(sqlite3* db, FolderId folder) {
    auto most = folder_holds_most_passages(db, folder);
    if (!most) return most.error();
    FolderRows rows;
    rows.others = *most;
    auto query = prepare_raw(db, rows.others ? kOtherFolderIds : kFolderIds);
    if (!query) return query.error();
    sqlite3_bind_int64(query->get(), 1, folder);
    for (;;) {
        const int rc = sqlite3_step(query->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return fail(store_error(db));
        rows.ids.push_back(sqlite3_column_int64(query->get(), 0));
    }
    std::sort(rows.ids.begin(), rows.ids.end());
    if (!rows.others) {
        for (std::int64_t id : rows.ids) {
            if (!rows.spans.empty() && rows.spans.back().second + 1 == id)
                rows.spans.back().second = id;
            else
                rows.spans.emplace_back(id, id);
        }
        if (rows.spans.size() <= kMostSpans) return rows;
        rows.spans.clear();
    }
    rows.spans.emplace_back(std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max());
    return rows;
}

// The best `limit` rows scored so far; a row scored again (in a later walk) is not added twice.
class BestRows {
public:
    explicit BestRows(std::size_t limit) : limit_(limit) {}

    void add(std::int64_t id, double score) {
        if (!scored_.insert(id).second) return;
        best_.insert({score, id});
        if (best_.size() > limit_) best_.erase(best_.begin());
    }
    bool full() const { return best_.size() == limit_; }
    // What a row must beat to enter: nothing until `limit` rows are kept.
    double floor() const {
        return best_.size() < limit_ ? -std::numeric_limits<double>::infinity()
                                     : best_.begin()->first;
    }
    std::vector<Ranked> ranked() const {
        std::vector<Ranked> out;
        for (auto it = best_.rbegin(); it != best_.rend(); ++it)
            out.push_back({it->second, it->first});
        return out;
    }

private:
    std::size_t limit_;
    std::set<std::pair<double, std::int64_t>> best_;
    std::unordered_set<std::int64_t> scored_;
};

struct Phrase {
    std::size_t at = 0;  // among the phrases with rows
    std::int64_t rows = 0;
    double idf = 0;
    double most = 0;      // phrase_most, or its largest share over all its rows once known
    bool peaked = false;  // `most` is that largest share
    std::shared_ptr<const KeptPhrase> list;  // its rows, when kept
};

// Walks the rows of the folder that hold one of some phrases (`expression` is "(some) AND (all)"
// or, walking every phrase, the search's own), adding each row whose score beats the lowest kept
// to `best`.
Result<void> walk(sqlite3* db, const std::string& expression, BestOfSome& ranking,
                  const FolderRows& rows, BestRows& best) {
    auto query = prepare_raw(db, kRankSome);
    if (!query) return query.error();
    sqlite3_stmt* stmt = query->get();
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_pointer(stmt, 2, &ranking, kScoreType, nullptr);
    for (const auto& [from, to] : rows.spans) {
        sqlite3_reset(stmt);
        sqlite3_bind_int64(stmt, 3, from);
        sqlite3_bind_int64(stmt, 4, to);
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(store_error(db));
            if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) continue;
            const std::int64_t id = sqlite3_column_int64(stmt, 0);
            if (!rows.holds(id)) continue;
            best.add(id, sqlite3_column_double(stmt, 1));
            ranking.floor = best.floor();
        }
    }
    return {};
}

// The rows of the folder holding none of phrases[0, from) ranked from the kept lists of the
// others (every one of phrases[from, end) has one): such a row's score is the sum of their shares,
// added in the order of the search's expression as bm25 adds them, so the same number. The lists
// whose bounds together fall short of the lowest kept score only look up the rows the others
// bring, and a row is dropped as soon as what is left cannot lift it past that score. A row that
// holds a walked phrase was scored in full by its walk, or fell short there with more than it
// gets here.
void rank_kept(const std::vector<Phrase>& phrases, std::size_t from, const FolderRows& rows,
               BestRows& best) {
    struct Cursor {
        KeptListCursor rows;
        double idf = 0;
        double most = 0;
        std::size_t order = 0;  // in the expression
        double share = 0;
        bool here = false;  // `share` is the current row's
    };
    std::vector<Cursor> cursors;
    for (std::size_t i = from; i < phrases.size(); ++i) {
        cursors.push_back({KeptListCursor(*phrases[i].list->rows), phrases[i].idf, phrases[i].most,
                           phrases[i].at});
    }
    if (cursors.empty()) return;
    std::stable_sort(cursors.begin(), cursors.end(),
                     [](const Cursor& a, const Cursor& b) { return a.most < b.most; });
    const std::size_t count = cursors.size();
    const RowLengths& lengths = *phrases[from].list->lengths;
    const double average_length = phrases[from].list->average_length;
    // below[k]: the most cursors[0, k) add to a row.
    std::vector<double> below(count + 1, 0.0);
    for (std::size_t k = 0; k < count; ++k) below[k + 1] = below[k] + cursors[k].most;
    std::vector<std::size_t> in_order(count);
    for (std::size_t k = 0; k < count; ++k) in_order[k] = k;
    std::sort(in_order.begin(), in_order.end(),
              [&](std::size_t a, std::size_t b) { return cursors[a].order < cursors[b].order; });
    auto take_share = [&](Cursor& c, std::uint32_t id) {
        c.share = phrase_share(c.idf, c.rows.frequency(), lengths[id], average_length);
        c.here = true;
    };

    double floor = best.floor();
    std::size_t looked_up = 0;  // cursors[0, looked_up) only look rows up
    auto settle = [&] {
        while (looked_up < count && falls_short(below[looked_up + 1], floor)) ++looked_up;
    };
    settle();
    while (looked_up < count) {
        std::uint32_t id = std::numeric_limits<std::uint32_t>::max();
        bool any = false;
        for (std::size_t k = looked_up; k < count; ++k) {
            if (cursors[k].rows.done()) continue;
            id = any ? std::min(id, cursors[k].rows.id()) : cursors[k].rows.id();
            any = true;
        }
        if (!any) break;
        double most = below[looked_up];
        for (std::size_t k = 0; k < count; ++k) cursors[k].here = false;
        for (std::size_t k = looked_up; k < count; ++k) {
            Cursor& c = cursors[k];
            if (c.rows.done() || c.rows.id() != id) continue;
            take_share(c, id);
            most += c.share;
            c.rows.next();
        }
        if (falls_short(most, floor) || !rows.holds(id)) continue;
        bool short_of = false;
        for (std::size_t k = looked_up; k-- > 0;) {
            Cursor& c = cursors[k];
            most -= c.most;
            c.rows.seek(id);
            if (!c.rows.done() && c.rows.id() == id) {
                take_share(c, id);
                most += c.share;
            }
            if (falls_short(most, floor)) {
                short_of = true;
                break;
            }
        }
        if (short_of) continue;
        double score = 0.0;
        for (std::size_t k : in_order)
            if (cursors[k].here) score += cursors[k].share;
        if (score <= floor) continue;
        best.add(id, score);
        floor = best.floor();
        settle();
    }
}

// The folder's best `limit` rows by bm25, best first, without walking the lists of its most
// common phrases. bm25 is a sum of one share per phrase, and a phrase's share stays below
// phrase_most, and at or below its largest over all its rows once that is counted. The rows holding
// one of the rarest phrases are scored in full first (FTS5 moves the common phrases' lists to each
// of them rather than walking them); a row holding none of them scores below the sum of the other
// phrases' bounds, so once the lowest kept score is above that sum, no row left can enter. Until
// then the next rarest phrases are walked, as few as bring the sum below the lowest kept score. The
// same rows and scores as bm25 over all matching rows (ties aside).
// Once the index has stayed as it is since the search before, each phrase's rows are read once
// and kept in memory (KeptList) while it stays so: the walks leave kept phrases out of their
// statements and read their shares from memory, and once every phrase left is kept, the rest is
// ranked in memory (rank_kept).
Result<std::vector<Ranked>> rank_best(sqlite3* db, const std::vector<std::string>& terms,
                                      FolderId folder, std::int64_t limit) {
    if (auto added = add_score_function(db); !added) return added.error();
    auto state = read_index_state(db);
    if (!state) return state.error();
    auto rows = folder_rows(db, folder);
    if (!rows) return rows.error();
    auto counted = phrase_rows(db, *state, terms);
    if (!counted) return counted.error();
    // A phrase without rows adds nothing to any row's score (its share is 0 exactly), so the
    // walks leave it out and the sums come out the same.
    std::vector<std::string> found;
    PhraseRows found_rows;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if ((*counted)[i] == 0) continue;
        found.push_back(terms[i]);
        found_rows.push_back((*counted)[i]);
    }
    if (found.empty()) return std::vector<Ranked>{};
    std::vector<Phrase> phrases;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::int64_t hits = found_rows[i];
        const double idf = phrase_idf(state->rows, hits);
        phrases.push_back({i, hits, idf, phrase_most(idf), false, nullptr});
    }
    // Rarest first, those whose rows are kept after the others (see `tighten`).
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const Phrase& a, const Phrase& b) { return a.rows < b.rows; });
    const bool keepable = rows->whole_lists() && lists_keepable(*state);
    // rest[i]: the most the phrases from the i-th on can add to a row.
    std::vector<double> rest(phrases.size() + 1, 0.0);
    // Each phrase of phrases[from, end) bounded by its largest share where known (or, when
    // `count_missing`, once counted): a common phrase often gives no row near phrase_most. Kept
    // rows serve only a search through whole lists; the phrases with them go after the others,
    // as the walks leave them to memory.
    auto tighten = [&](std::size_t from, bool count_missing) -> Result<void> {
        std::vector<std::size_t> wanted;
        std::vector<std::size_t> at;
        for (std::size_t i = from; i < phrases.size(); ++i) {
            if (phrases[i].peaked && (phrases[i].list || !count_missing || !keepable)) continue;
            wanted.push_back(phrases[i].at);
            at.push_back(i);
        }
        if (!wanted.empty()) {
            auto peaks = phrase_peak_list(db, *state, found, wanted, count_missing);
            if (!peaks) return peaks.error();
            for (std::size_t k = 0; k < at.size(); ++k) {
                if (!(*peaks)[k]) continue;
                Phrase& phrase = phrases[at[k]];
                phrase.most = std::min(phrase.most, phrase.idf * (*peaks)[k]->peak);
                phrase.peaked = true;
                if (rows->whole_lists()) phrase.list = (*peaks)[k]->list;
            }
        }
        std::stable_partition(phrases.begin() + static_cast<std::ptrdiff_t>(from), phrases.end(),
                              [](const Phrase& p) { return p.list == nullptr; });
        for (std::size_t i = phrases.size(); i-- > 0;) rest[i] = rest[i + 1] + phrases[i].most;
        return {};
    };
    if (auto done = tighten(0, false); !done) return done.error();

    BestRows best(static_cast<std::size_t>(limit));
    std::size_t walked = 0;  // phrases[0, walked) are walked
    bool read_lists = false;
    // phrases[first_kept(), end) have their rows kept.
    auto first_kept = [&] {
        return static_cast<std::size_t>(
            std::find_if(phrases.begin() + static_cast<std::ptrdiff_t>(walked), phrases.end(),
                         [](const Phrase& p) { return p.list != nullptr; }) -
            phrases.begin());
    };
    while (walked < phrases.size()) {
        // The rest from memory once every phrase left has its rows kept.
        std::size_t kept_from = first_kept();
        if (kept_from == walked) {
            rank_kept(phrases, walked, *rows, best);
            break;
        }
        // The next phrase, or more: at first the rarest while their rows stay few; once
        // `limit` rows are kept, as many as the lowest kept score needs left out; until then
        // one by one.
        std::size_t next = walked + 1;
        if (walked == 0) {
            std::int64_t first_rows = phrases[0].rows;
            while (next < kept_from &&
                   first_rows + phrases[next].rows <= state->rows / kFirstWalkShare)
                first_rows += phrases[next++].rows;
        } else if (best.full()) {
            while (next < phrases.size() && !falls_short(rest[next], best.floor())) ++next;
            next = std::min(next, kept_from);
        }
        // A long walk ahead, or a phrase of several words (FTS5 walks each word's list to find
        // it): every phrase left is read once in a pass over its list instead, bounded by its
        // largest share from then on and kept with its rows where they can be; the bounds, and
        // the rows, stay for later searches while the index is as it is. Without keeping rows,
        // only once `limit` rows are scored and a tenth of the index's rows is ahead: the bounds
        // alone then may leave fewer phrases to walk.
        if (rows->whole_lists() && !read_lists &&
            std::any_of(phrases.begin() + static_cast<std::ptrdiff_t>(walked), phrases.end(),
                        [&](const Phrase& p) { return !p.peaked || (keepable && !p.list); })) {
            std::int64_t ahead = 0;
            bool several_words = false;
            for (std::size_t i = walked; i < next; ++i) {
                ahead += phrases[i].rows;
                several_words =
                    several_words || found[phrases[i].at].find(' ') != std::string::npos;
            }
            const bool read =
                keepable ? ahead > state->rows / kFirstWalkShare || several_words
                         : walked > 0 && best.full() && ahead > state->rows / kPeakWalkShare;
            if (read) {
                read_lists = true;
                if (auto done = tighten(walked, true); !done) return done.error();
                if (falls_short(rest[walked], best.floor())) break;
                continue;
            }
        }
        // The statement holds the phrases whose rows are not kept; the kept ones are read from
        // memory.
        BestOfSome ranking;
        ranking.counted = found_rows;
        ranking.kept.assign(found.size(), nullptr);
        for (const Phrase& phrase : phrases) ranking.kept[phrase.at] = phrase.list.get();
        ranking.floor = best.floor();
        std::vector<std::string> in_statement;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (!ranking.kept[i]) in_statement.push_back(found[i]);
        std::string expression = match_expression(in_statement);
        if (walked > 0 || next < kept_from) {
            std::vector<std::string> some;
            for (std::size_t i = walked; i < next; ++i) some.push_back(found[phrases[i].at]);
            ranking.skip = some.size();
            expression = "(" + match_expression(some) + ") AND (" + expression + ")";
        }
        if (auto done = walk(db, expression, ranking, *rows, best); !done) return done.error();
        walked = next;
        if (falls_short(rest[walked], best.floor())) break;
    }
    return best.ranked();
}

// `complete` turns false for a ranked id without a passage row: terms the store failed to remove
// with their passage, which the set test of another folder's passages would let through.
Result<std::vector<PassageHit>> hits_of(sqlite3* db, const std::vector<Ranked>& ranked,
                                        bool& complete) {
    complete = true;
    auto query = Statement::prepare(db, kHitQuery);
    if (!query) return query.error();
    std::vector<PassageHit> hits;
    hits.reserve(ranked.size());
    for (const Ranked& one : ranked) {
        query->reset();
        query->bind(1, one.id);
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) {
            complete = false;
            return hits;
        }
        auto hit = hit_row(*query);
        if (!hit) return hit.error();
        hit->score = one.score;
        hits.push_back(std::move(hit.value()));
    }
    return hits;
}

}  // namespace

std::string search_query_text(std::string_view question) {
    const auto added = glossary_terms(question);
    if (added.empty()) return std::string(question);
    std::string text(question);
    for (const std::string& term : added) {
        text += kTermSeparator;
        text += term;
    }
    return text;
}

std::vector<std::string> search_terms(std::string_view question) {
    std::vector<std::string> terms;
    for (const std::string& word : query_words(search_query_text(question))) {
        add_word_terms(word, terms);
    }
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    return terms;
}

std::string match_expression(const std::vector<std::string>& terms) {
    std::string expression;
    for (const std::string& term : terms) {
        if (!expression.empty()) expression += " OR ";
        expression += term;
    }
    return expression;
}

Result<std::vector<PassageHit>> search_passages_in_one_statement(sqlite3* db, FolderId folder,
                                                                 std::string_view question,
                                                                 std::int64_t limit) {
    const auto terms = search_terms(question);
    if (terms.empty()) return std::vector<PassageHit>{};
    auto query = Statement::prepare(db, kSearchQuery);
    if (!query) return query.error();
    query->bind(1, std::string_view(match_expression(terms))).bind(2, folder).bind(3, limit);
    std::vector<PassageHit> hits;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return hits;
        auto hit = hit_row(*query);
        if (!hit) return hit.error();
        auto score = query->real(7);
        if (!score) return score.error();
        hit->score = -*score;
        hits.push_back(std::move(hit.value()));
    }
}

Result<std::vector<PassageHit>> search_passages(sqlite3* db, FolderId folder,
                                                std::string_view question, std::int64_t limit) {
    const auto terms = search_terms(question);
    if (terms.empty() || limit < 1) return std::vector<PassageHit>{};
    // All reads see one snapshot, so neither the counts nor a ranked passage can change between
    // them. A read takes no write lock: the index's writer goes on meanwhile.
    std::optional<ReadSnapshot> reading;
    if (sqlite3_get_autocommit(db)) {
        if (auto begun = exec_sql(db, "BEGIN"); !begun) return begun.error();
        reading.emplace(db);
    }
    auto ranked = rank_best(db, terms, folder, limit);
    if (!ranked) return ranked.error();
    bool complete = true;
    auto hits = hits_of(db, *ranked, complete);
    if (!hits || complete) return hits;
    return search_passages_in_one_statement(db, folder, question, limit);
}

}  // namespace quov
