#include "folders/passage_search.h"

#include "base/unicode_text.h"
#include "folders/glossary.h"
#include "folders/records.h"
#include "readers/outcome.h"
#include "readers/terms.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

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
// for every statement: most of a search's time in a large store. The counts depend on the index
// alone, so they are kept, while the index stays as it was, and handed to quov_bm25: FTS5's bm25
// formula, step for step, with the counts given. The same numbers come out.
constexpr char kScoreFunction[] = "quov_bm25";
constexpr char kCountFunction[] = "quov_phrase_rows";
constexpr char kPhraseRowsType[] = "quov_phrase_rows";
constexpr double kK1 = 1.2;  // bm25's constants, as FTS5 has them
constexpr double kB = 0.75;
// Phrase row counts kept for the index state they were counted in; cleared past this many.
constexpr std::size_t kMostCachedPhrases = 100000;
// FTS5's record of the index's segments (id 10) and of its row and token totals (id 1): together
// they change with every write that reaches the index.
constexpr char kIndexState[] =
    "SELECT id, block FROM passages_fts_data WHERE id IN (1, 10) ORDER BY id";
// Counts the rows of every phrase of ?1 into the list at ?2, the way bm25 counts them; no row
// matching means every phrase has none.
constexpr char kCountPhraseRows[] =
    "SELECT quov_phrase_rows(passages_fts, ?2) FROM passages_fts WHERE passages_fts MATCH ?1\n"
    "LIMIT 1";
// The same rows, order and scores, without a lookup of each matching row's passage and file:
// the folder's passage ids (or, for a folder holding most passages, the other folders') are
// gathered once through the index on `file_id`, each match is tested against that set, and only
// ids and scores are sorted; the few winners' columns are read afterwards. At a million passages
// the per-match lookups and the sorter carrying every matching passage's text were most of the
// time. The unary plus keeps the set test a filter on the rows FTS5 finds: offered to FTS5 as rowid
// lookups, the query would run once for every id of the set.
constexpr char kRankCountedInFolder[] =
    "SELECT rowid, quov_bm25(passages_fts, ?4) AS score FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND +rowid IN (SELECT passages.id FROM files\n"
    "JOIN passages ON passages.file_id = files.id WHERE files.folder_id = ?2)\n"
    "ORDER BY score LIMIT ?3";
constexpr char kRankCountedOutsideOthers[] =
    "SELECT rowid, quov_bm25(passages_fts, ?4) AS score FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND +rowid NOT IN (SELECT passages.id FROM files\n"
    "JOIN passages ON passages.file_id = files.id WHERE files.folder_id <> ?2)\n"
    "ORDER BY score LIMIT ?3";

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
// quov_bm25 as a pointer argument.
using PhraseRows = std::vector<std::int64_t>;

struct ScoreData {
    std::vector<double> idf;
    std::vector<double> frequency;
    double average_length = 0;
};

double phrase_idf(std::int64_t rows, std::int64_t hits) {
    const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

ScoreData* score_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                      int count, sqlite3_value** values) {
    if (auto* data = static_cast<ScoreData*>(api->xGetAuxdata(fts, 0))) return data;
    const auto* counted =
        count > 0
            ? static_cast<const PhraseRows*>(sqlite3_value_pointer(values[0], kPhraseRowsType))
            : nullptr;
    const int phrases = api->xPhraseCount(fts);
    if (!counted || counted->size() != static_cast<std::size_t>(phrases)) {
        sqlite3_result_error(context, "quov_bm25 needs the row count of every phrase", -1);
        return nullptr;
    }
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return nullptr;
    }
    auto data = std::make_unique<ScoreData>();
    data->average_length = static_cast<double>(tokens) / static_cast<double>(rows);
    for (std::int64_t hits : *counted) data->idf.push_back(phrase_idf(rows, hits));
    data->frequency.resize(data->idf.size());
    ScoreData* kept = data.get();
    // On failure FTS5 has already deleted the data.
    rc = api->xSetAuxdata(fts, data.release(), [](void* p) { delete static_cast<ScoreData*>(p); });
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return nullptr;
    }
    return kept;
}

// FTS5's bm25, step for step, with the phrases' row counts given instead of counted.
void bm25_of_counted_phrases(const Fts5ExtensionApi* api, Fts5Context* fts,
                             sqlite3_context* context, int count, sqlite3_value** values) {
    ScoreData* data = score_data(api, fts, context, count, values);
    if (!data) return;
    std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) data->frequency[static_cast<std::size_t>(phrase)] += 1.0;
    }
    int tokens = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double length = static_cast<double>(tokens);
    double score = 0.0;
    for (std::size_t i = 0; i < data->idf.size(); ++i) {
        const double f = data->frequency[i];
        score += data->idf[i] *
                 ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / data->average_length)));
    }
    sqlite3_result_double(context, -1.0 * score);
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
    if (fts5->xCreateFunction(fts5, kScoreFunction, nullptr, bm25_of_counted_phrases, nullptr) !=
            SQLITE_OK ||
        fts5->xCreateFunction(fts5, kCountFunction, nullptr, count_phrase_rows, nullptr) !=
            SQLITE_OK) {
        return fail(store_error(db));
    }
    sqlite3_set_clientdata(db, kScoreFunction, const_cast<char*>(kScoreFunction), nullptr);
    return {};
}

