// Shared libraries loaded at run time (the shell module, the reader modules, libcurl): loading one
// with its symbols kept to itself, finding one already loaded, and looking up its functions. Errors
// are the loader's own message.
#pragma once

#include <string>

#include "base/result.h"

namespace quov {

// Now: every symbol is resolved at load, so a missing one fails here rather than at a call.
// Lazy: resolved at the first call, for a process that reads one file and ends.
enum class SymbolBinding { Now, Lazy };

// Loads `file`; its symbols never stand in for those of another library in the process. A library
// in use is never unloaded; close_library gives back one that turned out unusable.
Result<void*> load_library(const std::string& file, SymbolBinding binding = SymbolBinding::Now);
void close_library(void* library);

// The library if the process has loaded it already, else null; never loads it.
void* already_loaded_library(const std::string& file);

// The symbol `name` of a loaded library, or null; the loader's message is then in
// last_library_error.
void* library_symbol(void* library, const char* name);
std::string last_library_error();

template <typename Function>
Function library_function(void* library, const char* name) {
    return reinterpret_cast<Function>(library_symbol(library, name));
}

}  // namespace quov
