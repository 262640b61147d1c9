// A second entry of the GTK shell module, beside the window table: the web views' navigation,
// new-window and download hooks (decided by the program through the callbacks below), the cookie
// store, the desktop opener and the message dialog. The module exports `quov_shell_links_entry`,
// which answers the table for the version asked for (or null).
#pragma once

#include "platform/shell_module.h"

extern "C" {

#define QUOV_LINKS_VERSION 2

struct QuovNewWindow {
    const char* url;
    int has_size;
    int width;
    int height;
    int has_position;
    int x;
    int y;
};

struct QuovPopupPlan {
    char label[64];
    char title[256];
    int width;
    int height;
    int has_position;
    int x;
    int y;
};

struct QuovCookie {
    const char* name;
    const char* value;
    const char* domain;  // null: the cookie has none
};

typedef void (*QuovCookiesFn)(void* context, const QuovCookie* cookies, int count);

// The program's side, called on the main thread while the web view waits.
struct QuovLinkHost {
    // 1 lets the web view load the URL in place.
    int (*decide_navigation)(const char* label, const char* url);
    // Whether a new window for this URL could become a pop-up (it then waits for the page's
    // window features); 0 denies it, after the program has sent the URL where it belongs.
    int (*new_window_possible)(const char* label, const char* url);
    // The decision with the features: 1 and the plan for a pop-up, 0 to drop the new view.
    int (*decide_new_window)(const char* label, const QuovNewWindow* request, QuovPopupPlan* plan);
    // 1 lets the download go on to `destination`.
    int (*download_started)(const char* label, const char* url, const char* destination);
    // `path` null when unknown; ok 0 when the download failed.
    void (*download_finished)(const char* label, const char* url, const char* path, int ok);
    // Run at the start of every main-frame document of the `web` window and its pop-ups.
    const char* web_startup_script;
};

struct QuovLinksTable {
    int version;
    // Keeps a copy of the host and hooks every web view, now and later.
    void (*attach)(const QuovLinkHost* host);
    // The cookies of the window's web view: 0 with the cookies handed to `take`, 1 when there is
    // no such window, -1 with the error text. Waits for the main loop: never call it there.
    int (*read_cookies)(const char* label, QuovCookiesFn take, void* context,
                        QuovShellError* error);
    int (*open_uri)(const char* uri, QuovShellError* error);
    int (*open_file)(const char* path, QuovShellError* error);
    int (*reveal_file)(const char* path, QuovShellError* error);
    // kind 0 info, 1 warning, 2 error; shown without waiting.
    void (*message_dialog)(int kind, const char* title, const char* message);
    // How often the cookie store has said it changed since start; from any thread, without
    // waiting.
    unsigned long long (*cookie_changes)(void);
};

typedef const QuovLinksTable* (*QuovLinksEntryFn)(int version);

#define QUOV_LINKS_ENTRY "quov_shell_links_entry"

}  // extern "C"

#ifndef QUOV_SHELL_MODULE
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quov {

// A page's request for a new window: the URL and the size and position it asked for.
struct NewWindowRequest {
    std::string url;
    std::optional<std::pair<int, int>> size;      // width, height the page asked for
    std::optional<std::pair<int, int>> position;  // x, y
};

// A pop-up the shell is to build: its label, title and size, at the asked position or the shell's
// own placement. The shell gives it the opener's web-view configuration.
struct PopupPlan {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> position;
};

namespace web {

// What the program decides for the web views, handed down by the application before the module
// is loaded; this layer only marshals between these and the module's C table.
struct LinkDecisions {
    // True lets the web view load the URL.
    std::function<bool(std::string_view label, std::string_view url)> navigation;
    // Whether a size could make the request a pop-up; when it cannot, the decision without a size
    // has been carried out already.
    std::function<bool(std::string_view label, std::string_view url)> popup_possible;
    // A plan when a pop-up is to be built, else the request is denied.
    std::function<std::optional<PopupPlan>(std::string_view label, const NewWindowRequest&)>
        new_window;
    // A download begins (true lets it go on) and ends; `path` is the saved file when known.
    std::function<bool(std::string_view label, const std::string& url,
                       const std::string& destination)>
        download_started;
    std::function<void(std::string_view label, const std::string& url,
                       const std::optional<std::string>& path, bool succeeded)>
        download_finished;
    // The script every document of the `web` window and its pop-ups gets first.
    std::string startup_script;
};

void set_link_decisions(LinkDecisions decisions);

// Hands the decisions to the loaded shell module; called once, right after the module is loaded
// and before any window is built.
void attach_link_hooks();

}  // namespace web
}  // namespace quov
#endif
