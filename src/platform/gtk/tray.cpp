// The status-bar item. Where a StatusNotifierWatcher is on the session bus: our own
// StatusNotifierItem over GDBus (not marked as a menu, so a host sends Activate on a left click)
// with its menu exported by libdbusmenu-glib. Elsewhere: a GtkStatusIcon in an XEmbed tray, whose
// released left click, menu request and geometry GTK reports. With neither host the item exists
// unseen and a warning says so.
//
// The bolt is a template meant to be drawn in the panel's own colour. Where nothing tells that
// colour (an XEmbed tray without _NET_SYSTEM_TRAY_COLORS, a host that shows the pixmap as it is)
// it is drawn dark inside a light edge, which stands out on a dark panel and a light one alike.
#include "platform/gtk/module.h"

#include <gdk/gdkx.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// GtkStatusIcon is the only XEmbed tray icon GTK 3 has; it is deprecated in favour of the
// StatusNotifierItem path above, which is tried first.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quov::gtk {
namespace {

constexpr const char* kTrayTarget = "quov_desktop::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr guint kEmbedPatienceMs = 3000;

constexpr const char* kItemInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct Tray {
    std::string id;
    std::string tooltip;
    GdkPixbuf* icon = nullptr;
    GdkPixbuf* edged_icon = nullptr;  // the bolt with its light edge, at the source size
    // A symbolic icon by name, which hosts draw in the panel's own colour; the pixmap is the
    // fallback for hosts that look no name up.
    std::string icon_name;
    std::string icon_theme_path;
    std::string menu_json;
    // StatusNotifierItem
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    guint owner_id = 0;
    guint object_id = 0;
    guint watch_id = 0;
    DbusmenuServer* menu_server = nullptr;
    // XEmbed
    GtkStatusIcon* status_icon = nullptr;
    bool named_icon_found = false;  // in the icon theme
    bool drawn_by_name = false;     // the tray tells its colours and the theme has our icon
    GtkWidget* popup = nullptr;  // the GtkMenu for XEmbed and for ContextMenu
};

std::map<std::string, std::unique_ptr<Tray>>& trays() {
    static std::map<std::string, std::unique_ptr<Tray>> all;
    return all;
}

void report_click(const Tray& tray, int kind, int x, int y, const GdkRectangle* area) {
    if (!menus_host().tray_clicked) return;
    QuovTrayClick click{kind, x, y, 0, 0, 0, 0};
    if (area) click = {kind, x, y, area->x, area->y, area->width, area->height};
    menus_host().tray_clicked(tray.id.c_str(), &click);
}

// dbusmenu reads "_" as the start of an access key; ours are plain text.
std::string dbusmenu_label(const std::string& label) {
    std::string out;
    for (char c : label) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// A host may click an item of the layout it read just before a rebuild, so an entry keeps its
// number across rebuilds: the number follows the entry's id, or its place for entries without one.
// The numbers start far above the few that dbusmenu hands out itself (one per rebuilt root).
// Main thread only. An id given twice in one menu falls back to its place for the second entry.
std::map<std::string, int> item_numbers;
std::set<int> numbers_in_this_menu;

int stable_item_number(const std::string& entry_id, const std::string& place) {
    constexpr int kFirstNumber = 1 << 20;
    auto number_of = [](const std::string& key) {
        return item_numbers.try_emplace(key, kFirstNumber + int(item_numbers.size())).first->second;
    };
    int number = number_of(entry_id.empty() ? "@" + place : entry_id);
    if (!numbers_in_this_menu.insert(number).second) {
        number = number_of("@" + place);
        numbers_in_this_menu.insert(number);
    }
    return number;
}

DbusmenuMenuitem* dbusmenu_items(const nlohmann::json& items, DbusmenuMenuitem* parent,
                                 const std::string& place = "") {
    int index = 0;
    for (const auto& entry : items) {
        if (!entry.is_object()) continue;
        const std::string here = place + "/" + std::to_string(index++);
        const std::string entry_id = entry.value("id", "");
        DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(stable_item_number(entry_id, here));
        std::string kind = entry.value("kind", "item");
        if (kind == "separator") {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           dbusmenu_label(entry.value("label", "")).c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                                entry.value("enabled", true));
        }
        if (kind == "check") {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                           DBUSMENU_MENUITEM_TOGGLE_CHECK);
            dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                               entry.value("checked", false)
                                                   ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        if (kind == "submenu") {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                           DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
            dbusmenu_items(entry.value("children", nlohmann::json::array()), item, here);
        }
        const std::string& id = entry_id;
        if (!id.empty()) {
            g_signal_connect_data(
                item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                    if (menus_host().item_chosen)
                        menus_host().item_chosen(static_cast<std::string*>(data)->c_str());
                }),
                new std::string(id),
                [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                GConnectFlags(0));
        }
        dbusmenu_menuitem_child_append(parent, item);
        g_object_unref(item);
    }
    return parent;
}

