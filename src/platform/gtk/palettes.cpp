// The palettes entry of the module: the global hot-key through keybinder, the palette windows'
// style, focus and placement, the desktop's active window, and the selection read.
#include "platform/shell_palettes.h"

#include "platform/gtk/module.h"
#include "platform/gtk/x11_selection.h"

#include <gdk/gdkx.h>
#include <keybinder.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>
#include <set>
#include <string>

namespace quov::gtk {
namespace {

QuovPalettesHost palettes_host{};

std::string no_window(const char* label) {
    return std::string("no window ") + label;
}

// Runs `op` on the named window on the main thread, or fails with "no window <label>".
template <typename Op>
int on_window(const char* label, QuovShellError* error, Op op) {
    std::string name = label;
    bool missing = false;
    int result = on_main([&]() -> int {
        Window* w = find_window(name.c_str());
        if (!w) {
            missing = true;
            return -1;
        }
        return op(w);
    });
    if (missing) return fail_with(error, no_window(name.c_str()));
    return result;
}

Display* x_display() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

::Window xid_of(Window* w) {
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

guint32 server_time_for(Window* w) {
    gtk_widget_realize(w->window);
    return gdk_x11_get_server_time(gtk_widget_get_window(w->window));
}

// Asks the window manager to activate the window as a pager would: the user asked for it (a
// shortcut, a click), so focus-stealing prevention must not keep it behind the program in front.
void request_activation(::Window window, guint32 time) {
    Display* d = x_display();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;
    message.xclient.data.l[1] = long(time);
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XFlush(d);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// The window manager's active window (client window), or 0 when it names none.
::Window net_active_window() {
    Display* d = x_display();
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) != Success)
        return 0;
    ::Window found = 0;
    if (data && format == 32 && items == 1) found = *reinterpret_cast<::Window*>(data);
    if (data) XFree(data);
    return found;
}

bool window_manager_tracks_focus() {
    return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

// A global key grab takes the keyboard focus from GTK's view of a window for as long as the key
// is down, so the hot-key itself would make the look-up look inactive; the window manager's
// active window does not change with a grab.
bool has_focus(Window* w) {
    if (window_manager_tracks_focus()) return net_active_window() == xid_of(w);
    return gtk_window_is_active(GTK_WINDOW(w->window));
}

void attach(const QuovPalettesHost* host) {
    palettes_host = *host;
}

void on_hotkey(const char* accelerator, void*) {
    if (palettes_host.hotkey_pressed)
        palettes_host.hotkey_pressed(accelerator, keybinder_get_current_event_time());
}

int register_hotkey(const char* accelerator, QuovShellError* error) {
    std::string keys = accelerator;
    bool grabbed = on_main([&] {
        static bool started = false;
        if (!started) {
            keybinder_init();
            // Cooked matching would turn Shift+b into B, so the press would never match the
            // grab; the raw key and modifiers are what was grabbed.
            keybinder_set_use_cooked_accelerators(FALSE);
        }
        started = true;
        return keybinder_bind(keys.c_str(), on_hotkey, nullptr) != FALSE;
    });
    if (!grabbed) return fail_with(error, keys + " is taken by another program");
    return 0;
}

constexpr guint kFocusSettleMs = 150;

// The focus check each palette has waiting, by label. A check belongs to one shown spell of its
// window: hidden, or active again, the window cancels it, so that a loss from before a hide never
// counts against the window shown again before the window manager has given it the focus.
std::map<std::string, guint>& pending_focus_checks() {
    static std::map<std::string, guint> pending;
    return pending;
}

void cancel_focus_check(const std::string& label) {
    auto& pending = pending_focus_checks();
    auto found = pending.find(label);
    if (found == pending.end()) return;
    g_source_remove(found->second);
    pending.erase(found);
}

gboolean check_focus_lost(gpointer p) {
    auto* name = static_cast<std::string*>(p);
    pending_focus_checks().erase(*name);
    Window* still = find_window(name->c_str());
    if (still && gtk_widget_get_visible(still->window) && !has_focus(still) &&
        palettes_host.focus_lost)
        palettes_host.focus_lost(name->c_str());
    return G_SOURCE_REMOVE;
}

// GTK reports the loss at once, a key grab included; it counts once the window manager agrees.
// A loss reported after the window was hidden (X tells of it a little later) belongs to no shown
// spell and is not checked.
void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    cancel_focus_check(w->label);
    if (gtk_window_is_active(GTK_WINDOW(object)) || !gtk_widget_get_visible(w->window)) return;
    guint check = g_timeout_add_full(G_PRIORITY_DEFAULT, kFocusSettleMs, check_focus_lost,
                                     new std::string(w->label),
                                     [](gpointer p) { delete static_cast<std::string*>(p); });
    pending_focus_checks()[w->label] = check;
}

// Shown or hidden, the window starts a new spell: a check of the last one is dropped.
void on_palette_shown_or_hidden(GtkWidget*, gpointer data) {
    cancel_focus_check(static_cast<Window*>(data)->label);
}

int make_palette(const char* label, QuovShellError* error) {
    return on_window(label, error, [](Window* w) {
        GtkWindow* window = GTK_WINDOW(w->window);
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_stick(window);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_role(window, w->label.c_str());
        g_signal_connect(w->window, "notify::is-active", G_CALLBACK(on_active_changed), w);
        g_signal_connect(w->window, "show", G_CALLBACK(on_palette_shown_or_hidden), w);
        g_signal_connect(w->window, "hide", G_CALLBACK(on_palette_shown_or_hidden), w);
        stage_first_frame(w);
        return 0;
    });
}

int is_active(const char* label, QuovShellError* error) {
    return on_window(label, error, [](Window* w) { return has_focus(w) ? 1 : 0; });
}

int focused_window(QuovTextFn take, void* context) {
    std::string label = on_main([] {
        for (Window* w : all_windows())
            if (gtk_widget_get_visible(w->window) && has_focus(w)) return w->label;
        return std::string();
    });
    if (label.empty()) return 0;
    take(context, label.c_str());
    return 1;
}

int present(const char* label, uint32_t time, QuovShellError* error) {
    return on_window(label, error, [time](Window* w) {
        guint32 when = time ? time : server_time_for(w);
        gtk_window_present_with_time(GTK_WINDOW(w->window), when);
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        request_activation(xid_of(w), when);
        return 0;
    });
}

int pointer_monitor(QuovMonitor* out) {
    return on_main([out] {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return 0;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        if (!monitor) return 0;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        *out = QuovMonitor{area.x,
                           area.y,
                           area.width,
                           area.height,
                           double(gdk_monitor_get_scale_factor(monitor)),
                           gdk_monitor_is_primary(monitor) ? 1 : 0};
        return 1;
    });
}

int move_to(const char* label, int x, int y, QuovShellError* error) {
    return on_window(label, error, [x, y](Window* w) {
        int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
        return 0;
    });
}

uint64_t active_foreign_window() {
    return on_main([]() -> uint64_t {
        ::Window found = net_active_window();
        for (Window* w : all_windows())
            if (xid_of(w) == found) return 0;
        return found;
    });
}

int activate_foreign_window(uint64_t window, uint32_t time, QuovShellError* error) {
    int done = on_main([window, time]() -> int {
        GdkDisplay* display = gdk_display_get_default();
        Display* d = x_display();
        ::Window target = ::Window(window);
        XWindowAttributes attributes;
        gdk_x11_display_error_trap_push(display);
        Status exists = XGetWindowAttributes(d, target, &attributes);
        if (gdk_x11_display_error_trap_pop(display) != 0 || !exists) return -1;

        request_activation(target, time ? time : CurrentTime);
        return 0;
    });
    if (done < 0) return fail_with(error, "the window is gone");
    return 0;
}

int read_selection(uint32_t time, int limit_ms, size_t max_bytes, QuovSelectionFn take,
                   void* context) {
    auto got = x11::read_primary(time, std::chrono::milliseconds(limit_ms), max_bytes);
    if (!got) return 0;
    take(context, got->bytes.data(), got->bytes.size(), got->latin1 ? 1 : 0);
    return 1;
}

const QuovPalettesTable palettes_table = {
    QUOV_PALETTES_VERSION,   attach,         register_hotkey, make_palette, is_active,
    focused_window,          present,        pointer_monitor, move_to,      active_foreign_window,
    activate_foreign_window, read_selection,
};

}  // namespace
}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovPalettesTable*
quov_shell_palettes_entry(int version) {
    return version == QUOV_PALETTES_VERSION ? &quov::gtk::palettes_table : nullptr;
}
