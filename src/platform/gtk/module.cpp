// The module's entry: the versioned table, opening the display, the main loop and the
// run-on-main helper.
#include "platform/gtk/module.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <string_view>

namespace quov::gtk {
namespace {

QuovShellHost the_host{};
QuovShellConfig the_config{};
std::string application_id, data_folder, language;
pthread_t main_thread;
GMainLoop* main_loop = nullptr;
std::atomic<int> exit_status{0};
bool quit_before_run = false;  // main thread only

// GLib's records (GTK, GDK, WebKit) join the program's log at Info and above; debug ones are
// dropped, as the program's own would be.
GLogWriterOutput write_platform_record(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer) {
    if (level & G_LOG_LEVEL_DEBUG) return G_LOG_WRITER_HANDLED;
    const char* domain = "glib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN" && fields[i].value && fields[i].length < 0)
            domain = static_cast<const char*>(fields[i].value);
        else if (key == "MESSAGE" && fields[i].value)
            message = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                           : std::string(static_cast<const char*>(fields[i].value),
                                                         size_t(fields[i].length));
    }
    QuovLogLevel ours = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ? QUOV_LOG_ERROR
                        : (level & G_LOG_LEVEL_WARNING)                      ? QUOV_LOG_WARN
                                                                             : QUOV_LOG_INFO;
    log(ours, domain, message);
    return G_LOG_WRITER_HANDLED;
}

void request_exit(int status);

// Losing the X server (it ended, or the session's display went away) ends the program the same
// way. GDK's own handler would end the process at once with status 1; with an exit handler of
// our own that returns, Xlib marks the connection broken instead, and later calls on it do
// nothing while the loop winds down.
std::atomic<bool> display_lost{false};

int on_display_lost(Display*) {
    if (!display_lost.exchange(true)) {
        log(QUOV_LOG_WARN, kTarget, "lost the connection to the X display; quitting");
        request_exit(0);
    }
    return 0;
}

void keep_running_after_io_error(Display*, void*) {}

int init(const QuovShellHost* h, const QuovShellConfig* c, QuovShellError* error) {
    the_host = *h;
    // The config's strings are only borrowed: keep copies.
    application_id = c->application_id ? c->application_id : "";
    data_folder = c->data_folder ? c->data_folder : "";
    language = c->language ? c->language : "en";
    the_config = *c;
    the_config.application_id = application_id.c_str();
    the_config.data_folder = data_folder.empty() ? nullptr : data_folder.c_str();
    the_config.language = language.c_str();
    main_thread = pthread_self();
    g_log_set_writer_func(write_platform_record, nullptr, nullptr);

    g_set_prgname(application_id.c_str());
    g_set_application_name("QUOV");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return fail_with(error, "could not open the X display");
    XSetIOErrorHandler(on_display_lost);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(gdk_display_get_default()),
                           keep_running_after_io_error, nullptr);
    set_up_web_context();
    main_loop = g_main_loop_new(nullptr, FALSE);
    return 0;
}

gboolean on_ready(gpointer) {
    QuovShellError error{};
    if (the_host.ready(&error) != 0) {
        exit_status = 1;
        g_main_loop_quit(main_loop);
    }
    return G_SOURCE_REMOVE;
}

int run() {
    g_idle_add(on_ready, nullptr);
    if (!quit_before_run) g_main_loop_run(main_loop);
    flush_trays();
    return exit_status;
}

// From any thread, at any moment: the loop is ended from inside itself, so a quit asked for
// before it runs (the end of a session during start-up) ends it as soon as it starts, and one
// from another thread is never lost between starting and running the loop.
void request_exit(int status) {
    exit_status = status;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            // Dispatched while the display is opened, before the loop exists: it never starts.
            if (main_loop)
                g_main_loop_quit(main_loop);
            else
                quit_before_run = true;
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void run_on_main(QuovJobFn job, void* data) {
    struct Call {
        QuovJobFn job;
        void* data;
    };
    GSourceFunc run = [](gpointer p) -> gboolean {
        auto* call = static_cast<Call*>(p);
        call->job(call->data);
        return G_SOURCE_REMOVE;
    };
    GDestroyNotify done = [](gpointer p) { delete static_cast<Call*>(p); };
    // From another thread always queued: an invoke could take the context while the loop does not
    // run yet and do GTK work on the calling thread.
    if (is_main_thread())
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, new Call{job, data}, done);
    else
        g_idle_add_full(G_PRIORITY_DEFAULT, run, new Call{job, data}, done);
}

const QuovShellTable table = {
    QUOV_SHELL_VERSION,
    init,
    run,
    request_exit,
    run_on_main,
    create_window,
    window_exists,
    run_script,
    navigate,
    show,
    hide,
    focus,
    unminimize,
    is_fullscreen,
    is_shown,
    set_fullscreen,
    inner_size,
    set_size,
    geometry,
    current_url,
    monitors,
    begin_move_drag,
    toggle_maximize,
};

}  // namespace

const QuovShellHost& host() {
    return the_host;
}
const QuovShellConfig& config() {
    return the_config;
}

void log(QuovLogLevel level, const char* target, const std::string& message) {
    if (the_host.log) the_host.log(level, target, message.c_str());
}

void quit_main_loop(int status) {
    request_exit(status);
}

bool is_main_thread() {
    return pthread_equal(pthread_self(), main_thread);
}

}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovShellTable* quov_shell_entry(
    int version) {
    return version == QUOV_SHELL_VERSION ? &quov::gtk::table : nullptr;
}
