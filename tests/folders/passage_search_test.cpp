#include "folders/passage_search.h"

#include "app/shell_hooks.h"
#include "ask_support.h"
#include "base/unicode_text.h"
#include "folders/glossary.h"
#include "folders/phrase_scores.h"
#include "folders/scan.h"
#include "readers/terms.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace quov {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;
using Terms = std::vector<std::string>;

TEST(SearchTerms, QuestionsAndTheirPhrases) {
    struct Case {
        std::string question;
        Terms terms;
    } cases[] = {
        {"What is the upfront payment?",
         {R"("payment")", R"("upfront")", R"("预付 付款")", R"("首付 付款")"}},
        {"what is the", {}},
        {"?!，、 。", {}},
        {"How do phase 2 results look?",
         {R"("2")", R"("ii")", R"("look")", R"("phase")", R"("results")", R"("二期")", R"("期")"}},
        {"don't", {R"("don t")"}},
        {"pd-1", {R"("pd 1")"}},
        {"pd-1抑制剂", {R"("1")", R"("pd")", R"("抑制 制剂")"}},
        {"什么是", {R"("什么 么是")"}},
        {"请问这个药物", {R"("个药")", R"("药物")", R"("问这")"}},
        {"ii期", {R"("ii")", R"("期")"}},
    };
    for (const auto& c : cases) EXPECT_EQ(search_terms(c.question), c.terms) << c.question;
}

TEST(SearchTerms, GlossaryWidensTheQuestion) {
    struct Case {
        std::string question;
        Terms added;
    } cases[] = {
        {"How do phase 2 results look?", {"II期", "2期", "二期", "Ⅱ期"}},
        {"里程碑付款", {"milestone", "milestones", "milestone payment", "milestone payments"}},
        {"全球权益", {"worldwide", "global rights", "ex-china", "rights"}},
        {"ROYALTY terms", {"特许权使用费", "销售分成", "提成"}},
        {"ii期", {}},
        {"m&a and car-t", {"合并", "兼并", "细胞疗法", "细胞治疗"}},
        {"alzheimer's", {"阿尔茨海默病"}},
    };
    for (const auto& c : cases) EXPECT_EQ(glossary_terms(c.question), c.added) << c.question;

    EXPECT_EQ(search_query_text("How do phase 2 results look?"),
              "How do phase 2 results look?，II期，2期，二期，Ⅱ期");
    EXPECT_EQ(search_query_text("no match here"), "no match here");
    EXPECT_EQ(glossary().size(), 98u);
}

TEST(SearchTerms, TheGlossaryAddsAtMost24TermsInTableOrder) {
    const auto added = glossary_terms(
        "upfront milestone royalty license territory worldwide exclusive rights equity valuation "
        "due diligence option");
    ASSERT_EQ(added.size(), 24u);
    EXPECT_EQ(added.front(), "首付款");
    EXPECT_EQ(added.back(), "选择权");
    EXPECT_EQ(std::count(added.begin(), added.end(), "期权"), 0);
}

TEST(SearchTerms, RepeatedTermsAppearOnceInTheMatchExpression) {
    const std::string expression = match_expression(search_terms("全球权益"));
    EXPECT_EQ(expression.find(R"("rights")"), expression.rfind(R"("rights")"));
    EXPECT_NE(expression.find(R"("rights")"), std::string::npos);
    EXPECT_NE(expression.find(R"("global")"), std::string::npos);
    EXPECT_NE(expression.find(" OR "), std::string::npos);
}

bool allowed_inside_phrase(char32_t c) {
    if (c == U' ' || is_cjk_code_point(c)) return true;
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

class Search : public ::testing::Test {
protected:
    void SetUp() override {
        reset_service();
        clear_store();
    }
};

// Made-up words in falling frequency (word i about 1 / (i + 1) as often as the first) and texts
// of them, from one seeded generator the tests also draw their other choices from.
struct FallingWords {
    // Words "<first><i><last>".
    FallingWords(char first, char last, int count, unsigned seed) : random(seed) {
        std::vector<double> weights;
        for (int i = 0; i < count; ++i) {
            words.push_back(first + std::to_string(i) + last);
            weights.push_back(1.0 / double(i + 1));
        }
        pick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    // One to `most` words.
    std::string text(int most) {
        std::string made;
        const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
        for (int i = 0; i < length; ++i) made += words[pick(random)] + " ";
        return made;
    }
    std::vector<std::string> words;
    std::mt19937 random;
    std::discrete_distribution<std::size_t> pick;
};

// A passage gone with its terms, as the store removes one.
void remove_passage(std::int64_t id) {
    sql("DELETE FROM passages_fts WHERE rowid = " + std::to_string(id) +
        "; DELETE FROM passages WHERE id = " + std::to_string(id));
}

TEST_F(Search, RandomQuestionsGiveOnlyWellFormedPhrases) {
    const std::u32string pool =
        U"abcXYZ019 \"'*-^:()+{}[]<>.,;!?&|/\\NEAR AND OR NOT "
        U"的首付款期ⅡＡ１é\u0301\u200b\U0001F600\t";
    const FolderId folder = add_folder("/deals/random");
    add_passage(folder, "a.pdf", "upfront payment 首付款 phase 2");
    auto db = folder_index();
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::u32string question;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) question += pool[random() % pool.size()];
        const std::string text = utf8_of(question);
        for (const std::string& term : search_terms(text)) {
            ASSERT_GE(term.size(), 3u) << text;
            ASSERT_EQ(term.front(), '"');
            ASSERT_EQ(term.back(), '"');
            for (char32_t c : code_points(std::string_view(term).substr(1, term.size() - 2)))
                ASSERT_TRUE(allowed_inside_phrase(c)) << text << " gave " << term;
        }
        auto hits = search_passages(db->get(), folder, text, 5);
        ASSERT_TRUE(hits.ok()) << text << ": " << hits.error_text();
    }
}

