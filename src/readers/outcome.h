// What reading one file gives: a file's kind, its sections with their units, the Outcome (read, no
// text, failed with a reason), the limits every reader keeps, and the Outcome's JSON form, which
// the reader child writes and the parent reads back.
#pragma once

#include "base/unicode_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quov {

enum class FileKind { Pdf, Word, PowerPoint, Excel, Text, Email };
enum class Unit { Page, Slide, Sheet, Section };

struct Section {
    Unit unit = Unit::Section;
    std::uint32_t number = 1;
    std::optional<std::string> name;
    std::string text;
};

struct OutcomeRead {
    std::vector<Section> sections;
};
struct OutcomeNoText {};
struct OutcomeFailed {
    std::string reason;
};
using Outcome = std::variant<OutcomeRead, OutcomeNoText, OutcomeFailed>;

// The largest file read (inclusive), and the characters of section text one file may give.
inline constexpr std::uint64_t kFileSizeLimit = 209'715'200;
inline constexpr std::size_t kTextBudget = 3'000'000;
// Section text past this many bytes lies wholly beyond the text budget (a character takes at most
// four bytes), so a reader may stop collecting there without changing its Outcome.
inline constexpr std::size_t kTextBytesEnough = 4 * kTextBudget;
// The longest name a section carries (a heading, a subject, a sheet name with its rows): every
// passage of the section repeats it.
inline constexpr std::size_t kSectionNameMaxChars = 200;

// The first kSectionNameMaxChars characters of a name, ill-formed bytes replaced. Inline, since
// the reader modules use it without linking the rest of this module.
inline std::string cut_section_name(std::string_view name) {
    if (!is_well_formed_utf8(name)) return cut_section_name(utf8_replacing_subparts(name));
    return std::string(first_chars(name, kSectionNameMaxChars));
}

// A byte of a control character other than tab and the line ends: no text a person wrote, but a
// file read in the wrong encoding, a binary part or a writer's internal mark. U+0000 would also
// end the text wherever it is read as a C string. Such a byte is never part of a longer UTF-8
// sequence. Inline, as cut_section_name.
inline bool is_stray_control(char c) {
    return static_cast<unsigned char>(c) < 0x20 && (c < '\t' || c > '\r');
}

inline constexpr std::string_view kReasonUnsupported = "not a supported file type";
inline constexpr std::string_view kReasonTooLarge = "file is too large";

// Reasons the parent makes; the child's own reasons live with the readers.
inline constexpr std::string_view kReasonCannotStart = "could not start the file reader: {}";
inline constexpr std::string_view kReasonWaitFailed = "file reader failed: {}";
inline constexpr std::string_view kReasonTooSlow = "took too long to read";
inline constexpr std::string_view kReasonChildDied = "the file could not be read";
inline constexpr std::string_view kReasonNoAnswer = "the file reader gave no answer";

std::string_view file_kind_word(FileKind kind);
// The one writer of a unit's word ("page", "slide", "sheet", "section"), its strict reader (JSON
// records: anything else is no unit) and its lenient one (the store: anything else is a section).
std::string_view write_unit(Unit unit);
std::optional<Unit> read_unit(std::string_view word);
Unit unit_from_text(std::string_view word);

// The kind by extension alone; `path` is raw path bytes, the file is not looked at.
std::optional<FileKind> file_kind(std::string_view path);

// Takes control characters other than tab and the line ends out of texts and names, cuts the
// sections to the per-file text budget, which their names count toward, and drops blank ones;
// none left means NoText.
Outcome finish_sections(std::vector<Section> sections);

// The Outcome as one compact JSON object, no line end after it, ill-formed UTF-8 replaced; "{}"
// if it cannot be written.
std::string outcome_json(const Outcome& outcome);

// The child's answer read back; nullopt for anything that is not one valid Outcome.
std::optional<Outcome> decode_outcome(std::string_view answer);

}  // namespace quov
