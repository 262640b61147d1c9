#include "readers/read_text.h"

#include "base/unicode_text.h"
#include "readers/terms.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

namespace quov {

namespace {

Error open_error(int err) {
    return fail(fmt::format(fmt::runtime(kReasonCannotOpen), std::strerror(err)));
}

// The line with its white-space runs made single blanks and its ends trimmed.
std::string collapse_blanks(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool pending_blank = false;
    // Kept characters are copied a run at a time, as the bytes they were (an ill-formed byte
    // included): the run starts at `run` while `in_run`.
    bool in_run = false;
    std::size_t run = 0;
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t start = pos;
        const auto byte = static_cast<unsigned char>(line[pos]);
        bool blank;
        if (byte < 0x80) {
            blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
            ++pos;
        } else {
            blank = is_white_space(next_code_point_or_replacement(line, pos));
        }
        if (blank) {
            if (in_run) out.append(line.substr(run, start - run));
            in_run = false;
            pending_blank = !out.empty();
            continue;
        }
        if (in_run) continue;
        if (pending_blank) out += ' ';
        pending_blank = false;
        in_run = true;
        run = start;
    }
    if (in_run) out.append(line.substr(run));
    return out;
}

char32_t first_char(std::string_view text) {
    std::size_t pos = 0;
    return next_code_point_or_replacement(text, pos);
}

char32_t last_char(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return first_char(text.substr(start));
}

// UTF-16 bytes without their byte-order mark, as UTF-8: a lone surrogate and an odd last byte
// become U+FFFD.
std::string utf8_of_utf16(std::string_view bytes, bool big_endian) {
    const auto unit_at = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit_at(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        append_code_point(out, c >= 0xD800 && c <= 0xDFFF ? kReplacementCharacter : c);
    }
    if (i < bytes.size()) append_code_point(out, kReplacementCharacter);
    return out;
}

// UTF-32 bytes after their byte-order mark, as UTF-8: a value that is no Unicode scalar value
// and a cut last character become U+FFFD.
std::string utf8_of_utf32(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        char32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[i + (big_endian ? k : 3 - k)]);
            c = (c << 8) | byte;
        }
        const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        append_code_point(out, scalar ? c : kReplacementCharacter);
    }
    if (i < bytes.size()) append_code_point(out, kReplacementCharacter);
    return out;
}

// A character that text holds: a scalar value that is assigned, not for private use, and no
// control but the line and tab ones.
bool text_character(char32_t c) {
    if (c < 0x20) return c >= '\t' && c <= '\r';
    if (c > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UNASSIGNED:
        case U_CONTROL_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
            return false;
        default:
            return true;
    }
}

struct WideForm {
    std::size_t unit = 2;  // bytes per code unit: 2 for UTF-16, 4 for UTF-32
    bool big_endian = false;
};

// How much of a file is looked at to tell its form by.
constexpr std::size_t kLookedAt = 8192;

// Whether the looked-at units, read in the form, are text: almost every character is one text
// holds, and a surrogate is paired.
bool reads_as_wide_text(std::string_view bytes, WideForm form) {
    const std::string_view looked = bytes.substr(0, std::min(bytes.size(), kLookedAt));
    const std::string utf8 = form.unit == 4 ? utf8_of_utf32(looked, form.big_endian)
                                            : utf8_of_utf16(looked, form.big_endian);
    std::size_t chars = 0;
    std::size_t odd = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = next_code_point_or_replacement(utf8, pos);
        ++chars;
        // U+FFFD stands for what the form cannot hold; a character cut by the end of the
        // looked-at bytes is no sign against the form.
        const bool cut = c == kReplacementCharacter && pos == utf8.size();
        if ((!text_character(c) || c == kReplacementCharacter) && !cut) ++odd;
    }
    return chars >= 2 && 16 * odd <= chars;
}

