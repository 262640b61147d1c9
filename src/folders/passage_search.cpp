#include "folders/passage_search.h"

#include "base/unicode_text.h"
#include "folders/glossary.h"
#include "folders/records.h"
#include "readers/outcome.h"
#include "readers/terms.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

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

// The same rows, order and scores, without a lookup of each matching row's passage and file:
// the folder's passage ids (or, for a folder holding most passages, the other folders') are
// gathered once through the index on `file_id`, each match is tested against that set, and only
// ids and scores are sorted; the few winners' columns are read afterwards. At a million passages
// the per-match lookups and the sorter carrying every matching passage's text were most of the
// time. The unary plus keeps the set test a filter on the rows FTS5 finds: offered to FTS5 as rowid
// lookups, the query would run once for every id of the set.
constexpr char kRankInFolder[] =
    "SELECT rowid, bm25(passages_fts) AS score FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND +rowid IN (SELECT passages.id FROM files\n"
    "JOIN passages ON passages.file_id = files.id WHERE files.folder_id = ?2)\n"
    "ORDER BY score LIMIT ?3";
constexpr char kRankOutsideOthers[] =
    "SELECT rowid, bm25(passages_fts) AS score FROM passages_fts\n"
    "WHERE passages_fts MATCH ?1 AND +rowid NOT IN (SELECT passages.id FROM files\n"
    "JOIN passages ON passages.file_id = files.id WHERE files.folder_id <> ?2)\n"
    "ORDER BY score LIMIT ?3";
// Passages per folder as the scan counted them; it only chooses the smaller set to gather.
constexpr char kFolderShare[] =
    "SELECT COALESCE(SUM(passages) FILTER (WHERE folder_id = ?1), 0), COALESCE(SUM(passages), 0)\n"
    "FROM files";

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

Result<std::vector<Ranked>> rank(sqlite3* db, const std::string& expression, FolderId folder,
                                 std::int64_t limit) {
    auto most = folder_holds_most_passages(db, folder);
    if (!most) return most.error();
    auto query = Statement::prepare(db, *most ? kRankOutsideOthers : kRankInFolder);
    if (!query) return query.error();
    query->bind(1, std::string_view(expression)).bind(2, folder).bind(3, limit);
    std::vector<Ranked> ranked;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return ranked;
        auto id = query->int64(0);
        if (!id) return id.error();
        auto score = query->real(1);
        if (!score) return score.error();
        ranked.push_back({*id, -*score});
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
    // Both reads see one snapshot, so a ranked passage cannot vanish between them.
    std::optional<Transaction> reading;
    if (sqlite3_get_autocommit(db)) {
        auto begun = Transaction::begin(db);
        if (!begun) return begun.error();
        reading.emplace(std::move(begun.value()));
    }
    auto ranked = rank(db, match_expression(terms), folder, limit);
    if (!ranked) return ranked.error();
    bool complete = true;
    auto hits = hits_of(db, *ranked, complete);
    if (!hits || complete) return hits;
    return search_passages_in_one_statement(db, folder, question, limit);
}

}  // namespace quov
