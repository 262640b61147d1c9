// What the passage search tests share: the fixture (the fake service reset, the store emptied),
// made-up words of falling frequency and texts of them, a reader for the scan that takes each line
// of a file as a page, and the check of the fast search against the one statement it replaces.
#pragma once

#include "folders/passage_search.h"
#include "folders/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct sqlite3;

namespace quov::testing_support {

class Search : public ::testing::Test {
protected:
    void SetUp() override;
};

// Made-up words in falling frequency (word i about 1 / (i + 1) as often as the first) and texts
// of them, from one seeded generator the tests also draw their other choices from.
struct FallingWords {
    // Words "<first><i><last>".
    FallingWords(char first, char last, int count, unsigned seed);
    // One to `most` words.
    std::string text(int most);

    std::vector<std::string> words;
    std::mt19937 random;
    std::discrete_distribution<std::size_t> pick;
};

// Reads a file for the scan as one page per line.
Extractor pages_by_line();

// A passage gone with its terms, as the store removes one.
void remove_passage(std::int64_t id);

// The faster search against the one statement it replaces: the same scores, and the same passages
// wherever a score does not tie with the last one kept.
void expect_same_as_one_statement(sqlite3* db, FolderId folder, const std::string& question,
                                  std::int64_t limit);

}  // namespace quov::testing_support
