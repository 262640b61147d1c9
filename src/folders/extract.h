// The file-reader protocol: a file's kind, what reading it gives (Outcome), the child's answer on
// standard output, and (parent side) reading one file in a child process.
#pragma once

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

std::string_view file_kind_word(FileKind kind);
std::string_view unit_word(Unit unit);

// The kind by extension alone; `path` is raw path bytes.
std::optional<FileKind> file_kind(std::string_view path);

// Reads one file (in the child). `path` is passed through as raw bytes.
Outcome extract_file(const std::string& path);

// The Outcome as one compact JSON object, no line end after it.
std::string outcome_json(const Outcome& outcome);

// The child's whole life after the switch: read, write the answer, answer the exit status
// (0, or 1 when writing or flushing standard output failed).
int run_file_reader(const char* path);

}  // namespace quov