// UTF-32 and UTF-16 written without a byte-order mark still show their form: text in 8 bits
// never holds a zero byte, text in UTF-32 leaves the high byte of every character zero, and text
// in UTF-16 leaves the high byte zero for each character of the Latin, Greek or Cyrillic letters,
// and of ASCII's blanks, line ends and digits that text in any script holds. The zeros tell the
// byte order; the characters read in it must be text. None when the bytes look like neither form.
std::optional<WideForm> unmarked_wide_form(std::string_view bytes) {
    const std::size_t looked = std::min(bytes.size(), kLookedAt);
    std::size_t zeros_at[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < looked; ++i) zeros_at[i % 4] += bytes[i] == '\0' ? 1 : 0;
    const std::size_t quads = looked / 4;
    for (const bool big_endian : {false, true}) {
        if (quads >= 2 && zeros_at[big_endian ? 0 : 3] >= quads &&
            reads_as_wide_text(bytes, {4, big_endian}))
            return WideForm{4, big_endian};
    }
    const std::size_t units = looked / 2;
    const std::size_t even_zeros = zeros_at[0] + zeros_at[2];
    const std::size_t odd_zeros = zeros_at[1] + zeros_at[3];
    // The zeros of ASCII characters fall on the high byte's side; a CJK character's low byte is
    // zero now and then.
    const bool big_endian = even_zeros > odd_zeros;
    const std::size_t high = big_endian ? even_zeros : odd_zeros;
    const std::size_t low = big_endian ? odd_zeros : even_zeros;
    // Letters leave most high bytes zero. Fewer zeros are a sign of UTF-16 only in bytes that are
    // no UTF-8 text with a few NUL bytes in it, whose pairs read as CJK characters too.
    const bool letters = 2 * high > units && 4 * low < units;
    const bool other_script =
        high >= 1 && 4 * low < high && !is_well_formed_utf8(bytes.substr(0, looked));
    if (!letters && !other_script) return std::nullopt;
    if (!reads_as_wide_text(bytes, {2, big_endian})) return std::nullopt;
    return WideForm{2, big_endian};
}

// Text in UTF-32 or UTF-16, told by its byte-order mark or by its zero bytes, as UTF-8; none for
// every other file, which is read as UTF-8. The UTF-32 marks begin with the UTF-16 ones, so they
// are looked for first. No more is decoded than can be kept: four bytes hold any character in
// either form.
std::optional<std::string> utf8_of_wide_text(std::string_view bytes) {
    constexpr std::string_view kUtf32Little("\xFF\xFE\0\0", 4);
    constexpr std::string_view kUtf32Big("\0\0\xFE\xFF", 4);
    constexpr std::string_view kUtf16Little = "\xFF\xFE";
    constexpr std::string_view kUtf16Big = "\xFE\xFF";
    if (bytes.starts_with(kUtf32Little) || bytes.starts_with(kUtf32Big))
        return utf8_of_utf32(bytes.substr(4, kTextBytesEnough), bytes.starts_with(kUtf32Big));
    if (bytes.starts_with(kUtf16Little) || bytes.starts_with(kUtf16Big))
        return utf8_of_utf16(bytes.substr(2, kTextBytesEnough), bytes.starts_with(kUtf16Big));
    const std::optional<WideForm> form = unmarked_wide_form(bytes);
    if (!form) return std::nullopt;
    const std::string_view kept = bytes.substr(0, kTextBytesEnough);
    return form->unit == 4 ? utf8_of_utf32(kept, form->big_endian)
                           : utf8_of_utf16(kept, form->big_endian);
}

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// The converter of a character set's name; none when the name is empty or no converter knows it.
ConverterPtr open_converter(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(std::string(name).c_str(), &err));
    if (U_FAILURE(err)) return nullptr;
    return converter;
}

