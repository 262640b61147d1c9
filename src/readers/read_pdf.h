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

}  // namespace quov
