#include "folders/passage_rank.h"

#include "ask_support.h"
#include "search_support.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <utility>

// The ranking checked through the search that asks it, against the one statement over every
// matching row.
namespace quov {
namespace {

using namespace testing_support;

// On a store of few words (many ties) whose rows change between rounds.
TEST_F(Search, TheFastSearchFindsWhatTheOneStatementFinds) {
    const char* const words[] = {"royalty", "upfront", "milestone", "phase",    "tumor", "dose",
                                 "首付款",  "里程碑",  "授权",      "临床试验", "oral",  "rights"};
    std::mt19937 random(21);
    auto text = [&] {
        std::string made;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) made += std::string(words[random() % 12]) + " ";
        return made;
    };
    const FolderId mine = add_folder("/deals/oracle");
    const FolderId other = add_folder("/deals/oracle-other");
    std::vector<std::int64_t> ids;
    // Three quarters in one folder: each folder is searched through its own kind of set.
    for (int i = 0; i < 400; ++i)
        ids.push_back(
            add_passage(i % 4 ? mine : other, "f" + std::to_string(i % 37) + ".pdf", text()));
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 40; ++i) {
            const std::int64_t gone = ids[random() % ids.size()];
            remove_passage(gone);
            ids.push_back(add_passage(random() % 4 ? mine : other, "new.pdf", text()));
        }
        // Terms the store failed to remove with their passage belong to no folder.
        sql("INSERT INTO passages_fts (rowid, terms) VALUES (" + std::to_string(900000 + round) +
            ", 'royalty upfront phase')");
        auto db = folder_index();
        for (int q = 0; q < 15; ++q) {
            const std::string question = text() + "?";
            for (auto [folder, limit] :
                 {std::pair{mine, 2}, std::pair{mine, 20}, std::pair{mine, 40}, std::pair{other, 2},
                  std::pair{other, 40}}) {
                expect_same_as_one_statement(db->get(), folder, question, limit);
            }
        }
    }
}

// On a store of many words of falling frequency, where a question's rarest words decide its best
// passages while its common ones would match most rows; rows change between rounds, so counts
// kept from an earlier round would give other scores.
TEST_F(Search, TheFastSearchFindsWhatTheOneStatementFindsAmongRareAndCommonWords) {
    FallingWords made('w', 'x', 300, 8);
    auto& words = made.words;
    auto& random = made.random;
    auto text = [&](int most) { return made.text(most); };
    const FolderId mine = add_folder("/deals/many-words");
    const FolderId other = add_folder("/deals/many-words-other");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 1500; ++i)
        ids.push_back(
            add_passage(i % 5 ? mine : other, "f" + std::to_string(i % 50) + ".pdf", text(30)));
    for (int round = 0; round < 3; ++round) {
        auto db = folder_index();
        for (int q = 0; q < 25; ++q) {
            // Common words and one or two from the rare end.
            std::string question = text(4);
            for (int rare = 0; rare < 1 + q % 2; ++rare)
                question += words[100 + random() % 200] + " ";
            for (auto [folder, limit] :
                 {std::pair{mine, 2}, std::pair{mine, 20}, std::pair{mine, 40}, std::pair{other, 2},
                  std::pair{other, 20}})
                expect_same_as_one_statement(db->get(), folder, question, limit);
        }
        for (int i = 0; i < 60; ++i) {
            const std::int64_t gone = ids[random() % ids.size()];
            remove_passage(gone);
            ids.push_back(add_passage(random() % 5 ? mine : other, "new.pdf", text(30)));
        }
    }
}

// A folder whose passages form a few runs of ids among another folder's (searched run by run),
// with questions whose rare words have fewer rows than asked for, words no passage has, and
// passages that tie.
TEST_F(Search, TheFastSearchFindsWhatTheOneStatementFindsInAFolderOfFewIdRuns) {
    FallingWords made('r', 'q', 120, 4);
    auto& words = made.words;
    auto& random = made.random;
    auto text = [&](int most) { return made.text(most); };
    const FolderId mine = add_folder("/deals/runs");
    const FolderId other = add_folder("/deals/runs-other");
    std::vector<std::int64_t> ids;
    const int runs[] = {20, 40, 15, 50, 25, 30};  // mine, other, mine, ...
    for (std::size_t run = 0; run < std::size(runs); ++run) {
        for (int i = 0; i < runs[run]; ++i) {
            const FolderId folder = run % 2 ? other : mine;
            const auto id = add_passage(folder, "f" + std::to_string(i % 7) + ".pdf", text(20));
            if (folder == mine) ids.push_back(id);
        }
    }
    for (int i = 0; i < 6; ++i) add_passage(mine, "twins.pdf", "r5q r60q r61q");
    const std::string questions[] = {
        "r5q r60q r61q",        // the twins tie
        "r0q r1q r2q r3q",      // common words only
        "r0q r1q r117q r118q",  // rare words with fewer rows than asked for
        "r2q r119q nowhereq",   // a word no passage has
        "nowhereq elsewhereq",  // no word any passage has
    };
    for (int round = 0; round < 3; ++round) {
        auto db = folder_index();
        for (int q = 0; q < 8; ++q) {
            const std::string question =
                q < 5 ? questions[q] : text(5) + " " + words[60 + random() % 60];
            for (const FolderId folder : {mine, other})
                for (const std::int64_t limit : {1, 2, 5, 20})
                    expect_same_as_one_statement(db->get(), folder, question, limit);
        }
        // Gaps split the runs further; new passages start another.
        for (int i = 0; i < 8; ++i) {
            const std::int64_t gone = ids[random() % ids.size()];
            remove_passage(gone);
        }
        for (int i = 0; i < 5; ++i) ids.push_back(add_passage(mine, "new.pdf", text(20)));
    }
}

}  // namespace
}  // namespace quov
