// The Excel writer: an answer's tables as an .xlsx workbook, one worksheet per table, header
// rows bold on a tinted fill and frozen, column widths from the text, plain numbers as numbers.
#pragma once

#include "answers/blocks.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace quov {

// The file's bytes, or the ZIP writer's error. Callers pass at least one table.
Result<std::string> write_xlsx(const std::vector<AnswerTable>& tables,
                               std::string_view table_title);

}  // namespace quov