bool set_dbusmenu(Tray& tray, const nlohmann::json& items) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    numbers_in_this_menu.clear();
    dbusmenu_items(items, root);
    dbusmenu_server_set_root(tray.menu_server, root);
    g_object_unref(root);
    return true;
}

// The bolt scaled into a size x size square and drawn black inside a white edge about a twelfth of
// the size wide: the black shows on a light panel, the white on a dark one.
GdkPixbuf* edged_icon(GdkPixbuf* icon, int size) {
    constexpr int kDark = 0x00, kLight = 0xff;
    size = std::max(size, 8);
    const int edge = std::max(1, (size + 6) / 12);
    const int inner = size - 2 * edge;
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    GdkPixbuf* glyph = gdk_pixbuf_scale_simple(with_alpha, inner, inner, GDK_INTERP_BILINEAR);
    g_object_unref(with_alpha);
    std::vector<int> body(std::size_t(size) * size, 0);
    const guchar* from = gdk_pixbuf_read_pixels(glyph);
    const int from_stride = gdk_pixbuf_get_rowstride(glyph);
    for (int y = 0; y < inner; ++y)
        for (int x = 0; x < inner; ++x)
            body[std::size_t(y + edge) * size + x + edge] = from[y * from_stride + x * 4 + 3];
    g_object_unref(glyph);

    GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    guchar* to = gdk_pixbuf_get_pixels(out);
    const int to_stride = gdk_pixbuf_get_rowstride(out);
    const int reach = edge * edge + edge;  // a round pen of the edge's radius
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int ring = 0;
            for (int dy = -edge; dy <= edge; ++dy)
                for (int dx = -edge; dx <= edge; ++dx) {
                    const int ny = y + dy, nx = x + dx;
                    if (dx * dx + dy * dy <= reach && ny >= 0 && ny < size && nx >= 0 && nx < size)
                        ring = std::max(ring, body[std::size_t(ny) * size + nx]);
                }
            const int dark = body[std::size_t(y) * size + x];
            const int light = ring * (255 - dark) / 255;  // the edge where the bolt lets it show
            const int alpha = dark + light;
            const int value = alpha ? (kDark * dark + kLight * light) / alpha : 0;
            guchar* p = to + y * to_stride + x * 4;
            p[0] = p[1] = p[2] = guchar(value);
            p[3] = guchar(alpha);
        }
    return out;
}

// ARGB32 in network byte order, as the item's IconPixmap carries it.
GVariant* icon_pixmaps(GdkPixbuf* icon) {
    int width = gdk_pixbuf_get_width(icon);
    int height = gdk_pixbuf_get_height(icon);
    int stride = gdk_pixbuf_get_rowstride(icon);
    int channels = gdk_pixbuf_get_n_channels(icon);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    std::string argb;
    argb.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            argb += char(channels == 4 ? p[3] : 255);
            argb += char(p[0]);
            argb += char(p[1]);
            argb += char(p[2]);
        }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
    return g_variant_builder_end(&builder);
}

void popup_menu_at_pointer(Tray& tray) {
    std::string error;
    if (tray.popup) gtk_widget_destroy(tray.popup);
    tray.popup = menu_from_json(tray.menu_json.c_str(), false, &error);
    if (tray.popup) gtk_menu_popup_at_pointer(GTK_MENU(tray.popup), nullptr);
}

void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    std::string name = method;
    if (name == "Activate" || name == "SecondaryActivate") {
        gint x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        report_click(*tray, name == "Activate" ? QUOV_CLICK_LEFT_UP : QUOV_CLICK_OTHER, x, y,
                     nullptr);
    } else if (name == "ContextMenu") {
        popup_menu_at_pointer(*tray);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* property, GError**, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->id.c_str());
    if (name == "Title") return g_variant_new_string(tray->tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Hosts that theme the item draw IconName; the pixmap is for those that show it as it is.
    if (name == "IconPixmap") return icon_pixmaps(tray->edged_icon);
    if (name == "IconName") return g_variant_new_string(tray->icon_name.c_str());
    if (name == "IconThemePath") return g_variant_new_string(tray->icon_theme_path.c_str());
    if (name == "ToolTip") {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, tray->tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");
}

void register_with_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", tray->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            GVariant* answer =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) g_variant_unref(answer);
            if (error) {
                log(QUOV_LOG_WARN, kTrayTarget,
                    std::string("the status-bar host refused the QUOV icon: ") + error->message);
                g_error_free(error);
            }
        },
        nullptr);
}

