/*
 * Turns a question into quoted FTS5 phrases and returns a folder's best passages for them. The
 * question is widened with glossary terms, cut into words at punctuation and white space, and each
 * word is folded into tokens that become phrases. The faster search ranks passage ids first and
 * then fetches each passage by id, with all reads in one transaction. If a ranked id has no
 * passage row, that result is dropped and the single joined statement answers instead. Both ways
 * fill their hits by column position through the same function, so the two statements must agree
 * in their first seven columns.
 */
#include "folders/passage_search.h"

#include "base/unicode_text.h"
#include "folders/glossary.h"
#include "folders/passage_rank.h"
#include "folders/phrase_scores.h"
#include "folders/records.h"
#include "readers/outcome.h"
#include "readers/terms.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace quov {
namespace {

// Must be a character `separates_words` accepts, or an added term would run into the word before
// it.
constexpr std::string_view kTermSeparator = "，";  // U+FF0C
constexpr std::size_t kLongestCjkPhrase = 4;       // characters; longer runs go pair by pair

// Compared with folded token text, so entries are lower case. The size is written out: keep it
// equal to the number of entries, as a shorter list would be padded with empty words.
constexpr std::array<std::string_view, 41> kEnglishStopWords = {
    "a",    "an",  "and",    "are",  "as",    "at",   "be",  "by",    "can",   "did",   "do",
    "does", "for", "from",   "how",  "in",    "is",   "it",  "its",   "me",    "of",    "on",
    "or",   "our", "please", "show", "tell",  "that", "the", "their", "there", "these", "this",
    "to",   "was", "were",   "what", "which", "who",  "why", "with"};

// Used only for runs cut pair by pair, which is why it also lists pairs that straddle two words,
// such as 么是.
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

// No folder test here: the ids come from `rank_best`, which has already applied it. The join gives
// no row for an id whose passage is gone, which `hits_of` relies on.
constexpr char kHitQuery[] =
    "SELECT passages.id, files.rel_path, files.kind, passages.unit, passages.number,\n"
    "passages.name, passages.text\n"
    "FROM passages JOIN files ON files.id = passages.file_id\n"
    "WHERE passages.id = ?1";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Characters not listed, such as a hyphen or an ASCII full stop, stay inside the word and are left
// to `fold_terms`.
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
            // The original bytes are copied, not the decoded character, so malformed input reaches
            // `fold_terms` unchanged.
            current.append(text.substr(start, pos - start));
        } else if (!current.empty()) {
            // Only a non-empty word is pushed, so neighbouring separators yield nothing between
            // them: "price, (net)?" gives "price" and "net".
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// FTS5 matches the items of one quoted phrase only side by side and in this order. Items go in
// unescaped, so they must hold no double quote. `rank_best` recognises a phrase of several words
// by the space put here.
std::string phrase_of(const std::vector<std::string>& items) {
    std::string phrase = "\"";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) phrase += ' ';
        phrase += items[i];
    }
    phrase += '"';
    return phrase;
}

// A run of four characters stays one phrase, stop pairs included, since dropping one would change
// what is adjacent. A run of five becomes one phrase per pair, so a passage can match on some of
// them.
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
    // A word without CJK stays one phrase, and a stop word is dropped only when it is the whole
    // word: tokens "state", "of", "art" from one word keep their "of".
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
    // Checked before the cast to 32 bits below, which would silently wrap a larger or negative
    // number.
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

// A read transaction, ended when the search is done.
class ReadSnapshot {
public:
    // Does not begin the transaction: the caller runs BEGIN first and creates this only if it
    // succeeded.
    explicit ReadSnapshot(sqlite3* db) : db_(db) {}
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    ~ReadSnapshot() { (void)exec_sql(db_, "COMMIT"); }

private:
    sqlite3* db_;
};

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
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        query->reset();
        query->bind(1, one.id);
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) {
            // Stops at the first gap, so the hits returned are partial and the caller must discard
            // them.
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
    // `unique` removes only neighbouring repeats, so the sort must come first. `rank_best` also
    // expects this order, without repeats.
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    return terms;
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
        // FTS5's bm25 is lower for better matches, so the statement sorts ascending and the sign
        // is turned here: -3.2 becomes 3.2.
        hit->score = -*score;
        hits.push_back(std::move(hit.value()));
    }
}

Result<std::vector<PassageHit>> search_passages(sqlite3* db, FolderId folder,
                                                std::string_view question, std::int64_t limit) {
    const auto terms = search_terms(question);
    // `rank_best` casts the limit to an unsigned size, so a negative one must not reach it.
    if (terms.empty() || limit < 1) return std::vector<PassageHit>{};
    // All reads see one snapshot, so neither the counts nor a ranked passage can change between
    // them. A read takes no write lock: the index's writer goes on meanwhile.
    std::optional<ReadSnapshot> reading;
    // Autocommit is off when the caller already has a transaction open. SQLite does not nest
    // BEGIN, and a COMMIT here would end the caller's, so its transaction is used as it is.
    if (sqlite3_get_autocommit(db)) {
        if (auto begun = exec_sql(db, "BEGIN"); !begun) return begun.error();
        reading.emplace(db);
    }
    auto ranked = rank_best(db, terms, folder, limit);
    if (!ranked) return ranked.error();
    bool complete = true;
    auto hits = hits_of(db, *ranked, complete);
    // An error is returned as it stands; only a missing passage leads to the slower search, which
    // still runs inside the same transaction.
    if (!hits || complete) return hits;
    return search_passages_in_one_statement(db, folder, question, limit);
}

}  // namespace quov
