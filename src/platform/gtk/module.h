// Inside the shell module: the host's callbacks, the main-thread helpers, and the window registry
// shared by the module's sources. Nothing here is seen by the executable.
#pragma once

#define QUOV_SHELL_MODULE 1
#include "platform/shell_files.h"
#include "platform/shell_menus.h"
#include "platform/shell_module.h"

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quov::gtk {

const QuovShellHost& host();
const QuovShellConfig& config();

void log(QuovLogLevel level, const char* target, const std::string& message);
inline constexpr const char* kTarget = "quov_desktop::shell";

bool is_main_thread();

// Runs `f` on the main thread and waits for its answer; at once when already there.
template <typename F>
auto on_main(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return f();
    struct Job {
        F* f;
        std::optional<R> result;
        std::mutex mutex;
        std::condition_variable done;
    } job{&f, std::nullopt, {}, {}};
    // Queued, never run here: before the loop runs, an invoke from this thread would take the
    // free context and run GTK work on the wrong thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            R r = (*j->f)();
            std::lock_guard lock(j->mutex);
            j->result.emplace(std::move(r));
            j->done.notify_one();
            return G_SOURCE_REMOVE;
        },
        &job, nullptr);
    std::unique_lock lock(job.mutex);
    job.done.wait(lock, [&] { return job.result.has_value(); });
    return std::move(*job.result);
}

inline int fail_with(QuovShellError* error, const std::string& text) {
    if (error) std::snprintf(error->text, sizeof error->text, "%s", text.c_str());
    return -1;
}

// A palette's view lent out to draw its first frame out of sight (palette_stage.cpp).
struct Stage {
    GtkWidget* popup = nullptr;  // while lent
    guint ceiling = 0;           // gives the view back when no frame came
    guint back = 0;              // gives the view back once its first frame is drawn
    bool done = false;           // one turn per window: lent already, or shown first
    bool drawn = false;          // the view's first frame is on the stage
    // Where a draw's mark went, in the drawing surface's pixels; x < 0 when none went down.
    int mark_x = -1;
    int mark_y = -1;
};

// How a view's page comes back after its page process ended (page_process.cpp).
struct PageRevival {
    WebKitWebView* view = nullptr;
    const std::string* label = nullptr;
    guint reload = 0;        // the timer of the reload to come
    guint pause_ms = 0;      // the pause before the next reload
    gint64 reloaded_at = 0;  // monotonic µs of the last reload
};

// One window of ours: a GtkWindow holding one web view.
struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* box = nullptr;  // holds the menu bar (main window) and the view
    bool zoom_keys = false;
    // The latest press in the page, which a drag strip's move starts from.
    int press_button = 1;
    int press_root_x = 0;
    int press_root_y = 0;
    guint32 press_time = GDK_CURRENT_TIME;
    PageRevival revival;
    Stage stage;
};

// A window of the table or a pop-up (links.cpp), on the main thread.
Window* find_window(const char* label);
// Every program window, pop-ups included, on the main thread.
std::vector<Window*> all_windows();
Window* find_popup(const char* label);
std::vector<Window*> popup_windows();

// The app menu's accelerators on every window, its bar on the main one (menus.cpp); called for
// each window as it is built.
void attach_app_menu(Window* window);

// The program's menu callbacks (menus.cpp); all null until the program attaches.
const QuovMenusHost& menus_host();
// A GtkMenu, or a GtkMenuBar, of the program's menu JSON; chosen items with an id reach
// menus_host().item_chosen. Null with the error text when the JSON cannot be read.
GtkWidget* menu_from_json(const char* json, bool bar, std::string* error);

// The status-bar item and notifications (tray.cpp, notify.cpp), on the main thread.
int create_tray(const QuovTraySpec* spec, const char* menu_json, QuovShellError* error);
int tray_exists(const char* id);
int set_tray_menu(const char* id, const char* menu_json, QuovShellError* error);
// Sends what the items' bus connections still hold (a reply to the host's click on Quit among it),
// for the end of the main loop.
void flush_trays();
void start_notifications();
void notify(int id, const char* title, const char* body, QuovDoneFn done, void* context);

// The PDF viewer (pdf_viewer.cpp), the files table's entries.
int show_pdf(const char* path, const char* const* phrases, int phrase_count, uint32_t page,
             QuovShellError* error);
void set_viewer_host(const QuovViewerHost* host);

// Ends the main loop with the status, as the program's own quit does.
void quit_main_loop(int status);

// The shared web context: the quov scheme, persistent web-site data, the preferred language.
WebKitWebContext* web_context();
void set_up_web_context();
// Whether `uri` (may be null) is one of the program's own pages.
bool is_our_page(const char* uri);

// A fresh content manager with the page bridge, for one web view only: calls arriving through it
// are the calls of the window (or pop-up) labelled `label`, which must outlive the view's
// messages; forget_bridge ends them. follow_page_loads counts the loads of the view's page, so
// that each call names the load it came from and the host hears of each new load.
WebKitUserContentManager* bridge_for(const std::string* label);
void follow_page_loads(WebKitWebView* view, const std::string* label);
void forget_bridge(WebKitWebView* view, const std::string* label);
// The view's page load is over without a new one (its page process ended): the host hears of it
// as of a new load, so the calls of the one before are nobody's.
void end_page_load(WebKitWebView* view, const std::string* label);

// A view's page process that ends on its own (a crash in the engine or the graphics driver, the
// system taking back its memory): its page load ends at once, and the page is loaded again after
// a pause that grows while the process keeps ending (page_process.cpp). forget_page_process, for a
// view going away, drops a reload still to come.
void follow_page_process(WebKitWebView* view, const std::string* label, PageRevival* revival);
void forget_page_process(WebKitWebView* view, PageRevival* revival);

QuovWindowGeometry current_geometry(const Window& window);

// A palette's first frame drawn ahead, out of sight, once its page has loaded, so that its first
// showing is as quick as the next ones (palette_stage.cpp). drop_stage ends it for a window being
// destroyed, its view with it when the view is still lent out.
void stage_first_frame(Window* window);
void drop_stage(Window* window);

// The table functions that touch windows (windows.cpp).
int create_window(const QuovWindowSpec* spec, QuovShellError* error);
int window_exists(const char* label);
int run_script(const char* label, const char* script, QuovShellError* error);
int navigate(const char* label, const char* url, QuovShellError* error);
int show(const char* label, QuovShellError* error);
int hide(const char* label, QuovShellError* error);
int focus(const char* label, QuovShellError* error);
int unminimize(const char* label, QuovShellError* error);
int is_fullscreen(const char* label, QuovShellError* error);
int is_shown(const char* label, QuovShellError* error);
int set_fullscreen(const char* label, int on, QuovShellError* error);
int inner_size(const char* label, int* width, int* height, double* scale, QuovShellError* error);
int set_size(const char* label, int width, int height, QuovShellError* error);
int geometry(const char* label, QuovWindowGeometry* out, QuovShellError* error);
int current_url(const char* label, QuovTextFn take, void* context, QuovShellError* error);
int monitors(QuovMonitor* out, int capacity);
int begin_move_drag(const char* label, QuovShellError* error);
int toggle_maximize(const char* label, QuovShellError* error);

}  // namespace quov::gtk