// The converter's own name for a character set ("US-ASCII" for "ascii" and "us-ascii"), so that
// every alias of a set compares equal; empty when no converter knows the name.
std::string_view canonical_charset(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    UErrorCode err = U_ZERO_ERROR;
    const char* canonical = ucnv_getAlias(std::string(name).c_str(), 0, &err);
    if (U_FAILURE(err) || canonical == nullptr) return {};
    return canonical;
}

bool same_charset(std::string_view canonical, std::string_view name) {
    return !canonical.empty() && canonical == canonical_charset(name);
}

// A sequence that does not fit always becomes one U+FFFD: ICU's own substitute is U+001A for a
// single byte in some sets.
void to_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                              UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    constexpr UChar kReplacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

bool private_use(char32_t c) {
    return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// UTF-16 units as UTF-8; a high surrogate at the end waits in `pending` for the next units. A
// set maps some bytes it does not hold to private-use characters, which no text means: those
// become U+FFFD and set `misfit`.
void append_utf16(std::string& out, const UChar* units, std::size_t count, char32_t& pending,
                  bool& misfit) {
    const auto append = [&](char32_t c) {
        if (private_use(c)) {
            c = kReplacementCharacter;
            misfit = true;
        }
        append_code_point(out, c);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = units[i];
        if (pending != 0) {
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            append(low ? 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00)
                       : kReplacementCharacter);
            pending = 0;
            if (low) continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending = unit;
        } else {
            append(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacementCharacter : unit);
        }
    }
}

// Bytes in `charset` as UTF-8; none when no converter knows the set or, when `strict`, when a
// byte does not fit it. Otherwise each sequence that does not fit becomes U+FFFD.
std::optional<std::string> convert_charset(std::string_view bytes, std::string_view charset,
                                           bool strict) {
    const ConverterPtr converter = open_converter(charset);
    if (!converter) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    if (strict) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &err);
    } else {
        ucnv_setToUCallBack(converter.get(), to_replacement_character, nullptr, nullptr, nullptr,
                            &err);
    }
    if (U_FAILURE(err)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    const char* source = bytes.data();
    const char* const source_end = source + bytes.size();
    UChar buffer[4096];
    char32_t pending = 0;
    bool misfit = false;
    for (;;) {
        UChar* target = buffer;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, buffer + std::size(buffer), &source, source_end,
                       nullptr, true, &err);
        append_utf16(out, buffer, static_cast<std::size_t>(target - buffer), pending, misfit);
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(err)) return std::nullopt;
        break;
    }
    if (pending != 0) append_code_point(out, kReplacementCharacter);
    if (strict && misfit) return std::nullopt;
    return out;
}

// Whether the bytes read as UTF-8, perhaps damaged: they hold a well-formed sequence of more than
// one byte, and no more ill-formed bytes than such sequences. Text in another multi-byte set holds
// such sequences by chance, but far more bytes that are ill-formed in UTF-8.
bool mostly_utf8(std::string_view bytes) {
    std::size_t sequences = 0;
    std::size_t bad = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = next_code_point_or_replacement(bytes, pos);
        if (pos - start > 1) {
            ++sequences;
        } else if (c == kReplacementCharacter) {
            ++bad;
        }
    }
    return sequences > 0 && sequences >= bad;
}

