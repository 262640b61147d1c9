// Windows by label: each a GtkWindow around one web view. Every table function runs its GTK work
// on the main thread; close requests and geometry changes are reported to the host.
#include "platform/gtk/module.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quov::gtk {
namespace {

// Only touched on the main thread.
std::map<std::string, std::unique_ptr<Window>>& registry() {
    // The map owns the windows, but signal handlers and helpers keep raw pointers to a Window and
    // to its label. Holding each one through unique_ptr keeps that address fixed while the map
    // changes.
    static std::map<std::string, std::unique_ptr<Window>> windows;
    return windows;
}

std::string no_window(const char* label) {
    return std::string("no window ") + label;
}

// Device pixels per GTK unit. put_back divides by this value, so it must not fall below 1.
int scale_of(const Window& w) {
    return std::max(1, gtk_widget_get_scale_factor(w.window));
}

// A window that is not realized yet has no GdkWindow. It then counts as having no state flags, so
// neither maximized, fullscreen nor iconified.
GdkWindowState state_of(const Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The host may leave this callback unset. The geometry is a local, so the pointer handed over is
// good only for the duration of the call.
void report_geometry(Window* w) {
    if (!host().geometry_changed) return;
    QuovWindowGeometry g = current_geometry(*w);
    host().geometry_changed(w->label.c_str(), &g);
}

// TRUE stops GTK from destroying the window, so the host can keep it open; FALSE lets the close go
// on to on_destroy. Geometry is reported first, while the window still exists to be measured.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    report_geometry(w);
    return host().close_requested(w->label.c_str()) ? TRUE : FALSE;
}

// Order matters here. The handlers go first, so none can run with a Window that is about to be
// freed. The forget calls and drop_stage come next, because they are given the Window or addresses
// inside it, which must still be valid.
void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    forget_bridge(w->view, &w->label);
    forget_page_process(w->view, &w->revival);
    drop_stage(w);
    // Freed once GTK is done with this round of signals; the label is free again at once.
    auto it = registry().find(w->label);
    if (it == registry().end()) return;
    // Ownership is taken out of the map before the entry is erased; otherwise the erase would
    // delete the Window while GTK is still emitting its destroy signal.
    Window* gone = it->second.release();
    registry().erase(it);
    g_idle_add(
        [](gpointer p) -> gboolean {
            delete static_cast<Window*>(p);
            // Removing the source makes this run once; a second run would delete the same pointer
            // again.
            return G_SOURCE_REMOVE;
        },
        gone);
}

// FALSE passes the event on, so GTK still does its own handling of the new size and position.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    report_geometry(static_cast<Window*>(data));
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    report_geometry(static_cast<Window*>(data));
    return FALSE;
}

void on_map_change(GtkWidget*, gpointer data) {
    report_geometry(static_cast<Window*>(data));
}

// A page that cannot be shown is only logged: the caller of a navigation never waits for it.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log(QUOV_LOG_WARN, "quov_desktop::windows",
        std::string("could not load ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
    // FALSE leaves WebKit to its default handling of the failed load.
    return FALSE;
}

// A factor of 0 resets to 1.0; other factors multiply the current level. The result is held
// between 0.3 and 3.0: at 2.9, a step of 1.1 gives 3.19, which is cut to 3.0, and the next step
// down then gives about 2.73.
void zoom(Window* w, double factor) {
    double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(w->view) * factor;
    webkit_web_view_set_zoom_level(w->view, std::clamp(level, 0.3, 3.0));
}

// Connected on the window, so it sees a key before the focused page does. TRUE keeps a zoom key
// from the page, while every other key goes through. The equal key counts as plus so that zooming
// in needs no Shift on layouts where the two share a key.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->zoom_keys || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            zoom(w, 1.1);
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            zoom(w, 1 / 1.1);
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            zoom(w, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->zoom_keys || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    if (event->direction == GDK_SCROLL_UP)
        zoom(w, 1.1);
    else if (event->direction == GDK_SCROLL_DOWN)
        zoom(w, 1 / 1.1);
    else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
        zoom(w, event->delta_y < 0 ? 1.1 : 1 / 1.1);
    // Control with the wheel is consumed even when no zoom step was taken, so the page does not
    // scroll under it.
    return TRUE;
}

// Remembers the latest press for begin_move_drag, which is called later and has no event of its
// own. FALSE lets the page receive the click as usual.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->press_button = int(event->button);
    w->press_root_x = int(event->x_root);
    w->press_root_y = int(event->y_root);
    w->press_time = event->time;
    return FALSE;
}

