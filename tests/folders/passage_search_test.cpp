/*
 * Checks how a question becomes the quoted phrases of a full-text match, and which passages a
 * folder's search then finds. The first tests call the text functions directly: glossary_terms
 * adds words of the other language, search_terms makes the phrases and match_expression joins them
 * with OR. The tests on the Search fixture add passages first, then take a connection from
 * folder_index() and hand it to search_passages. The last two reach the search through
 * search_local and the deals_find call, and check the JSON that comes back.
 */
#include "folders/passage_search.h"

#include "app/shell_hooks.h"
#include "ask_support.h"
#include "base/unicode_text.h"
#include "folders/glossary.h"
#include "folders/phrase_scores.h"
#include "readers/terms.h"
#include "search_support.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>

namespace quov {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;
using Terms = std::vector<std::string>;

// The lists are compared in order, so the expected phrases stand sorted by their bytes and without
// repeats. Those not in the question come from the glossary: "upfront" adds 首付款, which is cut into
// overlapping pairs and kept as the one phrase "首付 付款". A question of nothing but filler words or
// punctuation gives no terms at all.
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

// The glossary works both ways, ignores the case of ROYALTY, and finds entries written with
// punctuation, such as m&a and car-t. A question it has nothing for gets an empty list.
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

    // The added terms follow the question, each after a full-width comma. With none to add, the
    // question comes back unchanged.
    EXPECT_EQ(search_query_text("How do phase 2 results look?"),
              "How do phase 2 results look?，II期，2期，二期，Ⅱ期");
    EXPECT_EQ(search_query_text("no match here"), "no match here");
    // Pins the size of the table, so adding or removing an entry means changing this number too.
    EXPECT_EQ(glossary().size(), 98u);
}

TEST(SearchTerms, TheGlossaryAddsAtMost24TermsInTableOrder) {
    const auto added = glossary_terms(
        "upfront milestone royalty license territory worldwide exclusive rights equity valuation "
        "due diligence option");
    ASSERT_EQ(added.size(), 24u);
    EXPECT_EQ(added.front(), "首付款");
    EXPECT_EQ(added.back(), "选择权");
    // 期权 is also a word for option, the last subject of the question, but the list has reached its
    // 24 terms by then.
    EXPECT_EQ(std::count(added.begin(), added.end(), "期权"), 0);
}

TEST(SearchTerms, RepeatedTermsAppearOnceInTheMatchExpression) {
    const std::string expression = match_expression(search_terms("全球权益"));
    // The first and the last place found are the same, so the phrase occurs at most once. Two
    // misses would be equal as well, which is why the next line checks that it occurs. Both
    // "global rights" and "rights" from the glossary lead to this word.
    EXPECT_EQ(expression.find(R"("rights")"), expression.rfind(R"("rights")"));
    EXPECT_NE(expression.find(R"("rights")"), std::string::npos);
    EXPECT_NE(expression.find(R"("global")"), std::string::npos);
    EXPECT_NE(expression.find(" OR "), std::string::npos);
}

// Says which characters may stand between the quotes of a phrase: spaces, CJK, letters and
// numbers. The number types are listed because digits are not alphabetic. A quote, an operator, a
// lone combining accent, a zero-width space or an emoji is refused.
bool allowed_inside_phrase(char32_t c) {
    if (c == U' ' || is_cjk_code_point(c)) return true;
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

TEST_F(Search, RandomQuestionsGiveOnlyWellFormedPhrases) {
    // Mixes query syntax with full-width forms, a Roman numeral, a combining accent and an
    // invisible space. Characters are drawn one by one, so NEAR and the other words mostly add
    // capital letters.
    const std::u32string pool =
        U"abcXYZ019 \"'*-^:()+{}[]<>.,;!?&|/\\NEAR AND OR NOT "
        U"的首付款期ⅡＡ１é\u0301\u200b\U0001F600\t";
    const FolderId folder = add_folder("/deals/random");
    add_passage(folder, "a.pdf", "upfront payment 首付款 phase 2");
    auto db = folder_index();
    // A fixed seed gives the same questions in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::u32string question;
        // From 0 to 39 characters, so an empty question is among those that must be searched
        // without an error.
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) question += pool[random() % pool.size()];
        const std::string text = utf8_of(question);
        for (const std::string& term : search_terms(text)) {
            // Two quotes and at least one byte between them: an empty phrase fails here, before
            // the quotes are cut off below.
            ASSERT_GE(term.size(), 3u) << text;
            ASSERT_EQ(term.front(), '"');
            ASSERT_EQ(term.back(), '"');
            for (char32_t c : code_points(std::string_view(term).substr(1, term.size() - 2)))
                ASSERT_TRUE(allowed_inside_phrase(c)) << text << " gave " << term;
        }
        // Only success matters here, not what is found: a badly formed match expression would come
        // back as an error.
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

    // No passage holds the word "upfront". The Chinese one is found through 首付款, which the
    // glossary adds to the question.
    auto found = search_passages(db->get(), folder, "What is the upfront payment?", 40);
    ASSERT_TRUE(found.ok()) << found.error_text();
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front().passage_id, chinese);
    EXPECT_EQ(found->front().file, "条款.pdf");
    EXPECT_GT(found->front().score, 0);

    // The other way round: 里程碑付款 brings in "milestone payments", which the English passage holds.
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
    // The other folder has five stronger passages and the limit is 2. Were the folder applied only
    // after the best two of the whole store were taken, nothing would be left for this one.
    auto hits = search_passages(db->get(), mine, "royalty", 2);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().passage_id, weak);

    auto limited = search_passages(db->get(), other, "royalty", 2);
    ASSERT_TRUE(limited.ok());
    EXPECT_EQ(limited->size(), 2u);
    // The five passages have the same text and may tie, so the scores are only required not to
    // rise.
    EXPECT_GE((*limited)[0].score, (*limited)[1].score);
}

// The palette's local search reads passages through the store functions the program hands it.
TEST_F(Search, ThePalettesLocalSearchFindsPassagesOfTheProgramsStore) {
    const FolderId folder = add_folder("/deals/palette");
    add_passage(folder, "deck/Deck.pdf", "Royalty tiers of 10%", "slide", 4, "Terms");
    auto found = search_local("royalty", open_local_store);
    ASSERT_TRUE(found.ok()) << found.error_text();
    // The outer braces make an array of one object. An ordered_json object compares its keys in
    // order too, so a moved or added key fails the test.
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
    // Collected in the order they were written, so the comparison below fixes the order of the
    // fields as well as their names.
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

    // Spaces and punctuation leave no term to search for. The call must still succeed and answer
    // an empty array, not an error or null.
    const auto nothing = call("deals_find", {{"id", folder}, {"query", " ?? ，"}});
    ASSERT_TRUE(nothing.ok) << nothing.error;
    EXPECT_EQ(nothing.value, ordered_json::array());
}

}  // namespace
}  // namespace quov
