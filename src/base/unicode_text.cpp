/*
 * Converts between UTF-8 bytes and code points, and builds trimming, case mapping, character
 * counts, cuts and normalization on top. sequence_length decides what is well formed for the
 * strict decoder, the validity check and the lossy copy, while next_code_point_keeping_bytes
 * applies its own looser test. Both decoders advance `pos` by at least one byte, so loops over a
 * text always end. Properties and mappings outside ASCII come from ICU. The only state kept
 * between calls is the pointer to ICU's normalizer.
 */
#include "base/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

namespace quov {

namespace {

// Long texts are mostly ASCII: their checks go eight bytes at a time while none has its high bit.
bool eight_ascii_bytes_at(std::string_view s, std::size_t pos) {
    // `pos` must not exceed s.size(): the subtraction is unsigned and would wrap to a huge count.
    if (s.size() - pos < 8) return false;
    std::uint64_t word;
    // memcpy allows any alignment of `pos`. The mask tests the high bit of all eight bytes, so
    // byte order does not matter.
    std::memcpy(&word, s.data() + pos, 8);
    return (word & 0x8080808080808080) == 0;
}

// The length of the well-formed sequence starting at `pos`, or 0 when the bytes there are not one
// (this is also where a maximal ill-formed subpart ends for lossy decoding).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad_length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    // Grows with each continuation byte accepted, so a caller can skip a broken sequence as one
    // unit: E2 82 41 fails at 41 with bad_length 2, and 41 is then read afresh.
    bad_length = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // Only the second byte can have a narrower range. After E0 and F0 the raised minimum shuts out
    // overlong forms, after ED the lowered maximum shuts out surrogates, and after F4 it shuts out
    // values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // 80 to C1 and F5 to FF start no well-formed sequence.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of the text is ill-formed too; bad_length then covers the
        // bytes that are there.
        if (pos + k >= s.size()) return 0;
        const unsigned char b = byte(pos + k);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        bad_length = k + 1;
    }
    return need + 1;
}

// Checks nothing, so `len` must come from a successful sequence_length. The lead byte keeps its
// low 7 - len bits: E2 82 AC with len 3 is masked with 0x0F to 2, then grows to 0x82 and to
// 0x20AC.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (len == 1) return b0;
    char32_t c = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    return c;
}

// Fetched once, on first use, and owned by ICU, so it is never deleted. The status is dropped
// because ICU answers null on failure, which both callers test for.
const icu::Normalizer2* nfkc_instance() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKCInstance(status);
    }();
    return instance;
}

// The NFKC form of `source` as UTF-8 into `out`; false, with `out` untouched, when ICU fails.
bool normalized_utf8(const icu::Normalizer2& normalizer, const icu::UnicodeString& source,
                     std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normal = normalizer.normalize(source, status);
    if (U_FAILURE(status)) return false;
    // toUTF8String appends, so nothing may be written before the status is known; nfkc_utf16
    // counts on an empty `out` for its fallback.
    normal.toUTF8String(out);
    return true;
}

}  // namespace

// `pos` must be below text.size(), as the first byte is read without a check.
char32_t next_code_point_or_replacement(std::string_view text, std::size_t& pos) {
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) {
        ++pos;
        return first;
    }
    std::size_t bad = 1;
    const std::size_t len = sequence_length(text, pos, bad);
    if (len == 0) {
        // One byte, not `bad` bytes: E2 82 41 gives U+FFFD twice and then "A", where
        // utf8_replacing_subparts writes a single U+FFFD before the "A".
        pos += 1;
        return kReplacementCharacter;
    }
    const char32_t c = decode_at(text, pos, len);
    pos += len;
    return c;
}

char32_t next_code_point_keeping_bytes(std::string_view text, std::size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Only the marker bits of the lead byte choose the length, so C0 AF, which sequence_length
    // refuses, decodes here to 0x2F.
    const std::size_t length = byte < 0x80           ? 1
                               : (byte >> 5) == 0x6  ? 2
                               : (byte >> 4) == 0xE  ? 3
                               : (byte >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return byte;
    }
    // A single byte needs its own case: the mask for length 1 would be 0x3F and turn "A" (0x41)
    // into 1.
    char32_t c = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        // A broken sequence gives up only its lead byte, and what `c` has gathered is dropped. E2
        // 41 42 gives U+00E2, "A" and "B".
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return byte;
        }
        c = (c << 6) | (next & 0x3F);
    }
    pos += length;
    return c;
}

