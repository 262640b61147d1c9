// The fake PDF viewer and drop hooks: what the viewer was asked to show, in order, a switch to
// make it fail, and the attached viewer and drop hooks for a test to call as the shell would.
#pragma once

#include "platform/drops.h"
#include "platform/pdfview.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quov::fake_files {

struct Shown {
    std::string path;
    std::vector<std::string> phrases;
    std::uint32_t page = 0;
};

std::vector<Shown> shown_pdfs();
void fail_viewer_with(std::optional<std::string> error);
void reset();

// The hooks as set_viewer_hooks left them.
pdfview::ViewerHooks viewer_hooks();

// The hooks as set_drop_hooks left them.
drops::DropHooks drop_hooks();

}  // namespace quov::fake_files
