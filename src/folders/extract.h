// The file-reader protocol: a file's kind, what reading it gives (Outcome) and its JSON form, the
// child's side (read one file, answer on standard output) and the parent's side (run the child,
// bound it in time, turn every way it can end into an Outcome).
#pragma once

#include <chrono>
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
// The most the parent takes from a reader child: far above what the text budget lets an answer
// reach, far below what would strain the program. A larger answer is no answer.
inline constexpr std::size_t kChildAnswerLimit = std::size_t{64} << 20;

inline constexpr std::string_view kReasonUnsupported = "not a supported file type";
inline constexpr std::string_view kReasonTooLarge = "file is too large";

// Reasons the parent makes; the child's own reasons live with the readers.
inline constexpr std::string_view kReasonCannotStart = "could not start the file reader: {}";
inline constexpr std::string_view kReasonWaitFailed = "file reader failed: {}";
inline constexpr std::string_view kReasonTooSlow = "took too long to read";
inline constexpr std::string_view kReasonChildDied = "the file could not be read";
inline constexpr std::string_view kReasonNoAnswer = "the file reader gave no answer";

std::string_view file_kind_word(FileKind kind);
// The one writer and reader of a unit's word ("page", "slide", "sheet", "section").
std::string_view write_unit(Unit unit);
std::optional<Unit> read_unit(std::string_view word);
inline std::string_view unit_word(Unit unit) {
    return write_unit(unit);
}

// The kind by extension alone; `path` is raw path bytes, the file is not looked at.
std::optional<FileKind> file_kind(std::string_view path);

// Reads one file (in the child): kind, size check, the kind's reader, then finish_sections.
// `path` is raw bytes, passed to the system unchanged.
Outcome extract_file(const std::string& path);

// Cuts the sections to the per-file text budget, which their names count toward, and drops
// blank ones; none left means NoText.
Outcome finish_sections(std::vector<Section> sections);

// The Outcome as one compact JSON object, no line end after it, ill-formed UTF-8 replaced; "{}"
// if it cannot be written.
std::string outcome_json(const Outcome& outcome);

// The child's answer read back; nullopt for anything that is not one valid Outcome.
std::optional<Outcome> decode_outcome(std::string_view answer);

// The child's whole life after the switch: read, write the answer, answer the exit status
// (0, or 1 when writing or flushing standard output failed).
int run_file_reader(const char* path);
// The same with another reader in place of extract_file (a test stand-in child uses it).
int run_file_reader_with(const char* path, Outcome (*read)(const std::string& path));

// Reads everything from `fd` until end of file, then closes it (the pipe-reader thread's body).
// More than kChildAnswerLimit bytes give nothing: the rest is not read.
std::string read_child_output(int fd);

// Reads one file in a child process of our own executable, at most 90 s; never fails otherwise.
Outcome extract_in_child(const std::string& path);

// The same with the executable and the time limit given (tests use a stand-in child and a short
// limit). An empty executable means our own.
struct ReaderChild {
    std::string executable;
    std::chrono::milliseconds limit{90'000};
};
Outcome extract_in_child(const std::string& path, const ReaderChild& child);

}  // namespace quov
