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

// The module that reads `kind` as a number below kReaderModules (kinds sharing a module share
// it), or -1 for a kind read without a module (text).
int reader_module_of(FileKind kind);
inline constexpr int kReaderModules = 3;

// Loads the module that reads `kind` now and keeps it: a process that forks reader children loads
// it once, and each child finds it mapped and resolved. A module that fails is left to the child.
void preload_reader_module(FileKind kind);

// From now on read_in_module calls the readers linked into this process instead.
void use_in_process_readers();

}  // namespace quov
