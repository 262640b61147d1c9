// Word, PowerPoint and Excel files (Office Open XML): the ZIP container, its relationships, and
// the sections each kind gives. The per-part functions are open for tests and fuzzing.
#pragma once

#include "base/result.h"
#include "readers/outcome.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::size_t kPartReadLimit = 104'857'600;

inline constexpr std::string_view kReasonOfficeDamaged =
    "the file is damaged, or password-protected (Office encrypts protected files)";
inline constexpr std::string_view kReasonNoWordPart = "not a Word file (no document part)";
inline constexpr std::string_view kReasonNoPresentationPart =
    "not a PowerPoint file (no presentation part)";
inline constexpr std::string_view kReasonNoWorkbookPart = "not an Excel file (no workbook part)";
inline constexpr std::string_view kReasonWordDamaged = "the Word file is damaged: {}";
inline constexpr std::string_view kReasonPresentationDamaged = "the PowerPoint file is damaged: {}";
inline constexpr std::string_view kReasonWorkbookDamaged = "the Excel file is damaged: {}";

Result<std::vector<Section>> read_word(const std::string& path);
Result<std::vector<Section>> read_powerpoint(const std::string& path);
Result<std::vector<Section>> read_excel(const std::string& path);
// The reader of `kind` (Word, PowerPoint or Excel) on a ZIP archive held in memory.
Result<std::vector<Section>> read_office_bytes(FileKind kind, std::string_view zip_bytes);

struct SheetRow {
    std::uint32_t number = 0;
    std::vector<std::string> cells;
};

// One part's worth of each reader.
std::map<std::string, std::string> rels_from_xml(std::string_view xml,
                                                 std::string_view base_folder);
std::vector<Section> word_sections(std::string_view document_xml);
std::string slide_text(std::string_view slide_xml);
std::vector<std::string> shared_strings_from_xml(std::string_view xml);
std::vector<SheetRow> sheet_rows(std::string_view sheet_xml,
                                 const std::vector<std::string>& shared);
std::vector<Section> sheet_sections(const std::vector<SheetRow>& rows, std::string_view sheet_name,
                                    std::uint32_t number);

}  // namespace quov
