// Search terms: folding, CJK pairs and the stored terms of a passage.
#include "readers/terms.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

std::string tokens_of(std::string_view text) {
    std::string out;
    for (const TermToken& t : fold_terms(text)) {
        if (!out.empty()) out += ' ';
        out += (t.cjk ? "C:" : "W:") + t.text;
    }
    return out;
}

TEST(FoldTerms, TokensByClass) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\u2014, ; !", ""},
        {"abc\u4e2d\u6587", "W:abc C:\u4e2d\u6587"},
        {"\u7b2c 1 \u7ae0", "C:\u7b2c W:1 C:\u7ae0"},
        {"2b h2o CD20", "W:2b W:h2o W:cd20"},
        {"\uff21\uff22\uff23 abc", "W:abc W:abc"},      // full-width Latin
        {"\uff30\uff24\uff0d\uff11", "W:pd W:1"},       // full-width hyphen is a separator
        {"\ufb01ne \u2460 \u2161", "W:fine W:1 W:ii"},  // ligature, circled, Roman numeral
        {"\uff8d\uff9f\uff70\uff7c\uff9e", "C:\u30da\u30fc\u30b8"},  // half-width katakana
        {"\u4eba\u3005", "C:\u4eba W:\u3005"},                       // 々 is a word character
        {"\u3007\u3105", "W:\u3007\u3105"},                          // 〇 and Bopomofo
        {"\u0130stanbul", "W:i\u0307stanbul"},  // İ lower-cases to two characters
        {"\u039f\u0394\u039f\u03a3", "W:\u03bf\u03b4\u03bf\u03c3"},  // final Σ is σ, never ς
        {"cafe\u0301", "W:caf\u00e9"},                               // composed by normalisation
        {"e\u0308\u20dd x", "W:\u00eb W:x"},                // a non-Alphabetic mark separates
        {"\u1112\u1161\u11ab", "C:\ud55c"},                 // jamo composed to a syllable
        {"\u0661\u0662 \u00bd", "W:\u0661\u0662 W:1 W:2"},  // Nd digits; ½ becomes 1⁄2
        {"\U00020000\U0002A6D6x", "C:\U00020000\U0002A6D6 W:x"},
        {"\ue000\u0007tab\there", "W:tab W:here"},  // private use and controls
        {"\u3001\u300c\u5f15\u300d", "C:\u5f15"},   // ideographic punctuation separates
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tokens_of(text), expected) << text;
}

TEST(CjkBigrams, OverlappingPairs) {
    using V = std::vector<std::string>;
    EXPECT_EQ(cjk_bigrams("\u4e34\u5e8a\u8bd5\u9a8c"),
              (V{"\u4e34\u5e8a", "\u5e8a\u8bd5", "\u8bd5\u9a8c"}));
    EXPECT_EQ(cjk_bigrams("\u7ae0"), (V{"\u7ae0"}));
    EXPECT_EQ(cjk_bigrams(""), (V{""}));
    std::string long_run;
    for (int i = 0; i < 1000; ++i) long_run += "\u5b57";
    EXPECT_EQ(cjk_bigrams(long_run).size(), 999u);
}

TEST(PassageTerms, AsStored) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Phase 2b \u4e34\u5e8a\u8bd5\u9a8c", "phase 2b \u4e34\u5e8a \u5e8a\u8bd5 \u8bd5\u9a8c"},
        {"\uff30\uff24\uff0d\uff11\u6291\u5236\u5242", "pd 1 \u6291\u5236 \u5236\u5242"},
        {"COVID-19: H2O", "covid 19 h2o"},
        {"\u2161\u671f", "ii \u671f"},
        {"\ud55c\uad6d\uc5b4 \uc790\ub8cc", "\ud55c\uad6d \uad6d\uc5b4 \uc790\ub8cc"},
        {"\u03b1-synuclein", "\u03b1 synuclein"},
        {"\u2026", ""},
        {"\u7b2c 1 \u7ae0", "\u7b2c 1 \u7ae0"},
        {"\u30cd\u30c3\u30c8\u914d\u4fe1", "\u30cd\u30c3 \u30c3\u30c8 \u30c8\u914d \u914d\u4fe1"},
        {"\u4eba\u3005", "\u4eba \u3005"},
        {"a a a", "a a a"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(passage_terms(text), expected) << text;
}

// ASCII passages take a shorter way; their terms must stay the folded tokens'.
TEST(PassageTerms, AsciiTextGivesTheFoldedTokens) {
    std::string every_byte;
    for (int c = 0; c < 0x80; ++c) every_byte += static_cast<char>(c);
    const std::vector<std::string> texts = {"",
                                            " \n\t ",
                                            every_byte,
                                            every_byte + every_byte,
                                            "Hello, World! 42nd ST.\n\tTab",
                                            "--a--B--",
                                            "end9",
                                            std::string("nul\0inside", 11)};
    for (const std::string& text : texts) {
        std::string joined;
        for (const TermToken& token : fold_terms(text)) {
            if (!joined.empty()) joined += ' ';
            joined += token.text;
        }
        EXPECT_EQ(passage_terms(text), joined) << text;
    }
}

}  // namespace
}  // namespace quov