// U+0080 to U+009F: controls nobody writes, but what windows-1252's punctuation turns into when
// it is read under the name iso-8859-1.
bool holds_c1_control(std::string_view utf8) {
    for (std::size_t at = utf8.find('\xC2'); at != std::string_view::npos && at + 1 < utf8.size();
         at = utf8.find('\xC2', at + 1)) {
        const auto next = static_cast<unsigned char>(utf8[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return true;
    }
    return false;
}

// The character set that mail programs write under a smaller one's name: text labelled with the
// smaller one often holds the larger one's characters. Keyed by the converter's own names.
std::string_view superset_of(std::string_view canonical) {
    static constexpr std::pair<std::string_view, std::string_view> kSupersets[] = {
        {"iso-8859-1", "windows-1252"},
        {"gb2312", "gb18030"},
        {"gbk", "gb18030"},
        {"big5", "big5-hkscs"},
    };
    for (const auto& [name, superset] : kSupersets) {
        if (same_charset(canonical, name)) return superset;
    }
    return {};
}

// The CJK sets text is guessed in when its label tells nothing, in the order a tie goes, each
// with the byte pairs of its most used characters: its own punctuation and letters, and its
// first level of ideographs (or Hangul syllables). Only a reading whose characters are mostly
// those is taken for text in the set.
enum class CjkSet { Gb18030, Big5, ShiftJis, EucKr, EucJp };

struct CjkCandidate {
    CjkSet set;
    std::string_view name;
};

constexpr CjkCandidate kCjkCandidates[] = {
    {CjkSet::Gb18030, "gb18030"},   {CjkSet::Big5, "big5-hkscs"}, {CjkSet::ShiftJis, "windows-31j"},
    {CjkSet::EucKr, "windows-949"}, {CjkSet::EucJp, "euc-jp"},
};

bool in(unsigned char byte, unsigned char first, unsigned char last) {
    return byte >= first && byte <= last;
}

// The bytes of the character that starts with `lead`, as the set's encoding form lays them out.
std::size_t cjk_char_length(CjkSet set, std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const auto next = pos + 1 < bytes.size() ? static_cast<unsigned char>(bytes[pos + 1]) : 0;
    if (lead < 0x80) return 1;
    switch (set) {
        case CjkSet::Gb18030:
            return in(next, 0x30, 0x39) ? 4 : 2;
        case CjkSet::ShiftJis:
            return in(lead, 0xA1, 0xDF) ? 1 : 2;
        case CjkSet::EucJp:
            return lead == 0x8F ? 3 : 2;
        default:
            return 2;
    }
}

bool common_cjk_pair(CjkSet set, unsigned char lead, unsigned char trail) {
    switch (set) {
        case CjkSet::Gb18030:  // rows 1 and 3, and the first-level hanzi B0A1-D7F9
            return (lead == 0xA1 || lead == 0xA3 || in(lead, 0xB0, 0xD7)) && trail >= 0xA1;
        case CjkSet::Big5:  // symbols A140-A3BF and the frequent hanzi A440-C67E
            return in(lead, 0xA1, 0xC5) || (lead == 0xC6 && trail <= 0x7E);
        case CjkSet::ShiftJis:  // symbols, kana, Greek, Cyrillic, and level-1 kanji 889F-9872
            return in(lead, 0x81, 0x84) || (lead == 0x88 && trail >= 0x9F) ||
                   in(lead, 0x89, 0x97) || (lead == 0x98 && trail <= 0x72);
        case CjkSet::EucKr:  // symbols and the Hangul syllables B0A1-C8FE
            return lead == 0xA1 || in(lead, 0xB0, 0xC8);
        case CjkSet::EucJp:  // symbols, letters, kana, and level-1 kanji B0A1-CFD3
            return lead == 0xA1 || in(lead, 0xA3, 0xA5) || in(lead, 0xB0, 0xCF);
    }
    return false;
}

std::size_t common_cjk_chars(CjkSet set, std::string_view bytes) {
    std::size_t common = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = cjk_char_length(set, bytes, pos);
        if (length == 2 && pos + 1 < bytes.size() &&
            common_cjk_pair(set, static_cast<unsigned char>(bytes[pos]),
                            static_cast<unsigned char>(bytes[pos + 1])))
            ++common;
        pos += length;
    }
    return common;
}

// What CJK text holds besides ASCII: ideographs, kana, Hangul, their punctuation, full- and
// half-width forms, and the symbols, Greek and Cyrillic letters of the CJK sets' first rows.
bool cjk_like(char32_t c) {
    return is_cjk_code_point(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3100 && c <= 0x33FF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x2000 && c <= 0x2BFF) ||
           (c >= 0x0391 && c <= 0x03C9) || (c >= 0x0401 && c <= 0x0451) || c == 0xA7 || c == 0xA8 ||
           c == 0xB0 || c == 0xB1 || c == 0xB4 || c == 0xB6 || c == 0xD7 || c == 0xF7;
}

bool ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool hangul_syllable(char32_t c) {
    return c >= 0xAC00 && c <= 0xD7A3;
}

// How well a strict reading in a CJK set reads as CJK text; none when it does not. Its characters
// beyond ASCII must all be CJK, and mostly the set's common ones. Latin letters of an 8-bit set
// read as pairs make one CJK character inside a Latin word, alone: a reading with more than a few
// of those is Latin text. Korean writes blanks between words, which earns the Hangul reading a
// point per gap, as a tie with Chinese read from the same bytes is otherwise lost.
std::optional<std::size_t> cjk_reading_score(CjkSet set, std::string_view bytes,
                                             std::string_view utf8) {
    const std::u32string chars = code_points(utf8);
    std::size_t cjk = 0;
    std::size_t alone_in_words = 0;
    std::size_t word_gaps = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c < 0x80) continue;
        if (!cjk_like(c)) return std::nullopt;
        ++cjk;
        const char32_t before = i > 0 ? chars[i - 1] : U' ';
        const char32_t after = i + 1 < chars.size() ? chars[i + 1] : U' ';
        const bool beside_cjk = before >= 0x80 || after >= 0x80;
        if (!beside_cjk && (ascii_letter(before) || ascii_letter(after))) ++alone_in_words;
        if (hangul_syllable(c) && after == U' ' && i + 2 < chars.size() &&
            hangul_syllable(chars[i + 2]))
            ++word_gaps;
    }
    const std::size_t common = common_cjk_chars(set, bytes);
    if (cjk == 0 || 4 * alone_in_words >= cjk || 2 * common < cjk) return std::nullopt;
    return common + (set == CjkSet::EucKr ? word_gaps : 0);
}

