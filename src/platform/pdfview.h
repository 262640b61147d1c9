// The program's own PDF viewer: a window that shows a PDF at a page with the passages found there
// highlighted. The GTK module draws it with pixels from a reader process of its own, tests link
// fake/.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quov::pdfview {

// Opens a viewer window on `path` at `page` (1-based; 0 and 1 both mean the first page) and
// highlights the first of `phrases` that is found on that page. Main thread only; it never waits
// for the document: the window appears at once with the file's name and fills in, and a file that
// is no readable PDF, or one that passes the reader's limits, says "could not open this PDF" in
// the window and reaches the `failed` hook. At most six viewer windows stay: a seventh closes the
// oldest.
Result<void> show_pdf(const std::string& path, const std::vector<std::string>& phrases,
                      std::uint32_t page);

struct ViewerHooks {
    // What a window could not show, for the log: the document, or one page of it.
    std::function<void(const std::string& path, const std::string& reason)> failed;
    // A page (1-based) painted in its window for the first time.
    std::function<void(const std::string& path, std::uint32_t page)> page_drawn;
};

// Called on the main thread. Set before the first show_pdf.
void set_viewer_hooks(ViewerHooks hooks);

}  // namespace quov::pdfview
