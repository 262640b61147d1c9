/*
 * Turns requests to open or reveal something into lines of text that a test reads back through
 * snapshot. The three opener functions share record, which applies the failure switch; message
 * dialogs are written directly and ignore it. The one mutex guards both lists and the switch.
 */
#include "platform/fake/opener_fake.h"

#include <mutex>

namespace quov::fake_opener {

namespace {

std::mutex lock;
Recorded& recorded() {
    static Recorded r;
    return r;
}

Result<void> record(std::string call) {
    std::lock_guard guard(lock);
    // Checked before the call is added, so a refused call leaves no entry.
    if (recorded().failure) return fail(*recorded().failure);
    recorded().calls.push_back(std::move(call));
    return {};
}

}  // namespace

Recorded snapshot() {
    std::lock_guard guard(lock);
    return recorded();
}

void fail_with(std::optional<std::string> error) {
    std::lock_guard guard(lock);
    recorded().failure = std::move(error);
}

void reset() {
    std::lock_guard guard(lock);
    recorded() = Recorded{};
}

}  // namespace quov::fake_opener

namespace quov::opener {

Result<void> open_uri(const std::string& uri) {
    return fake_opener::record("uri " + uri);
}
Result<void> open_file(const std::string& path) {
    return fake_opener::record("file " + path);
}
Result<void> reveal_file(const std::string& path) {
    return fake_opener::record("reveal " + path);
}

}  // namespace quov::opener

namespace quov::web {

void show_message_dialog(MessageKind kind, const std::string& title, const std::string& message) {
    // Indexed by the kind's numeric value, so the order must follow MessageKind: index 2 with
    // title "A" and message "B" gives "error A | B".
    const char* names[] = {"info", "warning", "error"};
    std::lock_guard guard(fake_opener::lock);
    fake_opener::recorded().dialogs.push_back(std::string(names[int(kind)]) + " " + title + " | " +
                                              message);
}

}  // namespace quov::web