// SQLite's variable-length integer, as FTS5 writes its totals and sizes; `at` moves past it.
std::int64_t next_varint(const unsigned char* bytes, std::size_t size, std::size_t& at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; at < size && i < 9; ++i) {
        const unsigned char byte = bytes[at++];
        if (i == 8) return static_cast<std::int64_t>((value << 8) | byte);
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) break;
    }
    return static_cast<std::int64_t>(value);
}

struct IndexState {
    std::string key;  // the store file and FTS5's records of the index
    std::int64_t rows = 0;
};

Result<IndexState> index_state(sqlite3* db) {
    auto query = prepare_raw(db, kIndexState);
    if (!query) return query.error();
    IndexState state;
    if (const char* file = sqlite3_db_filename(db, "main")) state.key = file;
    for (;;) {
        const int rc = sqlite3_step(query->get());
        if (rc == SQLITE_DONE) return state;
        if (rc != SQLITE_ROW) return fail(store_error(db));
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(query->get(), 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(query->get(), 1));
        if (sqlite3_column_int64(query->get(), 0) == 1 && bytes) {
            std::size_t at = 0;
            state.rows = next_varint(bytes, size, at);
        }
        state.key += '\0';
        if (bytes) state.key.append(reinterpret_cast<const char*>(bytes), size);
    }
}

struct PhraseRowCache {
    std::mutex mutex;
    std::string key;
    std::unordered_map<std::string, std::int64_t> rows;
};

PhraseRowCache& phrase_row_cache() {
    static PhraseRowCache cache;
    return cache;
}

// Every term's row count over the whole index, from the cache while the index is as it was when
// they were counted; the others are counted in one statement.
Result<PhraseRows> phrase_rows(sqlite3* db, const std::vector<std::string>& terms) {
    auto state = index_state(db);
    if (!state) return state.error();
    PhraseRowCache& cache = phrase_row_cache();
    PhraseRows rows(terms.size(), -1);
    std::vector<std::string> missing;
    {
        std::lock_guard lock(cache.mutex);
        if (cache.key != state->key || cache.rows.size() > kMostCachedPhrases) {
            cache.key = state->key;
            cache.rows.clear();
        }
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (auto found = cache.rows.find(terms[i]); found != cache.rows.end())
                rows[i] = found->second;
            else
                missing.push_back(terms[i]);  // in byte order, as `terms`
        }
    }
    if (missing.empty()) return rows;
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
        if (cache.key == state->key) cache.rows.emplace(terms[i], rows[i]);
    }
    return rows;
}

// The same ranking as `rank`, with the phrases' row counts from `phrase_rows`.
Result<std::vector<Ranked>> rank_counted(sqlite3* db, const std::vector<std::string>& terms,
                                         FolderId folder, std::int64_t limit, bool most) {
    if (auto added = add_score_function(db); !added) return added.error();
    auto rows = phrase_rows(db, terms);
    if (!rows) return rows.error();
    auto query = prepare_raw(db, most ? kRankCountedOutsideOthers : kRankCountedInFolder);
    if (!query) return query.error();
    sqlite3_stmt* stmt = query->get();
    const std::string expression = match_expression(terms);
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, folder);
    sqlite3_bind_int64(stmt, 3, limit);
    sqlite3_bind_pointer(stmt, 4, &rows.value(), kPhraseRowsType, nullptr);
    std::vector<Ranked> ranked;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return ranked;
        if (rc != SQLITE_ROW) return fail(store_error(db));
        ranked.push_back({sqlite3_column_int64(stmt, 0), -sqlite3_column_double(stmt, 1)});
    }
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
    if (terms.empty()) return std::vector<PassageHit>{};
    // All reads see one snapshot, so neither the counts nor a ranked passage can change between
    // them. A read takes no write lock: the index's writer goes on meanwhile.
    std::optional<ReadSnapshot> reading;
    if (sqlite3_get_autocommit(db)) {
        if (auto begun = exec_sql(db, "BEGIN"); !begun) return begun.error();
        reading.emplace(db);
    }
    auto most = folder_holds_most_passages(db, folder);
    if (!most) return most.error();
    auto ranked = rank_counted(db, terms, folder, limit, *most);
    if (!ranked) return ranked.error();
    bool complete = true;
    auto hits = hits_of(db, *ranked, complete);
    if (!hits || complete) return hits;
    return search_passages_in_one_statement(db, folder, question, limit);
}

}  // namespace quov
