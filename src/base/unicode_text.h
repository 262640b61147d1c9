// Small UTF-8 helpers shared across the program: decoding and encoding code points, Unicode white
// space, trimming, lower case without context, character counts and cuts, and lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quov {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Decodes the code point at `pos` and moves `pos` past it. Ill-formed input gives U+FFFD and
// moves one byte; callers that need exactness check `is_well_formed_utf8` first.
char32_t next_code_point_or_replacement(std::string_view text, std::size_t& pos);
// Lenient decoding for text of which nothing may be lost: only the shape of the bytes is checked
// (overlong forms and surrogates decode as their value), and a byte that starts no sequence
// stands for itself as a code point and moves one byte.
char32_t next_code_point_keeping_bytes(std::string_view text, std::size_t& pos);
void append_code_point(std::string& out, char32_t c);
// Every code point of the text, as next_code_point_or_replacement reads them (an ill-formed byte is
// one U+FFFD).
std::u32string code_points(std::string_view text);
std::string utf8_of(std::u32string_view code_points);

bool is_well_formed_utf8(std::string_view bytes);
// Every ill-formed sequence (each maximal subpart) becomes U+FFFD.
std::string utf8_replacing_subparts(std::string_view bytes);

bool is_white_space(char32_t c);  // the Unicode White_Space property
std::string_view trim_white(std::string_view text);

// The full lower-case mapping of one character, without context or language rules.
void append_lower(std::string& out, char32_t c);
std::string to_lower_full(std::string_view text);
// The full upper-case mapping of one character ("ß" gives "SS"), without language rules.
std::string upper_full(char32_t c);

// Characters of well-formed UTF-8 text.
std::size_t count_chars(std::string_view text);
// The first `n` characters of well-formed UTF-8 `text` (all of it when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t n);

// At most the first `n` bytes of the text, ending before a character that would not fit whole.
std::string_view first_bytes_whole(std::string_view text, std::size_t n);

// Normalization Form KC of the whole text.
std::string nfkc(std::string_view text);
// The same of UTF-16 text, answered in UTF-8; a lone surrogate reads as U+FFFD, as nfkc reads an
// ill-formed byte. Spares text that comes as UTF-16 a trip through UTF-8 and back.
std::string nfkc_utf16(std::u16string text);

}  // namespace quov
