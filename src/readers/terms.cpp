#include "readers/terms.h"

#include "base/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quov {

namespace {

enum class CharClass { Separator, Word, Cjk };

CharClass classify(char32_t c) {
    if (is_cjk_code_point(c)) return CharClass::Cjk;
    if (c < 0x80) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return alnum ? CharClass::Word : CharClass::Separator;
    }
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return CharClass::Word;
    switch (u_charType(u)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return CharClass::Word;
        default:
            return CharClass::Separator;
    }
}

struct TokenBuilder {
    std::vector<TermToken> tokens;
    CharClass previous = CharClass::Separator;

    void take(char32_t c) {
        const CharClass cls = classify(c);
        if (cls == CharClass::Separator) {
            previous = cls;
            return;
        }
        if (cls != previous) tokens.push_back(TermToken{{}, cls == CharClass::Cjk});
        append_lower(tokens.back().text, c);
        previous = cls;
    }
};

// None when ICU's data cannot be loaded: the text is then folded as it was written.
const icu::Normalizer2* nfkc_normalizer() {
    static const icu::Normalizer2* instance = []() -> const icu::Normalizer2* {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* loaded = icu::Normalizer2::getNFKCInstance(status);
        return U_SUCCESS(status) ? loaded : nullptr;
    }();
    return instance;
}

// Normalises one segment that starts at a normalisation boundary and feeds its characters on.
void flush_segment(icu::UnicodeString& segment, TokenBuilder& builder) {
    if (segment.isEmpty()) return;
    if (segment.length() == 1 && segment[0] < 0x80) {
        builder.take(segment[0]);
    } else {
        const icu::Normalizer2* normalizer = nfkc_normalizer();
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString normal =
            normalizer ? normalizer->normalize(segment, status) : icu::UnicodeString();
        const icu::UnicodeString& chars = normalizer && U_SUCCESS(status) ? normal : segment;
        for (int32_t i = 0; i < chars.length();) {
            const UChar32 c = chars.char32At(i);
            builder.take(static_cast<char32_t>(c));
            i += U16_LENGTH(c);
        }
    }
    segment.remove();
}

}  // namespace

bool is_cjk_code_point(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// One pass: the text is cut into segments at normalisation boundaries, and each segment is
// normalised and classified as soon as it is complete, so the normalised text is never built.
std::vector<TermToken> fold_terms(std::string_view text) {
    TokenBuilder builder;
    icu::UnicodeString segment;
    const icu::Normalizer2* normalizer = nfkc_normalizer();
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point_or_replacement(text, pos);
        const auto u = static_cast<UChar32>(c);
        if (!segment.isEmpty() && (normalizer == nullptr || normalizer->hasBoundaryBefore(u))) {
            flush_segment(segment, builder);
        }
        segment.append(u);
    }
    flush_segment(segment, builder);
    return std::move(builder.tokens);
}

std::vector<std::string> cjk_bigrams(std::string_view run) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < run.size();) {
        starts.push_back(pos);
        next_code_point_or_replacement(run, pos);
    }
    if (starts.size() < 2) return {std::string(run)};
    starts.push_back(run.size());
    std::vector<std::string> pairs;
    pairs.reserve(starts.size() - 2);
    for (std::size_t i = 0; i + 2 < starts.size(); ++i) {
        pairs.emplace_back(run.substr(starts[i], starts[i + 2] - starts[i]));
    }
    return pairs;
}

namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII text is its own normal form, its only word characters are letters and digits, and its
// lower case is ASCII's: most passages of English documents, whose terms this makes in one pass
// over the bytes, as fold_terms would make them.
std::string ascii_passage_terms(std::string_view text) {
    std::string terms;
    terms.reserve(text.size());
    bool in_word = false;
    for (const char c : text) {
        const bool word =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!word) {
            in_word = false;
            continue;
        }
        if (!in_word && !terms.empty()) terms += ' ';
        in_word = true;
        terms += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return terms;
}

}  // namespace

std::string passage_terms(std::string_view text) {
    if (is_ascii(text)) return ascii_passage_terms(text);
    std::string terms;
    const auto add = [&terms](std::string_view term) {
        if (!terms.empty()) terms += ' ';
        terms += term;
    };
    for (const TermToken& token : fold_terms(text)) {
        if (!token.cjk) {
            add(token.text);
            continue;
        }
        for (const std::string& pair : cjk_bigrams(token.text)) add(pair);
    }
    return terms;
}

}  // namespace quov
