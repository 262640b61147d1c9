// The Word writer: an answer as a .docx package (title, subtitle, the answer's headings,
// paragraphs, lists, code and tables, then the cited sources), built from text templates.
// Used for saved answers, reviews and meeting briefs.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace quov {

// The file's bytes, or the ZIP writer's error. The sources heading is written only when there
// are sources.
Result<std::string> write_docx(std::string_view title, std::string_view subtitle,
                               std::string_view markdown, const std::vector<std::string>& sources,
                               std::string_view sources_heading);

}  // namespace quov
