// Fixtures the reader tests make for themselves: a temporary folder, files, ZIP archives from
// parts, PDFs drawn with cairo or written by hand.
#pragma once

#include "support/hand_pdf.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quov::testing {

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(std::string_view name) const { return (path / name).string(); }
    std::filesystem::path path;
};

void write_file(const std::string& path, std::string_view bytes);

using ZipParts = std::vector<std::pair<std::string, std::string>>;
void write_zip(const std::string& path, const ZipParts& parts);

// One page per text; an empty text leaves its page blank. Lines are drawn one under another.
void write_cairo_pdf(const std::string& path, const std::vector<std::vector<std::string>>& pages);

// A PDF from numbered objects ("<< /Type /Catalog ... >>"), with a correct cross-reference table;
// `trailer_extra` is added inside the trailer dictionary.
using quov::testing::hand_pdf;

}  // namespace quov::testing
