// The answer renderer: the service's Markdown answer as HTML that a page may put into the
// document with innerHTML. Raw HTML is shown as text, links lead only to web pages or our own
// paths, images are not loaded, bare web addresses become links, and citations "[Ln]" of the
// first `source_count` sources become buttons (class "cite", data-ref n). Chat and reports
// render with no sources, so no citation becomes a button.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quov {

std::string render_answer(std::string_view markdown, std::size_t source_count);

}  // namespace quov
