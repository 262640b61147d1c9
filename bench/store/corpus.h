// A seeded corpus of deal documents for the store benchmarks: text, Word, PowerPoint, Excel and
// PDF files in English and Chinese (PDFs in English: the hand-written PDFs use a standard font),
// one folder per kind so that each kind can be indexed on its own.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quov::bench {

inline const std::vector<std::string> kKinds = {"text", "word", "powerpoint", "excel", "pdf"};

struct CorpusStats {
    std::vector<std::size_t> files_by_kind;  // in kKinds order
    std::uintmax_t bytes = 0;
};

// Writes `files` files below `root`/<kind>/<batch>/, the same for the same seed.
CorpusStats make_corpus(const std::string& root, std::size_t files, std::uint32_t seed);

// `count` small text files in `root` (for the unchanged-rescan measure).
void make_text_files(const std::string& root, std::size_t count, std::uint32_t seed);

// Running text of about `words` words (Chinese: characters), for passages and questions.
std::string english_words(std::mt19937& random, int words);
std::string chinese_text(std::mt19937& random, int characters);

// Text with natural word frequencies (Zipf's law over 20,000 made-up words, the most frequent
// being real function and domain words; 3,000 ideographs for Chinese), so that a search term
// matches as many passages as it would in real documents.
std::string zipf_english(std::mt19937& random, int words);
std::string zipf_chinese(std::mt19937& random, int characters);
// Only words past the 500 most frequent: a question of specific terms.
std::string zipf_english_rare(std::mt19937& random, int words);

}  // namespace quov::bench
