// PDF files: the text of every page, in page order, one section per page.
#pragma once

#include "base/result.h"
#include "readers/outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kReasonPdfLocked = "the PDF is password-protected";
inline constexpr std::string_view kReasonPdfUnreadable = "the PDF could not be read: {}";

Result<std::vector<Section>> read_pdf(const std::string& path);
// The same on the file's bytes.
Result<std::vector<Section>> read_pdf_bytes(const std::string& bytes);

// Makes the library's process-wide state (its character tables, read from its data files) and
// keeps it for the life of the process: every reader child forked afterwards finds it made
// instead of making it again for its one file. False when the library would not keep it.
bool keep_pdf_library_ready();

}  // namespace quov