// Picks the shortest form by value and does not check it: a surrogate comes out as three bytes
// that is_well_formed_utf8 refuses.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    // Each decoded code point uses at least one byte, so this is enough room for the whole result.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(next_code_point_or_replacement(text, pos));
    return out;
}

std::string utf8_of(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) append_code_point(out, c);
    return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
    // `bad` is only there for the call, as the first ill-formed sequence ends the check. Empty
    // input counts as well formed.
    std::size_t pos = 0, bad = 0;
    while (pos < bytes.size()) {
        if (eight_ascii_bytes_at(bytes, pos)) {
            pos += 8;
            continue;
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t len = sequence_length(bytes, pos, bad);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string utf8_replacing_subparts(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t len = sequence_length(bytes, pos, bad);
        if (len == 0) {
            out += kReplacementUtf8;
            // Skips the whole subpart. A cut-off F0 9F 98 becomes one U+FFFD, while ED A0 80
            // becomes three, since A0 is out of range after ED and the two bytes left start
            // nothing.
            pos += bad;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The result is a view into `text` and lives no longer than its bytes. An ill-formed byte stops
// the trimming at either end; text of white space alone gives an empty view.
std::string_view trim_white(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_white_space(next_code_point_or_replacement(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // The last character begins at most three continuation bytes back.
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 4 &&
               (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
            --begin;
        // Decoding forward confirms the guess made by stepping back. For a text ending in E3 80 80
        // (U+3000), `begin` lies two bytes before the last one and `probe` lands on `end`.
        std::size_t probe = begin;
        const char32_t c = next_code_point_or_replacement(text, probe);
        if (probe != end) {
            // Not one well-formed character: an ill-formed byte, which is no white space.
            break;
        }
        if (!is_white_space(c)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    // U+0130 is the one unconditional mapping to more than one character; every other full
    // mapping without context or language equals the simple one.
    if (c == 0x130) {
        // "i" followed by U+0307, the combining dot above.
        out += "i\xCC\x87";
        return;
    }
    append_code_point(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

// Maps each character on its own, so a capital sigma at the end of a word becomes "σ" and not the
// final form. Ill-formed bytes come out as U+FFFD.
std::string to_lower_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        append_lower(out, next_code_point_or_replacement(text, pos));
    return out;
}

std::string upper_full(char32_t c) {
    icu::UnicodeString upper(static_cast<UChar32>(c));
    // Works on a string because one character may become several. The root locale keeps the
    // system's language out: "i" gives "I" on a Turkish system too.
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

// Section texts are well-formed UTF-8, so characters are the bytes that are no continuation bytes.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size(); ++pos) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
        // Tested at a lead byte, so the continuation bytes of the nth character are already inside
        // the cut. "aéb" with n = 2 stops at byte 3, the "b".
        if (seen == n) break;
        ++seen;
    }
    return text.substr(0, pos);
}

std::string nfkc(std::string_view text) {
    const icu::Normalizer2* normalizer = nfkc_instance();
    // Without a normalizer the text comes back byte for byte, ill-formed parts included. Otherwise
    // fromUTF8 has turned those into U+FFFD before ICU normalizes.
    if (normalizer == nullptr) return std::string(text);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    if (!normalized_utf8(*normalizer, source, out)) return std::string(text);
    return out;
}

std::string nfkc_utf16(std::u16string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // The extra step passes over the low half of a pair, which would otherwise be taken for a
        // lone surrogate. D83D DE00 stays as it is; D83D 0041 becomes FFFD 0041.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            text[i] = 0xFFFD;
    }
    // Read in place, not copied.
    const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
    std::string out;
    const icu::Normalizer2* normalizer = nfkc_instance();
    // The fallback writes the text with its lone surrogates replaced but not normalized. `source`
    // borrows the buffer of `text`, so `text` must stay unchanged until here.
    if (normalizer == nullptr || !normalized_utf8(*normalizer, source, out))
        source.toUTF8String(out);
    return out;
}

std::string_view first_bytes_whole(std::string_view text, std::size_t n) {
    // Past this check text[n] exists, so the loop may start by reading it.
    if (text.size() <= n) return text;
    // Step back over the continuation bytes of a character cut at n.
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && n - end < 3) --end;
    // For 61 C3 A9 and n = 2 the cut moves from 2 to 1 and only "a" stays. At most three bytes are
    // given up, even in a run of stray continuation bytes.
    return text.substr(0, end);
}

}  // namespace quov
