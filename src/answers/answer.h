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

// An answer rendered again and again as it grows at its end (a streamed chat answer), with no
// sources: each rendering is render_answer's, but the part that nothing appended can change any
// more (the blocks before a blank line that a line starting with a letter follows) is rendered
// once and kept, so a rendering costs what the answer's last blocks cost, not its length. The
// nesting budget of markdown_text.h counts over the whole answer, settled part included.
class GrowingAnswer {
public:
    std::string render(std::string_view markdown);

private:
    std::string settled_markdown_;
    std::string settled_html_;
    std::size_t settled_nesting_work_ = 0;  // of settled_markdown_, which caps the rest's nesting
};

}  // namespace quov