// The reverse of current_geometry: kept values are in device pixels and GTK wants its own units,
// so 2400 by 1600 at scale 2 becomes 1200 by 800. Size and position are set before maximizing, so
// they are what the window can return to. A zero or negative size leaves the default from build in
// place.
void put_back(Window* w, const QuovWindowGeometry& g) {
    int scale = scale_of(*w);
    if (g.width > 0 && g.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(w->window), g.width / scale, g.height / scale);
    gtk_window_move(GTK_WINDOW(w->window), g.x / scale, g.y / scale);
    gtk_window_set_decorated(GTK_WINDOW(w->window), g.decorated);
    if (g.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
    if (g.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
}

// Our own pages share one page process: a window for one of them is related to a window that
// shows one, so the palettes, built hidden at start, add no process that wakes on its own while
// they wait. Another site's page never joins it. Null when there is none to join.
WebKitWebView* page_process_peer(const char* url) {
    if (!is_our_page(url)) return nullptr;
    // Takes the first match in label order. The window being built is not registered yet, so it
    // cannot be picked as its own peer.
    for (const auto& [label, other] : registry())
        if (is_our_page(webkit_web_view_get_uri(other->view))) return other->view;
    return nullptr;
}

int build(const QuovWindowSpec& spec, QuovShellError* error) {
    if (registry().count(spec.label))
        return fail_with(error, std::string("a window labelled ") + spec.label + " already exists");
    auto owned = std::make_unique<Window>();
    // This pointer stays good after `owned` is moved into the registry, since the move hands over
    // ownership and leaves the Window where it is. The label is set early because its address is
    // passed to the bridge and the page followers.
    Window* w = owned.get();
    w->label = spec.label;
    w->zoom_keys = spec.zoom_keys != 0;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title ? spec.title : "");
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // A transparent title bar with the page under it only works where the page draws its own drag
    // strip; our pages draw it for the Mac alone, so here the window keeps the desktop's title bar.
    WebKitUserContentManager* content = bridge_for(&w->label);
    // A related view takes its peer's context.
    WebKitWebView* peer = page_process_peer(spec.url);
    // These properties can be set only while the view is constructed, so the peer or context has
    // to be chosen before this point.
    gpointer view = peer ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", peer,
                                        "user-content-manager", content, nullptr)
                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                        "user-content-manager", content, nullptr);
    w->view = WEBKIT_WEB_VIEW(view);
    // The view holds its own reference to the content manager, so ours is dropped.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                config().console_to_stdout != 0);
    // A box, so the main window can carry the app menu bar above its page.
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    // gtk_widget_show does not reach children. The view and box are shown now so that a later show
    // of the window alone reveals everything.
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_show(w->box);
    attach_app_menu(w);

    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key), w);
    g_signal_connect(w->view, "scroll-event", G_CALLBACK(on_scroll), w);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_press), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    follow_page_loads(w->view, &w->label);
    follow_page_process(w->view, &w->label, &w->revival);

    if (spec.has_geometry) put_back(w, spec.geometry);
    // Registered before the load and the show, so code reached from either can already find the
    // window by its label.
    registry().emplace(w->label, std::move(owned));
    webkit_web_view_load_uri(w->view, spec.url);
    if (spec.visible) gtk_widget_show(w->window);

    // Reported only from here on, so the build itself does not overwrite what was kept.
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(w->window, "map", G_CALLBACK(on_map_change), w);
    g_signal_connect(w->window, "unmap", G_CALLBACK(on_map_change), w);
    return 0;
}

// Runs `op` on the named window on the main thread, or fails with "no window <label>".
template <typename Op>
int with_window(const char* label, QuovShellError* error, Op op) {
    // The lambda captures locals by reference, which works because on_main returns after it has
    // run, handing back its result. The lookup happens inside, as the registry belongs to the main
    // thread. Results pass through unchanged: 0 or more from `op`, or -1 with an error text when
    // the label is unknown.
    std::string name = label;
    std::string failure;
    int result = on_main([&]() -> int {
        Window* w = find_window(name.c_str());
        if (!w) {
            failure = no_window(name.c_str());
            return -1;
        }
        return op(w);
    });
    if (result < 0 && !failure.empty()) return fail_with(error, failure);
    return result;
}

}  // namespace

// Popups come first, then windows in label order. The pointers are borrowed and last only until
// their window is destroyed.
std::vector<Window*> all_windows() {
    std::vector<Window*> out = popup_windows();
    for (auto& [label, w] : registry()) out.push_back(w.get());
    return out;
}

// A registered window wins over a popup with the same label. Null when neither has it.
Window* find_window(const char* label) {
    auto it = registry().find(label);
    return it == registry().end() ? find_popup(label) : it->second.get();
}

// Size and position are scaled to device pixels: 1200 by 800 at scale 2 is given as 2400 by 1600.
// While maximized or fullscreen, the size is the current one, not the one to return to.
QuovWindowGeometry current_geometry(const Window& w) {
    QuovWindowGeometry g{};
    int scale = scale_of(w);
    gtk_window_get_size(GTK_WINDOW(w.window), &g.width, &g.height);
    gtk_window_get_position(GTK_WINDOW(w.window), &g.x, &g.y);
    g.width *= scale;
    g.height *= scale;
    g.x *= scale;
    g.y *= scale;
    GdkWindowState state = state_of(w);
    g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g.decorated = gtk_window_get_decorated(GTK_WINDOW(w.window));
    g.visible = gtk_widget_get_visible(w.window);
    return g;
}

