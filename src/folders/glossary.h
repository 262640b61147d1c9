// The bilingual glossary of deal and drug-development terms that widens a passage search, so an
// English question finds Chinese passages and the other way round. A fixed table of 98 entries;
// `glossary_terms` walks it once per question.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

struct GlossaryEntry {
    std::vector<std::string_view> english;  // lower case, words joined by single blanks
    std::vector<std::string_view> chinese;
};

inline constexpr std::size_t kGlossaryTermLimit = 24;

std::span<const GlossaryEntry> glossary();

// The terms the glossary adds to a question, in table order, without repeats, at most 24.
std::vector<std::string> glossary_terms(std::string_view question);

}  // namespace quov