TEST_F(Search, AnEnglishQuestionFindsAChinesePassageAndTheOtherWayRound) {
    const FolderId folder = add_folder("/deals/bilingual");
    const auto chinese = add_passage(folder, "条款.pdf", "本次交易的首付款为2000万美元");
    const auto english =
        add_passage(folder, "terms.pdf", "The milestone payments total 40 million");
    add_passage(folder, "other.pdf", "Nothing relevant here at all");
    auto db = folder_index();

    auto found = search_passages(db->get(), folder, "What is the upfront payment?", 40);
    ASSERT_TRUE(found.ok()) << found.error_text();
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front().passage_id, chinese);
    EXPECT_EQ(found->front().file, "条款.pdf");
    EXPECT_GT(found->front().score, 0);

    auto back = search_passages(db->get(), folder, "里程碑付款是多少", 40);
    ASSERT_TRUE(back.ok());
    ASSERT_FALSE(back->empty());
    EXPECT_EQ(back->front().passage_id, english);
}

TEST_F(Search, AnotherFoldersBetterHitNeverAppears) {
    const FolderId mine = add_folder("/deals/mine");
    const FolderId other = add_folder("/deals/other");
    for (int i = 0; i < 5; ++i) add_passage(other, "best.pdf", "royalty royalty royalty rates");
    const auto weak = add_passage(mine, "weak.pdf",
                                  "a long passage that mentions a royalty once among "
                                  "many other words about other things entirely");
    auto db = folder_index();
    auto hits = search_passages(db->get(), mine, "royalty", 2);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().passage_id, weak);

    auto limited = search_passages(db->get(), other, "royalty", 2);
    ASSERT_TRUE(limited.ok());
    EXPECT_EQ(limited->size(), 2u);
    EXPECT_GE((*limited)[0].score, (*limited)[1].score);
}

// The palette's local search reads passages through the store functions the program hands it.
TEST_F(Search, ThePalettesLocalSearchFindsPassagesOfTheProgramsStore) {
    const FolderId folder = add_folder("/deals/palette");
    add_passage(folder, "deck/Deck.pdf", "Royalty tiers of 10%", "slide", 4, "Terms");
    auto found = search_local("royalty", open_local_store);
    ASSERT_TRUE(found.ok()) << found.error_text();
    const ordered_json expected = {{{"folder_id", folder},
                                    {"folder", "palette"},
                                    {"file", "deck/Deck.pdf"},
                                    {"unit", "slide"},
                                    {"number", 4},
                                    {"text", "Royalty tiers of 10%"}}};
    EXPECT_EQ((*found)["passages"], expected);
}

TEST_F(Search, DealsFindAnswersItsHitsAsJson) {
    const FolderId folder = add_folder("/deals/find");
    const auto id =
        add_passage(folder, "deck/Deck.pdf", "Royalty tiers of 10%", "slide", 4, "Terms");
    const auto found = call("deals_find", {{"id", folder}, {"query", "royalty"}});
    ASSERT_TRUE(found.ok) << found.error;
    const auto& hits = found.value;
    ASSERT_EQ(hits.size(), 1u);
    const auto& hit = hits[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : hit.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"passage_id", "file", "kind", "unit", "number",
                                              "name", "text", "score"}));
    EXPECT_EQ(hit["passage_id"], id);
    EXPECT_EQ(hit["file"], "deck/Deck.pdf");
    EXPECT_EQ(hit["kind"], "pdf");
    EXPECT_EQ(hit["unit"], "slide");
    EXPECT_EQ(hit["number"], 4);
    EXPECT_EQ(hit["name"], "Terms");
    EXPECT_TRUE(hit["score"].is_number());

    const auto nothing = call("deals_find", {{"id", folder}, {"query", " ?? ，"}});
    ASSERT_TRUE(nothing.ok) << nothing.error;
    EXPECT_EQ(nothing.value, ordered_json::array());
}

// The faster search against the one statement it replaces: the same scores, and the same passages
// wherever a score does not tie with the last one kept.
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
        if (f.score > last) above_fast.insert({f.score, f.passage_id});
        if (o.score > last) above_oracle.insert({o.score, o.passage_id});
    }
    EXPECT_EQ(fast_scores, oracle_scores) << question << " limit " << limit;
    EXPECT_EQ(above_fast, above_oracle) << question << " limit " << limit;
}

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

