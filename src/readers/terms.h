// Search terms: a text folded (NFKC, full lower case) into word tokens and CJK runs, CJK runs
// cut into overlapping pairs, and the blank-joined terms of one passage as the store keeps them.
// Pure functions: no state, no failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quov {

struct TermToken {
    std::string text;  // UTF-8, never empty
    bool cjk = false;  // a run of CJK characters, else a run of word characters
};

std::vector<TermToken> fold_terms(std::string_view text);
std::vector<std::string> cjk_bigrams(std::string_view run);
std::string passage_terms(std::string_view text);

// Hiragana, Katakana, the CJK ideograph blocks, Hangul syllables and plane 2.
bool is_cjk_code_point(char32_t c);

}  // namespace quov
