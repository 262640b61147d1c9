// The cookie store of a window's web view, read for the service sign-in. The store belongs to the
// GTK main loop: the read is carried there and the caller waits, so never call this on the main
// thread (the GTK implementation refuses it rather than wait for itself).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quov::web {

struct Cookie {
    std::string name;
    std::string value;
    std::optional<std::string> domain;
};

struct WebCookies {
    bool window_found = false;  // false: there is no such window (cookies then empty)
    std::vector<Cookie> cookies;
};

// The cookies of the window's web view, in the store's order; fails with the shell's error (the
// read failed or did not answer in time).
Result<WebCookies> read_web_cookies(const std::string& window);

// How often the cookie store has said it changed (a cookie set, changed or removed) since start;
// a read that may differ from the last one is one made after this moved. From any thread, at
// once (the main thread too).
std::uint64_t cookie_changes();

}  // namespace quov::web