// A deal folder on disk that the scan reads, one page per line of each file, written between
// searches: each write is followed by what the searches keep.
struct ScannedFolder {
    explicit ScannedFolder(FallingWords& made) : made(made) {}

    // Scans after setting `file` to `pages` new pages (none: the file is removed).
    void write(const std::string& file, int pages) {
        if (pages == 0) {
            std::filesystem::remove(folder / file);
        } else {
            std::string lines;
            for (int page = 0; page < pages; ++page) lines += made.text(20) + "\n";
            // The size tells the scan the file changed.
            lines += std::string(++writes, '.') + "\n";
            testing_support::write_file(folder / file, lines);
        }
        scan();
    }
    void scan() {
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        ScanProgress progress;
        const Extractor read = [](const std::string& path) -> Outcome {
            std::ifstream in(path);
            OutcomeRead pages;
            std::uint32_t number = 0;
            for (std::string line; std::getline(in, line);)
                pages.sections.push_back({Unit::Page, ++number, std::nullopt, line});
            return pages;
        };
        auto found = scan_folder(db->get(), id, progress, read);
        ASSERT_TRUE(found.ok()) << found.error_text();
    }

    FallingWords& made;
    testing_support::TempFolder folder;
    FolderId id = add_folder(folder.str());
    int writes = 0;
};

// Searches right after the scan's writes (files added, rewritten with their ids taken again or
// new ones, removed, several writes at once) and after writes the searches cannot follow (rows
// written on another connection, between followed ones), each against the one statement.
TEST_F(Search, SearchesAfterEachWriteFindWhatTheOneStatementFinds) {
    FallingWords made('s', 'k', 150, 12);
    const FolderId mine = add_folder("/deals/written");
    const FolderId other = add_folder("/deals/written-other");
    for (int i = 0; i < 1500; ++i)
        add_passage(i % 6 ? mine : other, "f" + std::to_string(i % 40) + ".pdf", made.text(25));
    ScannedFolder scanned(made);
    struct Write {
        const char* file;
        int pages;                // 0 removes the file
        bool unfollowed = false;  // rows added on another connection instead
    };
    const std::vector<std::pair<const char*, std::vector<Write>>> sequences = {
        {"a new file", {{"a.txt", 8}}},
        {"the last file rewritten: its ids are taken again", {{"a.txt", 5}}},
        {"a file before the last rewritten", {{"b.txt", 6}, {"a.txt", 9}}},
        {"a file removed", {{"b.txt", 0}}},
        {"several writes between two searches", {{"c.txt", 4}, {"d.txt", 7}, {"c.txt", 3}}},
        {"a file emptied", {{"d.txt", 0}, {"a.txt", 1}}},
        {"a write on another connection", {{"e.txt", 0, true}}},
        {"followed, unfollowed, followed", {{"e.txt", 5}, {"x", 0, true}, {"a.txt", 6}}},
        {"after the unfollowed write", {{"f.txt", 4}}},
    };
    std::vector<std::string> questions;
    for (int q = 0; q < 6; ++q) questions.push_back(made.text(4) + made.words[60 + q * 13]);
    auto search_all = [&](const char* when) {
        SCOPED_TRACE(when);
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        for (const std::string& question : questions) {
            expect_same_as_one_statement(db->get(), mine, question, 20);
            expect_same_as_one_statement(db->get(), mine, question, 2);
            expect_same_as_one_statement(db->get(), other, question, 5);
            expect_same_as_one_statement(db->get(), scanned.id, question, 5);
        }
    };
    search_all("before any write");
    for (const auto& [name, writes] : sequences) {
        for (const Write& write : writes) {
            if (write.unfollowed)
                add_passage(other, "by-hand.pdf", made.text(25));
            else
                scanned.write(write.file, write.pages);
        }
        search_all(name);
    }
}

// Searches on two connections at once share what is kept of the index: both read the same
// phrases for the first time, then find them kept.
TEST_F(Search, TwoSearchesAtOnceFindWhatTheOneStatementFinds) {
    FallingWords made('t', 'z', 200, 5);
    const FolderId mine = add_folder("/deals/together");
    const FolderId other = add_folder("/deals/together-other");
    for (int i = 0; i < 1200; ++i)
        add_passage(i % 5 ? mine : other, "f" + std::to_string(i % 40) + ".pdf", made.text(25));
    std::vector<std::string> questions;
    for (int q = 0; q < 30; ++q) questions.push_back(made.text(5) + made.words[120 + q]);
    auto search_all = [&](unsigned start) {
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        for (std::size_t q = 0; q < questions.size(); ++q) {
            const std::string& question = questions[(q + start) % questions.size()];
            expect_same_as_one_statement(db->get(), mine, question, 20);
            expect_same_as_one_statement(db->get(), other, question, 2);
        }
    };
    {
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        (void)search_passages(db->get(), mine, "t0z", 2);  // the index state's first search
    }
    std::thread first(search_all, 0u);
    std::thread second(search_all, 0u);
    std::thread third(search_all, 7u);
    first.join();
    second.join();
    third.join();
}

}  // namespace
}  // namespace quov