// build fills a local error on the main thread; it is copied to the caller's after on_main has
// returned.
int create_window(const QuovWindowSpec* spec, QuovShellError* error) {
    QuovShellError failure{};
    int result = on_main([&] { return build(*spec, &failure); });
    if (result < 0) fail_with(error, failure.text);
    return result;
}

int window_exists(const char* label) {
    std::string name = label;
    return on_main([&] { return find_window(name.c_str()) ? 1 : 0; });
}

int run_script(const char* label, const char* script, QuovShellError* error) {
    std::string code = script;
    return with_window(label, error, [&](Window* w) {
        // With no callback, neither the script's value nor an exception in it comes back. A result
        // of 0 means the script was handed to the page, not that it finished.
        webkit_web_view_evaluate_javascript(w->view, code.c_str(), gssize(code.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return 0;
    });
}

int navigate(const char* label, const char* url, QuovShellError* error) {
    std::string target = url;
    return with_window(label, error, [&](Window* w) {
        webkit_web_view_load_uri(w->view, target.c_str());
        return 0;
    });
}

int show(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        gtk_widget_show(w->window);
        return 0;
    });
}

int hide(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        gtk_widget_hide(w->window);
        return 0;
    });
}

int focus(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        gtk_window_present(GTK_WINDOW(w->window));
        // Presenting raises the window; the grab then puts typing in the page rather than in
        // another widget of the window.
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        return 0;
    });
}

int unminimize(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        gtk_window_deiconify(GTK_WINDOW(w->window));
        return 0;
    });
}

int is_fullscreen(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        return (state_of(*w) & GDK_WINDOW_STATE_FULLSCREEN) ? 1 : 0;
    });
}

// A minimized window is still visible to GTK, but nobody sees its page.
int is_shown(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        constexpr int unseen = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
        // An unrealized window has no state flags, so the visible flag alone would decide for it.
        return gtk_widget_get_visible(w->window) && !(state_of(*w) & unseen) ? 1 : 0;
    });
}

int set_fullscreen(const char* label, int on, QuovShellError* error) {
    // A request to the window manager. The change arrives later through on_window_state, so
    // is_fullscreen may still give the old answer right after this.
    return with_window(label, error, [on](Window* w) {
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(w->window));
        else
            gtk_window_unfullscreen(GTK_WINDOW(w->window));
        return 0;
    });
}

int inner_size(const char* label, int* width, int* height, double* scale, QuovShellError* error) {
    return with_window(label, error, [&](Window* w) {
        int factor = scale_of(*w);
        gtk_window_get_size(GTK_WINDOW(w->window), width, height);
        *width *= factor;
        *height *= factor;
        *scale = factor;
        return 0;
    });
}

int set_size(const char* label, int width, int height, QuovShellError* error) {
    return with_window(label, error, [&](Window* w) {
        // Width and height are in GTK units, as in build, whereas inner_size multiplies by the
        // scale.
        gtk_window_resize(GTK_WINDOW(w->window), width, height);
        return 0;
    });
}

int geometry(const char* label, QuovWindowGeometry* out, QuovShellError* error) {
    return with_window(label, error, [&](Window* w) {
        *out = current_geometry(*w);
        return 0;
    });
}

int current_url(const char* label, QuovTextFn take, void* context, QuovShellError* error) {
    std::string url;
    int result = with_window(label, error, [&](Window* w) {
        const char* uri = webkit_web_view_get_uri(w->view);
        url = uri ? uri : "";
        return 0;
    });
    // Called after on_main has returned, and only on success. The text is a local that ends with
    // this function, so `take` must copy what it wants to keep. A view without an address gives an
    // empty string.
    if (result == 0) take(context, url.c_str());
    return result;
}

int monitors(QuovMonitor* out, int capacity) {
    return on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n && i < capacity; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            out[i] = QuovMonitor{area.x,
                                 area.y,
                                 area.width,
                                 area.height,
                                 double(gdk_monitor_get_scale_factor(monitor)),
                                 gdk_monitor_is_primary(monitor) ? 1 : 0};
        }
        // The full count, even when it exceeds `capacity`: three monitors with room for two fill
        // two entries and return 3. A caller must not read past its own capacity.
        return n;
    });
}

int begin_move_drag(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        // The window manager takes over the pointer from here, and needs the button, root position
        // and time of the press that began the drag, as stored by on_press.
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), w->press_button, w->press_root_x,
                                   w->press_root_y, w->press_time);
        return 0;
    });
}

int toggle_maximize(const char* label, QuovShellError* error) {
    return with_window(label, error, [](Window* w) {
        if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
            gtk_window_unmaximize(GTK_WINDOW(w->window));
        else
            gtk_window_maximize(GTK_WINDOW(w->window));
        return 0;
    });
}

}  // namespace quov::gtk
