/*
 * Keeps a map from window name to either a cookie list or an error, which the web functions at the
 * end read under the same mutex. Every setter also moves the change counter, so code that polls
 * cookie_changes() notices the new state.
 */
#include "platform/fake/cookies_fake.h"

#include <mutex>

namespace quov::fake_cookies {

namespace {

std::mutex lock;
std::uint64_t changes = 0;  // under the lock
std::map<std::string, Result<std::vector<web::Cookie>>>& windows() {
    static std::map<std::string, Result<std::vector<web::Cookie>>> map;
    return map;
}

}  // namespace

void set_cookies(const std::string& window, std::vector<web::Cookie> cookies) {
    std::lock_guard guard(lock);
    windows().insert_or_assign(window, std::move(cookies));
    ++changes;
}

void set_read_error(const std::string& window, std::string error) {
    std::lock_guard guard(lock);
    windows().insert_or_assign(window, fail(std::move(error)));
    ++changes;
}

void remove_window(const std::string& window) {
    std::lock_guard guard(lock);
    windows().erase(window);
    ++changes;
}

void reset() {
    std::lock_guard guard(lock);
    windows().clear();
    // The counter goes on instead of returning to zero, so a count remembered from before the
    // reset still differs.
    ++changes;
}

}  // namespace quov::fake_cookies

namespace quov::web {

Result<WebCookies> read_web_cookies(const std::string& window) {
    std::lock_guard guard(fake_cookies::lock);
    auto found = fake_cookies::windows().find(window);
    // An unknown window is a successful answer with window_found false, unlike a preset read
    // error.
    if (found == fake_cookies::windows().end()) return WebCookies{};
    if (!found->second) return found->second.error();
    return WebCookies{true, found->second.value()};
}

std::uint64_t cookie_changes() {
    std::lock_guard guard(fake_cookies::lock);
    return fake_cookies::changes;
}

}  // namespace quov::web
