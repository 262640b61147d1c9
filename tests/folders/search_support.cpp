/*
 * Support code that builds random passages and questions, reads files into pages, and compares two
 * searches over the same store. The fast search is judged only by its agreement with the
 * single-statement search, so no expected results are written down. One seeded generator drives
 * the words and text lengths, which makes the order of draws part of what a seed reproduces.
 */
#include "search_support.h"

#include "ask_support.h"

#include <fstream>
#include <set>
#include <utility>

namespace quov::testing_support {

void Search::SetUp() {
    reset_service();
    clear_store();
}

FallingWords::FallingWords(char first, char last, int count, unsigned seed) : random(seed) {
    std::vector<double> weights;
    for (int i = 0; i < count; ++i) {
        words.push_back(first + std::to_string(i) + last);
        weights.push_back(1.0 / double(i + 1));
    }
    // The distribution normalises the weights: three words weigh 1, 1/2 and 1/3, so they come up
    // with chances 6/11, 3/11 and 2/11.
    pick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

std::string FallingWords::text(int most) {
    std::string made;
    // `most` must be at least 1, since it is the divisor.
    const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
    for (int i = 0; i < length; ++i) made += words[pick(random)] + " ";
    return made;
}

Extractor pages_by_line() {
    return [](const std::string& path) -> Outcome {
        // A file that cannot be opened yields no lines, so the result is empty pages, not an
        // error.
        std::ifstream in(path);
        OutcomeRead pages;
        std::uint32_t number = 0;
        for (std::string line; std::getline(in, line);)
            pages.sections.push_back({Unit::Page, ++number, std::nullopt, line});
        return pages;
    };
}

void remove_passage(std::int64_t id) {
    sql("DELETE FROM passages_fts WHERE rowid = " + std::to_string(id) +
        "; DELETE FROM passages WHERE id = " + std::to_string(id));
}

void expect_same_as_one_statement(sqlite3* db, FolderId folder, const std::string& question,
                                  std::int64_t limit) {
    auto fast = search_passages(db, folder, question, limit);
    auto oracle = search_passages_in_one_statement(db, folder, question, limit);
    ASSERT_TRUE(fast.ok() && oracle.ok()) << question;
    ASSERT_EQ(fast->size(), oracle->size()) << question;
    if (fast->empty()) return;
    const double last = oracle->back().score;
    std::multiset<std::pair<double, std::int64_t>> above_fast, above_oracle;
    std::vector<double> fast_scores, oracle_scores;
    for (std::size_t i = 0; i < fast->size(); ++i) {
        const PassageHit& f = (*fast)[i];
        const PassageHit& o = (*oracle)[i];
        fast_scores.push_back(f.score);
        oracle_scores.push_back(o.score);
        // With scores 5, 4, 4 only the 5 is compared by id; the limit may cut a tie at 4
        // differently in each search.
        if (f.score > last) above_fast.insert({f.score, f.passage_id});
        if (o.score > last) above_oracle.insert({o.score, o.passage_id});
    }
    EXPECT_EQ(fast_scores, oracle_scores) << question << " limit " << limit;
    EXPECT_EQ(above_fast, above_oracle) << question << " limit " << limit;
}

}  // namespace quov::testing_support
