// The readers whose libraries are heavy (poppler, GMime, libzip) live in small modules beside the
// executable, loaded by the reader child only for a file of their kind: a child reading a text
// file never maps them. Tests and tools that read in-process can use the readers directly.
#pragma once

#include "base/result.h"
#include "readers/outcome.h"

#include <string>
#include <vector>

namespace quov {

inline constexpr int kReaderModuleVersion = 1;

// The reader of `kind` (PDF, Word, PowerPoint, Excel or e-mail) from its module.
Result<std::vector<Section>> read_in_module(FileKind kind, const std::string& path);

// From now on read_in_module calls the readers linked into this process instead.
void use_in_process_readers();

}  // namespace quov