bool watcher_present(GDBusConnection* bus) {
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!answer) return false;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned;
}

bool start_notifier_item(Tray& tray, std::string* error) {
    static const GDBusInterfaceVTable vtable = {on_item_method, on_item_property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
    GError* failure = nullptr;
    tray.object_id = g_dbus_connection_register_object(tray.bus, kItemPath, node->interfaces[0],
                                                       &vtable, &tray, nullptr, &failure);
    g_dbus_node_info_unref(node);
    if (!tray.object_id) {
        *error = failure ? failure->message : "the item cannot be put on the bus";
        if (failure) g_error_free(failure);
        return false;
    }
    tray.menu_server = dbusmenu_server_new(kMenuPath);
    tray.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    tray.owner_id =
        g_bus_own_name_on_connection(tray.bus, tray.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    // Registered now and again whenever a watcher (re)appears, as after a panel restart.
    tray.watch_id =
        g_bus_watch_name_on_connection(tray.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       register_with_watcher, nullptr, &tray, nullptr);
    return true;
}

// GTK gives the click and the icon in its scaled coordinates; the program is told pixels, as a
// StatusNotifierItem host tells them, so the panel lands under the icon at any scale.
int scale_at(int x, int y) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

gboolean on_icon_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    if (event->button != 1) return FALSE;
    GdkRectangle area{};
    bool known = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
    int kind = event->type == GDK_BUTTON_RELEASE ? QUOV_CLICK_LEFT_UP : QUOV_CLICK_LEFT_DOWN;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    const int scale = scale_at(int(event->x_root), int(event->y_root));
    GdkRectangle pixels{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    report_click(*tray, kind, int(event->x_root * scale), int(event->y_root * scale),
                 known ? &pixels : nullptr);
    return TRUE;
}

void on_icon_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    std::string error;
    if (tray->popup) gtk_widget_destroy(tray->popup);
    tray->popup = menu_from_json(tray->menu_json.c_str(), false, &error);
    if (tray->popup)
        gtk_menu_popup(GTK_MENU(tray->popup), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                       button, time);
}

// Whether the tray that holds the icon tells the colour to draw it in. GTK draws a symbolic icon
// in that colour, and in black where the tray tells none, whatever the tray's own background.
bool tray_tells_colours(GtkStatusIcon* icon) {
    GdkScreen* screen = gtk_status_icon_get_screen(icon);
    GdkDisplay* display = gdk_screen_get_display(screen);
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* d = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    const ::Window manager = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
    if (manager == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status =
        XGetWindowProperty(d, manager, XInternAtom(d, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12,
                           False, XA_CARDINAL, &type, &format, &items, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    const bool told = status == Success && type == XA_CARDINAL && format == 32 && items == 12;
    if (data) XFree(data);
    return told;
}

bool theme_has_icon(const Tray& tray) {
    if (tray.icon_name.empty()) return false;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gtk_icon_theme_append_search_path(theme, tray.icon_theme_path.c_str());
    return gtk_icon_theme_has_icon(theme, tray.icon_name.c_str());
}

// Drawn anew at each size the tray gives, so the edge keeps its width instead of being scaled.
void show_edged_icon(Tray& tray, int size) {
    GdkPixbuf* image = edged_icon(tray.icon, size);
    gtk_status_icon_set_from_pixbuf(tray.status_icon, image);
    g_object_unref(image);
}

void on_icon_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    if (!gtk_status_icon_is_embedded(icon)) return;
    tray->drawn_by_name = tray->named_icon_found && tray_tells_colours(icon);
    if (tray->drawn_by_name)
        gtk_status_icon_set_from_icon_name(icon, tray->icon_name.c_str());
    else
        show_edged_icon(*tray, std::max(gtk_status_icon_get_size(icon), 16));
}

gboolean on_icon_size(GtkStatusIcon*, gint size, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    if (tray->drawn_by_name) return FALSE;  // GTK sizes a named icon itself
    show_edged_icon(*tray, size);
    return TRUE;
}

void start_status_icon(Tray& tray) {
    tray.named_icon_found = theme_has_icon(tray);
    // Drawn as before until the tray is known.
    tray.drawn_by_name = tray.named_icon_found;
    tray.status_icon = tray.named_icon_found
                           ? gtk_status_icon_new_from_icon_name(tray.icon_name.c_str())
                           : gtk_status_icon_new_from_pixbuf(tray.edged_icon);
    g_signal_connect(tray.status_icon, "notify::embedded", G_CALLBACK(on_icon_embedded), &tray);
    g_signal_connect(tray.status_icon, "size-changed", G_CALLBACK(on_icon_size), &tray);
    gtk_status_icon_set_tooltip_text(tray.status_icon, tray.tooltip.c_str());
    gtk_status_icon_set_title(tray.status_icon, tray.tooltip.c_str());
    gtk_status_icon_set_name(tray.status_icon, tray.id.c_str());
    g_signal_connect(tray.status_icon, "button-press-event", G_CALLBACK(on_icon_button), &tray);
    g_signal_connect(tray.status_icon, "button-release-event", G_CALLBACK(on_icon_button), &tray);
    g_signal_connect(tray.status_icon, "popup-menu", G_CALLBACK(on_icon_popup), &tray);
    g_timeout_add(
        kEmbedPatienceMs,
        [](gpointer data) -> gboolean {
            auto* icon = static_cast<GtkStatusIcon*>(data);
            if (!gtk_status_icon_is_embedded(icon))
                log(QUOV_LOG_WARN, kTrayTarget,
                    "no status-bar host on this desktop: the QUOV icon is not shown");
            return G_SOURCE_REMOVE;
        },
        tray.status_icon);
}

GdkPixbuf* decode_icon(const QuovTraySpec& spec, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* failure = nullptr;
    GdkPixbuf* icon = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, spec.icon_png, spec.icon_size, &failure) &&
        gdk_pixbuf_loader_close(loader, &failure)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    } else if (loader) {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (!icon)
        *error = std::string("the status-bar icon cannot be decoded: ") +
                 (failure ? failure->message : "no image");
    if (failure) g_error_free(failure);
    if (loader) g_object_unref(loader);
    return icon;
}

}  // namespace

int create_tray(const QuovTraySpec* spec, const char* menu_json, QuovShellError* error) {
    std::string id = spec->id ? spec->id : "";
    if (trays().count(id)) return fail_with(error, "a status-bar item " + id + " already exists");
    nlohmann::json items = nlohmann::json::parse(menu_json ? menu_json : "", nullptr, false);
    if (!items.is_array()) return fail_with(error, "the menu cannot be read");
    std::string failure;
    GdkPixbuf* icon = decode_icon(*spec, &failure);
    if (!icon) return fail_with(error, failure);

    auto tray = std::make_unique<Tray>();
    tray->id = id;
    tray->tooltip = spec->tooltip ? spec->tooltip : "";
    tray->icon = icon;
    tray->edged_icon = edged_icon(icon, gdk_pixbuf_get_width(icon));
    tray->icon_name = spec->icon_name ? spec->icon_name : "";
    tray->icon_theme_path = spec->icon_theme_path ? spec->icon_theme_path : "";
    tray->menu_json = menu_json;
    tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (tray->bus && watcher_present(tray->bus)) {
        if (!start_notifier_item(*tray, &failure)) return fail_with(error, failure);
        set_dbusmenu(*tray, items);
    } else {
        start_status_icon(*tray);
    }
    trays().emplace(id, std::move(tray));
    return 0;
}

int tray_exists(const char* id) {
    return trays().count(id) ? 1 : 0;
}

int set_tray_menu(const char* id, const char* menu_json, QuovShellError* error) {
    auto it = trays().find(id);
    if (it == trays().end()) return fail_with(error, std::string("no status-bar item ") + id);
    nlohmann::json items = nlohmann::json::parse(menu_json ? menu_json : "", nullptr, false);
    if (!items.is_array()) return fail_with(error, "the menu cannot be read");
    Tray& tray = *it->second;
    tray.menu_json = menu_json;
    if (tray.menu_server) set_dbusmenu(tray, items);
    return 0;
}

void flush_trays() {
    for (const auto& [id, tray] : trays()) {
        if (tray->bus) g_dbus_connection_flush_sync(tray->bus, nullptr, nullptr);
    }
}

}  // namespace quov::gtk
