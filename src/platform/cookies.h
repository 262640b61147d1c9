// The cookie store of a window's web view, read for the service sign-in. The store belongs to the
// GTK main loop: the read is carried there and the caller waits, so never call this on the main
// thread (the GTK implementation refuses it rather than wait for itself).
#pragma once

#include "base/result.h"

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

}  // namespace quov::web