// The best reading of 8-bit bytes among the CJK sets; none when no set reads them as CJK text.
std::optional<std::string> cjk_reading(std::string_view bytes) {
    std::optional<std::string> best;
    std::size_t best_score = 0;
    for (const CjkCandidate& candidate : kCjkCandidates) {
        std::optional<std::string> text = convert_charset(bytes, candidate.name, true);
        if (!text) continue;
        const std::optional<std::size_t> score = cjk_reading_score(candidate.set, bytes, *text);
        if (score && (!best || *score > best_score)) {
            best = std::move(text);
            best_score = *score;
        }
    }
    return best;
}

bool holds_non_ascii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A label that does not tell which set 8-bit text is in: none, one no converter knows, ASCII
// (which 8-bit text cannot be), or UTF-8 (which it is not, or it would have fit).
bool label_tells_nothing(std::string_view canonical) {
    return canonical.empty() || same_charset(canonical, "us-ascii") ||
           same_charset(canonical, "utf-8");
}

// The first reading of the chain that fits every byte and holds no C1 control.
std::optional<std::string> strict_text(std::string_view bytes, std::string_view label,
                                       std::string_view canonical) {
    const auto fits = [&](std::optional<std::string> text) {
        return text && !holds_c1_control(*text) ? std::move(text) : std::nullopt;
    };
    if (!canonical.empty()) {
        if (auto text = fits(convert_charset(bytes, label, true))) return text;
    }
    if (!label_tells_nothing(canonical)) {
        const std::string_view superset = superset_of(canonical);
        if (superset.empty()) return std::nullopt;
        return fits(convert_charset(bytes, superset, true));
    }
    if (mostly_utf8(bytes)) return std::nullopt;
    if (auto text = cjk_reading(bytes)) return text;
    return fits(convert_charset(bytes, "windows-1252", true));
}

