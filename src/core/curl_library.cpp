/*
 * Opens a libcurl file at run time and fills a table of function pointers from it, all or nothing:
 * a caller gets either a complete table or an error naming the file and the cause. curl_library()
 * keeps the outcome for the fixed file name, while load_curl_library() does the work anew on each
 * call.
 */
#include "core/curl_library.h"

#include "base/loaded_library.h"

#include <fmt/format.h>

#include <memory>

namespace quov {

namespace {

constexpr std::string_view kCannotLoad = "could not load {}: {}";
constexpr std::string_view kMissingFunction = "{} has no {}";

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
    slot = library_function<Function>(handle, name);
    return slot != nullptr;
}

}  // namespace

Result<const CurlLibrary*> load_curl_library(const std::string& file) {
    auto loaded = load_library(file);
    if (!loaded) return fail(fmt::format(fmt::runtime(kCannotLoad), file, loaded.error_text()));
    void* handle = *loaded;

    auto library = std::make_unique<CurlLibrary>();
    const char* missing = nullptr;
    // Once a name is missing, later calls skip their lookup, so the error names the first function
    // that was not found.
    auto need = [&](const char* name, auto& slot) {
        if (missing == nullptr && !resolve(handle, name, slot)) missing = name;
    };
    need("curl_global_init", library->global_init);
    need("curl_easy_init", library->easy_init);
    need("curl_easy_reset", library->easy_reset);
    need("curl_easy_cleanup", library->easy_cleanup);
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
        // The half-filled table is freed on return, so no pointer into the closed library remains.
        close_library(handle);
        return fail(fmt::format(fmt::runtime(kMissingFunction), file, missing));
    }
    // Kept for the life of the process, as is the library: handles and shares outlive any caller.
    return library.release();
}

Result<const CurlLibrary*> curl_library() {
    // The static keeps a failure too, so a failed load is not tried again in this process.
    static const Result<const CurlLibrary*> loaded = load_curl_library(kCurlLibraryFile);
    return loaded;
}

}  // namespace quov
