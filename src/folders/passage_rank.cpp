#include "folders/passage_rank.h"

#include "folders/index_writes.h"
#include "folders/kept_list.h"
#include "folders/phrase_cache.h"
#include "folders/phrase_scores.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>

namespace quov {
namespace {

// Passages per folder as the scan counted them; it only chooses the smaller set to gather.
constexpr char kFolderShare[] =
    "SELECT COALESCE(SUM(passages) FILTER (WHERE folder_id = ?1), 0), COALESCE(SUM(passages), 0)\n"
    "FROM files";
// The folder's passage ids, or those of the other folders when it holds most passages: the
// smaller set, gathered once per search and tested in memory. CROSS JOIN keeps the files first:
// the folder's files, then their passages through `passages_by_file`, not every passage.
constexpr char kFolderIds[] =
    "SELECT passages.id FROM files CROSS JOIN passages ON passages.file_id = files.id\n"
    "WHERE files.folder_id = ?1";
constexpr char kOtherFolderIds[] =
    "SELECT passages.id FROM files CROSS JOIN passages ON passages.file_id = files.id\n"
    "WHERE files.folder_id <> ?1";
// A folder searched id range by id range when its passages form at most this many runs of ids.
constexpr std::size_t kMostSpans = 64;
// The rarest phrases walked first, while their rows together stay within this share of the
// index's rows (1 in 500: 2,000 of a million).
constexpr std::int64_t kFirstWalkShare = 500;
// A walk whose lists hold more rows than this share of the index's (1 in 10) first bounds the
// phrases left by their largest shares (see rank_best).
constexpr std::int64_t kPeakWalkShare = 10;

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
    auto query = rows_above_floor(db, expression, ranking);
    if (!query) return query.error();
    sqlite3_stmt* stmt = query->get();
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

}  // namespace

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
    if (auto added = add_phrase_functions(db); !added) return added.error();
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

}  // namespace quov
