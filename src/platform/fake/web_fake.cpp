#include "platform/fake/web_fake.h"
#include "platform/web.h"

#include <mutex>

namespace quov::fake_web {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

Recorded& recorded() {
    static Recorded r;
    return r;
}

void reset() {
    std::lock_guard guard(lock());
    recorded() = Recorded{};
}

}  // namespace quov::fake_web

namespace quov::web {

void run_on_main(std::function<void()> job) { job(); }

Result<void> run_script(const std::string& window, const std::string& script) {
    std::lock_guard guard(fake_web::lock());
    auto& r = fake_web::recorded();
    if (!r.windows.count(window)) return fail("no window " + window);
    r.scripts.emplace_back(window, script);
    return {};
}

}  // namespace quov::web
