// The ranking of passage search: a folder's best passages for some FTS5 phrases by bm25, the same
// passages and scores as FTS5's bm25 over every matching row of the folder (ties aside), found
// without walking the lists of the phrases' most common ones: each phrase's share of a score is
// bounded, the rarest phrases are walked first, and once the bounds of the phrases left cannot
// lift a row past the lowest kept score, the search stops. Phrases the phrase cache keeps are
// scored from memory.
#pragma once

#include "base/result.h"
#include "folders/store.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace quov {

struct Ranked {
    std::int64_t id = 0;  // the passage's
    double score = 0;     // bm25 with its sign turned: higher is better
};

// The folder's best `limit` rows (at least 1) for `terms` (FTS5 phrases in byte order, without
// repeats), best first. Called inside a read transaction, so that every read sees one index.
Result<std::vector<Ranked>> rank_best(sqlite3* db, const std::vector<std::string>& terms,
                                      FolderId folder, std::int64_t limit);

}  // namespace quov
