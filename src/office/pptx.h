// The PowerPoint writer: an answer as a 16:9 .pptx package: a title slide, the answer cut into
// slides by its level-1 and level-2 headings and by length, each table on slides of its own with
// its header repeated, then the cited sources; one master, one blank layout, our own theme.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace quov {

// The file's bytes, or the ZIP writer's error.
Result<std::string> write_pptx(std::string_view heading, std::string_view subtitle,
                               std::string_view markdown,
                               const std::vector<std::string>& source_lines,
                               std::string_view sources_heading);

}  // namespace quov
