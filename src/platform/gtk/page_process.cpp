// A page whose process ended on its own is brought back: its load ends at once, so no call of it
// is answered or held any longer, and the page is loaded again after a pause.
//
// The pause is never skipped: the engine's launcher ends the whole program when a page process it
// has just started dies before it has said who it is, so a cause that persists (the graphics
// driver, memory) must not meet a new process started from inside the handler, and a process that
// keeps ending is started ever less often. It is never given up: a window stays blank only until
// the next try.
#include "platform/gtk/module.h"

#include <algorithm>
#include <string>

namespace quov::gtk {
namespace {

constexpr const char* kTarget = "quov_desktop::windows";
constexpr guint kFirstPauseMs = 2000;
constexpr guint kLongestPauseMs = 60 * 1000;
// A page that lived this long after its last reload starts again from the first pause.
constexpr gint64 kSettledSeconds = 30;

gboolean reload_page(gpointer data) {
    auto* revival = static_cast<PageRevival*>(data);
    revival->reload = 0;
    revival->reloaded_at = g_get_monotonic_time();
    log(QUOV_LOG_INFO, kTarget, "loading the page of the " + *revival->label + " window again");
    webkit_web_view_reload(revival->view);
    return G_SOURCE_REMOVE;
}

void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
    auto* revival = static_cast<PageRevival*>(data);
    // One ended by the program itself stays as it is.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    end_page_load(view, revival->label);
    if (revival->reload) return;  // ended again before its reload: that one still comes
    const gint64 now = g_get_monotonic_time();
    const bool settled =
        revival->reloaded_at == 0 || now - revival->reloaded_at >= kSettledSeconds * G_USEC_PER_SEC;
    revival->pause_ms =
        settled ? kFirstPauseMs
                : std::min(kLongestPauseMs, std::max(kFirstPauseMs, revival->pause_ms * 2));
    const char* why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    log(QUOV_LOG_WARN, kTarget,
        "the page process of the " + *revival->label + " window " + why +
            "; loading its page again in " + std::to_string(revival->pause_ms / 1000) + " s");
    revival->reload = g_timeout_add(revival->pause_ms, reload_page, revival);
}

}  // namespace

void follow_page_process(WebKitWebView* view, const std::string* label, PageRevival* revival) {
    revival->view = view;
    revival->label = label;
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_process_ended), revival);
}

void forget_page_process(WebKitWebView* view, PageRevival* revival) {
    g_signal_handlers_disconnect_by_data(view, revival);
    if (revival->reload) g_source_remove(revival->reload);
    revival->reload = 0;
}

}  // namespace quov::gtk
