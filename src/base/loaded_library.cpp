/*
 * Thin wrappers over the dynamic loader, which reports failures through dlerror.
 */
#include "base/loaded_library.h"

#include <dlfcn.h>

namespace quov {

Result<void*> load_library(const std::string& file, SymbolBinding binding) {
    const int mode = (binding == SymbolBinding::Now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
    void* library = ::dlopen(file.c_str(), mode);
    if (library == nullptr) return fail(last_library_error());
    return library;
}

void close_library(void* library) {
    ::dlclose(library);
}

void* already_loaded_library(const std::string& file) {
    // A hit also adds a reference to the library, as any successful dlopen does.
    return ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void* library_symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

std::string last_library_error() {
    // Reading the message clears it, so a second call without a new failure gives "unknown error".
    const char* text = ::dlerror();
    return text == nullptr ? "unknown error" : text;
}

}  // namespace quov
