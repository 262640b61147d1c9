#include "platform/fake/cookies_fake.h"

#include <mutex>

namespace quov::fake_cookies {

namespace {

std::mutex lock;
std::map<std::string, Result<std::vector<web::Cookie>>>& windows() {
    static std::map<std::string, Result<std::vector<web::Cookie>>> map;
    return map;
}

}  // namespace

void set_cookies(const std::string& window, std::vector<web::Cookie> cookies) {
    std::lock_guard guard(lock);
    windows().insert_or_assign(window, std::move(cookies));
}

void set_read_error(const std::string& window, std::string error) {
    std::lock_guard guard(lock);
    windows().insert_or_assign(window, fail(std::move(error)));
}

void remove_window(const std::string& window) {
    std::lock_guard guard(lock);
    windows().erase(window);
}

void reset() {
    std::lock_guard guard(lock);
    windows().clear();
}

}  // namespace quov::fake_cookies

namespace quov::web {

Result<WebCookies> read_web_cookies(const std::string& window) {
    std::lock_guard guard(fake_cookies::lock);
    auto found = fake_cookies::windows().find(window);
    if (found == fake_cookies::windows().end()) return WebCookies{};
    if (!found->second) return found->second.error();
    return WebCookies{true, found->second.value()};
}

}  // namespace quov::web
