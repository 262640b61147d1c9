// The boundary between the executable and the GTK/WebKitGTK shell module (libquov-shell.so).
// The module exports one C entry, `quov_shell_entry`, which answers a table of functions for the
// version asked for (or null). It links nothing of quov_core: whatever it needs of the program
// (logging, command calls, page files, run events) reaches it through the host's callbacks, so
// no global of the program exists twice in the process.
//
// Every table function may be called from any thread; the module carries window work to the
// GLib main loop and, where a result is needed, waits for it there. Strings are UTF-8 and only
// borrowed for the length of a call.
#pragma once

#include <stddef.h>

extern "C" {

#define QUOV_SHELL_VERSION 2

// An error text written by the module into a buffer of the caller's.
struct QuovShellError {
    char text[512];
};

// Size and position in physical pixels, and the window's flags.
struct QuovWindowGeometry {
    int width;
    int height;
    int x;
    int y;
    int maximized;
    int fullscreen;
    int decorated;
    int visible;
};

struct QuovWindowSpec {
    const char* label;
    const char* url;
    const char* title;
    int width;  // inner size, logical points
    int height;
    int min_width;  // 0: no minimum
    int min_height;
    int visible;
    int transparent_title_bar;
    int zoom_keys;
    int has_geometry;  // a kept state to put back instead of the size above
    QuovWindowGeometry geometry;
};

struct QuovMonitor {
    int x;  // logical points, as the display reports them
    int y;
    int width;
    int height;
    double scale;
    int primary;
};

// A page file as the host serves it: bytes stay valid for the life of the process.
struct QuovPageFile {
    const char* data;
    size_t size;
    const char* content_type;
    const char* security_policy;
};

typedef void (*QuovReplyFn)(void* reply_context, int ok, const char* text);
typedef void (*QuovJobFn)(void* data);
typedef void (*QuovTextFn)(void* context, const char* text);

enum QuovLogLevel { QUOV_LOG_ERROR = 0, QUOV_LOG_WARN = 1, QUOV_LOG_INFO = 2 };

struct QuovShellHost {
    void (*log)(int level, const char* target, const char* message);
    // A page file by its path under the local origin ("index.html"); 0 when there is none.
    int (*find_page)(const char* path, QuovPageFile* out);
    // A page's command call from the window's page load `page_load`. `reply` is called exactly
    // once, from any thread; ok=1 carries the value as JSON text, ok=0 the error text itself.
    void (*call)(const char* window, const char* origin, unsigned long long page_load,
                 const char* name, const char* args_json, QuovReplyFn reply, void* reply_context);
    // The main loop is running: the setup step. Answers 0, or -1 with the error text.
    int (*ready)(QuovShellError* error);
    // A window's close button: nonzero refuses the close.
    int (*close_requested)(const char* label);
    void (*reopen)(void);
    // A window moved, was resized or changed state.
    void (*geometry_changed)(const char* label, const QuovWindowGeometry* geometry);
    // A window's page was loaded anew, as page load `page_load` (each load of any window its
    // own), or the window is gone (0).
    void (*page_changed)(const char* label, unsigned long long page_load);
};

struct QuovShellConfig {
    const char* application_id;  // window class
    const char* data_folder;     // web-site data and the cookie file; null: kept in memory
    const char* language;        // WebKit's preferred language: "zh-CN" or "en"
    int console_to_stdout;       // pages' console messages on standard output (test build)
    // A call's argument text longer than this many characters is cut to one character more
    // before it leaves the page, so that a page cannot move more than that to the main thread;
    // the program refuses such a call unread. 0: no limit.
    size_t largest_call_args;
};

struct QuovShellTable {
    int version;
    // Opens the display. -1 with the error text when there is none.
    int (*init)(const QuovShellHost* host, const QuovShellConfig* config, QuovShellError* error);
    // Runs the main loop until request_exit; answers the exit status (setup failures included).
    int (*run)(void);
    void (*request_exit)(int status);
    void (*run_on_main)(QuovJobFn job, void* data);

    int (*create_window)(const QuovWindowSpec* spec, QuovShellError* error);
    int (*window_exists)(const char* label);
    int (*run_script)(const char* label, const char* script, QuovShellError* error);
    int (*navigate)(const char* label, const char* url, QuovShellError* error);
    int (*show)(const char* label, QuovShellError* error);
    int (*hide)(const char* label, QuovShellError* error);
    int (*focus)(const char* label, QuovShellError* error);
    int (*unminimize)(const char* label, QuovShellError* error);
    // 1 or 0, or -1 with the error text.
    int (*is_fullscreen)(const char* label, QuovShellError* error);
    // 1 while the window is shown (neither hidden nor minimized), 0 otherwise, or -1 with the
    // error text; asks the display nothing.
    int (*is_shown)(const char* label, QuovShellError* error);
    int (*set_fullscreen)(const char* label, int on, QuovShellError* error);
    // Inner size in physical pixels and the scale factor.
    int (*inner_size)(const char* label, int* width, int* height, double* scale,
                      QuovShellError* error);
    int (*set_size)(const char* label, int width, int height, QuovShellError* error);
    int (*geometry)(const char* label, QuovWindowGeometry* out, QuovShellError* error);
    int (*current_url)(const char* label, QuovTextFn take, void* context, QuovShellError* error);
    // Writes up to `capacity` monitors; answers how many there are.
    int (*monitors)(QuovMonitor* out, int capacity);
    // The drag strip's window commands, for the window whose page asked.
    int (*begin_move_drag)(const char* label, QuovShellError* error);
    int (*toggle_maximize)(const char* label, QuovShellError* error);
};

typedef const QuovShellTable* (*QuovShellEntryFn)(int version);

#define QUOV_SHELL_ENTRY "quov_shell_entry"

}  // extern "C"

#ifndef QUOV_SHELL_MODULE
#include "base/result.h"

namespace quov {

// Host side (the executable): loads libquov-shell.so from the executable's own folder and opens
// the display. Every web.h call goes to the module from then on.
Result<void> load_shell_module();

// The module's exported symbol `name`, once the module is in the process (it is never unloaded);
// null before that. Looking never loads the module.
void* loaded_shell_symbol(const char* name);

}  // namespace quov
#endif