Section utf8_text_section(std::string_view bytes) {
    // Only the first budget's worth of characters after the leading marks and blanks can be
    // kept, and they lie in the first kTextBytesEnough bytes from there: decoding more would
    // cost up to three times the file for nothing.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (bytes.substr(start).starts_with(kByteOrderMark)) start += kByteOrderMark.size();
    for (std::size_t pos = start;
         pos < bytes.size() && is_white_space(next_code_point_or_replacement(bytes, pos));)
        start = pos;
    std::string text = utf8_replacing_subparts(bytes.substr(start, kTextBytesEnough));
    return Section{Unit::Section, 1, std::nullopt, std::string(trim_white(text))};
}

}  // namespace

Result<int> open_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return open_error(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return open_error(err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(fmt::format(fmt::runtime(kReasonCannotOpen), kNotRegularFile));
    }
    return fd;
}

Result<std::string> read_whole_file(const std::string& path) {
    Result<int> fd = open_regular_file(path);
    if (!fd) return fd.error();
    std::string bytes;
    struct stat info {};
    if (::fstat(*fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(
            std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kFileSizeLimit + 1));
    const int err = read_rest(*fd, bytes, kFileSizeLimit);
    ::close(*fd);
    if (err != 0) return open_error(err);
    if (bytes.size() > kFileSizeLimit) return fail(std::string(kReasonTooLarge));
    return bytes;
}

int read_rest(int fd, std::string& bytes, std::size_t most) {
    char buffer[65536];
    while (bytes.size() <= most) {
        const std::size_t want = std::min(sizeof buffer, most - bytes.size() + 1);
        const ssize_t n = ::read(fd, buffer, want);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

std::string tidy_text(std::string_view text) {
    return tidy_normal_text(nfkc(text));
}

std::string tidy_normal_text(std::string_view normal) {
    std::string out;
    bool last_output_empty = true;  // nothing output yet counts as "after an empty line"
    bool have_output = false;
    bool previous_input_empty = false;
    std::size_t start = 0;
    while (start <= normal.size()) {
        std::size_t end = normal.find('\n', start);
        if (end == std::string::npos) end = normal.size();
        const std::string line =
            collapse_blanks(std::string_view(normal).substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            if (have_output && !previous_input_empty) {
                out += '\n';
                last_output_empty = true;
            }
            previous_input_empty = true;
            continue;
        }
        previous_input_empty = false;
        if (have_output && !last_output_empty && is_cjk_code_point(last_char(out)) &&
            is_cjk_code_point(first_char(line))) {
            out += line;
            continue;
        }
        if (have_output) out += '\n';
        out += line;
        have_output = true;
        last_output_empty = false;
    }
    return std::string(trim_white(out));
}

Section plain_text_section(std::string_view bytes) {
    if (const std::optional<std::string> wide = utf8_of_wide_text(bytes))
        return utf8_text_section(*wide);
    return utf8_text_section(bytes);
}

std::string text_in_charset(std::string_view bytes, std::string_view label) {
    const std::string_view canonical = canonical_charset(label);
    const ConverterPtr converter = open_converter(canonical);
    // A label of UTF-16 or UTF-32 is believed: their text is no UTF-8, but may look like it.
    const bool wide = converter && ucnv_getMinCharSize(converter.get()) > 1;
    if (!wide && holds_non_ascii(bytes) && is_well_formed_utf8(bytes)) return std::string(bytes);
    if (std::optional<std::string> text = strict_text(bytes, label, canonical)) return *text;
    std::string_view lossy;
    if (!label_tells_nothing(canonical)) {
        lossy = superset_of(canonical);
        if (lossy.empty()) lossy = label;
    } else if (!mostly_utf8(bytes)) {
        lossy = "windows-1252";
    }
    std::optional<std::string> text;
    if (!lossy.empty()) text = convert_charset(bytes, lossy, false);
    return text ? *text : utf8_replacing_subparts(bytes);
}

Result<Section> read_plain_text(const std::string& path) {
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes) return bytes.error();
    return plain_text_section(*bytes);
}

}  // namespace quov
