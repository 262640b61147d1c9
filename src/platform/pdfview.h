// The program's own PDF viewer: a window that shows a PDF at a page with the passages found there
// highlighted. Main thread only; the GTK module draws it with poppler-glib, tests link fake/.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quov::pdfview {

// Opens a viewer window on `path` at `page` (1-based; 0 and 1 both mean the first page) and
// highlights the first of `phrases` that is found on that page. Fails off the main thread and
// for a file that is not a readable PDF; no window is made then. At most six viewer windows stay:
// a seventh closes the oldest.
Result<void> show_pdf(const std::string& path, const std::vector<std::string>& phrases,
                      std::uint32_t page);

}  // namespace quov::pdfview
