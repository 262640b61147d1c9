#include "folders/phrase_cache.h"

#include "folders/kept_list.h"
#include "folders/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace quov {
namespace {

// Phrase row counts kept for the index state they were counted in; cleared past this many.
constexpr std::size_t kMostCachedPhrases = 100000;
// The rows' lengths in tokens, as FTS5 keeps them (one variable-length integer per column).
constexpr char kRowLengths[] = "SELECT id, sz FROM passages_fts_docsize ORDER BY id";
constexpr char kRowLengthsFrom[] =
    "SELECT id, sz FROM passages_fts_docsize WHERE id >= ?1 ORDER BY id";
// Rows changed by followed writes, kept while a phrase kept before them may still be brought
// along; past this many the kept phrases are dropped.
constexpr std::size_t kMostFollowedRows = 400000;
// Milliseconds a search waits for a write that has committed to reach the journal.
constexpr int kMostPublishWaits = 50;
// Phrase lists kept in memory for one index state (about two bytes a row), the rows' lengths
// aside.
constexpr std::size_t kMostKeptBytes = std::size_t{48} << 20;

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

}  // namespace

bool lists_keepable(const IndexState& state) {
    PhraseRowCache& cache = phrase_row_cache();
    std::lock_guard lock(cache.mutex);
    return keeps_lists(cache, state);
}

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
    auto counted = phrase_row_counts(db, missing);
    if (!counted) return counted.error();
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0, m = 0; i < terms.size(); ++i) {
        if (rows[i] >= 0) continue;
        rows[i] = (*counted)[m++];
        if (!apart && cache.key == state.key && !cache.phrases.count(terms[i])) {
            cache.phrases.emplace(
                terms[i], CachedPhrase{rows[i], std::nullopt, 0, nullptr, false, cache.generation});
        }
    }
    return rows;
}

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

}  // namespace quov
