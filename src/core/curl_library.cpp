#include "core/curl_library.h"

#include <fmt/format.h>

#include <dlfcn.h>

#include <memory>

namespace quov {

namespace {

constexpr std::string_view kCannotLoad = "could not load {}: {}";
constexpr std::string_view kMissingFunction = "{} has no {}";

std::string dl_error() {
    const char* text = ::dlerror();
    return text == nullptr ? "unknown error" : text;
}

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(handle, name));
    return slot != nullptr;
}

}  // namespace

Result<const CurlLibrary*> load_curl_library(const std::string& file) {
    // Local: the library's symbols never stand in for those of another library in the process.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail(fmt::format(fmt::runtime(kCannotLoad), file, dl_error()));

    auto library = std::make_unique<CurlLibrary>();
    const char* missing = nullptr;
    auto need = [&](const char* name, auto& slot) {
        if (missing == nullptr && !resolve(handle, name, slot)) missing = name;
    };
    need("curl_global_init", library->global_init);
    need("curl_easy_init", library->easy_init);
    need("curl_easy_reset", library->easy_reset);
    need("curl_easy_setopt", library->easy_setopt);
    need("curl_easy_getinfo", library->easy_getinfo);
    need("curl_easy_perform", library->easy_perform);
    need("curl_easy_strerror", library->easy_strerror);
    need("curl_share_init", library->share_init);
    need("curl_share_setopt", library->share_setopt);
    need("curl_slist_append", library->slist_append);
    need("curl_slist_free_all", library->slist_free_all);
    need("curl_url", library->url);
    need("curl_url_cleanup", library->url_cleanup);
    need("curl_url_set", library->url_set);
    need("curl_url_get", library->url_get);
    need("curl_free", library->free);
    if (missing != nullptr) {
        ::dlclose(handle);
        return fail(fmt::format(fmt::runtime(kMissingFunction), file, missing));
    }
    // Kept for the life of the process, as is the library: handles and shares outlive any caller.
    return library.release();
}

Result<const CurlLibrary*> curl_library() {
    static const Result<const CurlLibrary*> loaded = load_curl_library(kCurlLibraryFile);
    return loaded;
}

}  // namespace quov
