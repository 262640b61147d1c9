// The palettes entry of the module: the global hot-key through keybinder, the palette windows'
// style, focus and placement, the desktop's active window, and the selection read.
#include "platform/shell_palettes.h"

#include "platform/gtk/module.h"
#include "platform/gtk/x11_selection.h"

#include <gdk/gdkx.h>
#include <keybinder.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
        if (!started) keybinder_init();
        started = true;
        return keybinder_bind(keys.c_str(), on_hotkey, nullptr) != FALSE;
    });
    if (!grabbed) return fail_with(error, keys + " is taken by another program");
    return 0;
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (gtk_window_is_active(GTK_WINDOW(object))) return;
    if (palettes_host.focus_lost) palettes_host.focus_lost(w->label.c_str());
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
        return 0;
    });
}

int is_active(const char* label, QuovShellError* error) {
    return on_window(label, error,
                     [](Window* w) { return gtk_window_is_active(GTK_WINDOW(w->window)) ? 1 : 0; });
}

int focused_window(QuovTextFn take, void* context) {
    std::string label = on_main([] {
        for (Window* w : all_windows())
            if (gtk_window_is_active(GTK_WINDOW(w->window))) return w->label;
        return std::string();
    });
    if (label.empty()) return 0;
    take(context, label.c_str());
    return 1;
}

int present(const char* label, uint32_t time, QuovShellError* error) {
    return on_window(label, error, [time](Window* w) {
        gtk_window_present_with_time(GTK_WINDOW(w->window), time ? time : server_time_for(w));
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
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
        Display* d = x_display();
        Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type,
                               &format, &items, &after, &data) != Success)
            return 0;
        ::Window found = 0;
        if (data && format == 32 && items == 1) found = *reinterpret_cast<::Window*>(data);
        if (data) XFree(data);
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

        ::Window root = DefaultRootWindow(d);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = target;
        message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // from a pager-like tool: the user asked for it
        message.xclient.data.l[1] = long(time ? time : CurrentTime);
        gdk_x11_display_error_trap_push(display);
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        XFlush(d);
        gdk_x11_display_error_trap_pop_ignored(display);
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
    QUOV_PALETTES_VERSION,
    attach,
    register_hotkey,
    make_palette,
    is_active,
    focused_window,
    present,
    pointer_monitor,
    move_to,
    active_foreign_window,
    activate_foreign_window,
    read_selection,
};

}  // namespace
}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovPalettesTable*
quov_shell_palettes_entry(int version) {
    return version == QUOV_PALETTES_VERSION ? &quov::gtk::palettes_table : nullptr;
}
