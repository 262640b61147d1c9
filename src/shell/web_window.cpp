/*
 * Raises and navigates the website window if it exists, or has a task build it. pending_url,
 * guarded by pending_lock, doubles as the mark of a build under way: open_web_window sets it and
 * starts a task only if it was empty, and create_web_window takes it back when the build has
 * ended.
 */
#include "shell/web_window.h"

#include "base/log.h"
#include "base/tasks.h"
#include "platform/web.h"
#include "shell/windows.h"

#include <mutex>

namespace quov {

namespace {

constexpr std::string_view kTarget = "quov_desktop::windows";
constexpr std::string_view kTitle = "QUOV";

std::mutex pending_lock;
std::optional<std::string> pending_url;

}  // namespace

void open_web_window(const std::string& url) {
    const std::string label(kWebWindow);
    if (web::window_exists(label)) {
        log_failure("open the QUOV page", web::navigate(label, url));
        log_failure("unminimize the QUOV website", web::unminimize(label));
        log_failure("show the QUOV website", web::show(label));
        log_failure("focus the QUOV website", web::focus(label));
        return;
    }
    {
        std::lock_guard guard(pending_lock);
        // Read before the overwrite: a value already there means that a task is building and will
        // pick up this URL.
        bool build_under_way = pending_url.has_value();
        pending_url = url;
        if (build_under_way) return;
    }
    spawn([url] { create_web_window(url); });
}

void create_web_window(const std::string& url) {
    web::WindowSpec spec;
    spec.label = kWebWindow;
    spec.url = url;
    spec.title = kTitle;
    spec.width = 1280;
    spec.height = 840;
    spec.min_width = 960;
    spec.min_height = 640;
    spec.visible = true;
    spec.zoom_keys = true;
    auto built = web::create_window(spec);

    std::optional<std::string> newest;
    {
        // Emptied before the result is looked at, so that after a failed build the next request
        // starts a new one.
        std::lock_guard guard(pending_lock);
        newest.swap(pending_url);
    }
    if (!built) {
        log_error(kTarget, "could not open the QUOV website: {}", built.error_text());
        return;
    }
    if (newest && *newest != url)
        log_failure("open the QUOV page", web::navigate(spec.label, *newest));
}

std::optional<std::string> pending_web_url() {
    std::lock_guard guard(pending_lock);
    return pending_url;
}

}  // namespace quov
