// libcurl, loaded on first use instead of linked: the executable is also the file-reader child,
// started once per file, and libcurl with the thirty libraries it pulls in would cost every child
// a few milliseconds at start for a client it never uses. `curl_library()` loads it once and hands
// out the functions the service client and the URL checks call; curl/curl.h still gives the types
// and constants.
#pragma once

#include "base/result.h"

#include <curl/curl.h>

#include <string>

namespace quov {

inline constexpr char kCurlLibraryFile[] = "libcurl.so.4";
// Every request the program makes names it with the version it was built as.
inline constexpr char kUserAgent[] = "QUOV-Desktop/" QUOV_VERSION;

struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// The process's libcurl (kCurlLibraryFile), loaded and resolved by the first call; concurrent first
// calls wait for that one. A failure is kept and returned again: it names the file and why.
Result<const CurlLibrary*> curl_library();

// Loads `file` and resolves every function, without keeping the outcome; curl_library() uses it,
// and it shows how a missing or foreign library is reported. A loaded library stays loaded.
Result<const CurlLibrary*> load_curl_library(const std::string& file);

}  // namespace quov
