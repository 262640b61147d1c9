// Notifications through org.freedesktop.Notifications, called asynchronously so a hung server
// never holds the main loop. The click on a notification's body is its "default" action; the
// server's ids of ours still on screen are mapped back to the program's.
#include "platform/gtk/module.h"

#include <deque>
#include <string>
#include <utility>

namespace quov::gtk {
namespace {

constexpr const char* kAlertsTarget = "quov_desktop::alerts";
constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kDefaultAction = "default";
constexpr const char* kClickAction = "tap";
// Each one is forgotten when the server closes it. A server that keeps its notifications in a
// history may never close them, so there is a bound all the same: far above the program's own
// list of what its notifications open, which a click must be able to reach, target-less
// notifications in between or not.
constexpr std::size_t kKeptIds = 1000;

GDBusConnection* bus = nullptr;
bool body_markup = false;
// (server id, our id), oldest first.
std::deque<std::pair<guint32, int>> known_ids;

std::string escaped_markup(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

void remember(guint32 server_id, int our_id) {
    known_ids.emplace_back(server_id, our_id);
    while (known_ids.size() > kKeptIds) known_ids.pop_front();
}

void forget(guint32 server_id) {
    for (auto it = known_ids.begin(); it != known_ids.end(); ++it)
        if (it->first == server_id) {
            known_ids.erase(it);
            return;
        }
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer) {
    std::string signal = name;
    if (signal == "NotificationClosed") {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        forget(id);
        return;
    }
    if (signal != "ActionInvoked" || !menus_host().notification_action) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::string ours = std::string(action) == kDefaultAction ? kClickAction : action;
    // The server announces every application's actions: only our own notifications count.
    for (const auto& [server_id, our_id] : known_ids)
        if (server_id == id) return menus_host().notification_action(ours.c_str(), 1, our_id);
}

void read_capabilities() {
    g_dbus_connection_call(
        bus, kServer, kPath, kServer, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* answer =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!answer) return;
            GVariantIter* iter = nullptr;
            const gchar* capability = nullptr;
            g_variant_get(answer, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &capability))
                if (std::string(capability) == "body-markup") body_markup = true;
            g_variant_iter_free(iter);
            g_variant_unref(answer);
        },
        nullptr);
}

struct Shown {
    int id;
    std::string title;
    std::string body;
    QuovDoneFn done;
    void* context;
};

void send(Shown* shown) {
    if (!bus) {
        shown->done(shown->context, 0, "no session bus for notifications");
        delete shown;
        return;
    }
    const gchar* actions[] = {kDefaultAction, "", nullptr};
    std::string body = body_markup ? escaped_markup(shown->body) : shown->body;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        bus, kServer, kPath, kServer, "Notify",
        g_variant_new("(susss^asa{sv}i)", "QUOV", 0u, "", shown->title.c_str(), body.c_str(),
                      actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shown = static_cast<Shown*>(data);
            GError* error = nullptr;
            GVariant* answer =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) {
                guint32 server_id = 0;
                g_variant_get(answer, "(u)", &server_id);
                g_variant_unref(answer);
                remember(server_id, shown->id);
                shown->done(shown->context, 1, nullptr);
            } else {
                shown->done(shown->context, 0, error ? error->message : "no answer");
            }
            if (error) g_error_free(error);
            delete shown;
        },
        shown);
}

}  // namespace

void start_notifications() {
    if (bus) return;
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        log(QUOV_LOG_WARN, kAlertsTarget,
            std::string("notifications are off: no session bus: ") +
                (error ? error->message : "unknown"));
        if (error) g_error_free(error);
        return;
    }
    // Only the server's own signals: any peer on the bus could send one.
    g_dbus_connection_signal_subscribe(bus, kServer, kServer, nullptr, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
    read_capabilities();
}

void notify(int id, const char* title, const char* body, QuovDoneFn done, void* context) {
    auto* shown = new Shown{id, title ? title : "", body ? body : "", done, context};
    // Always queued: the call is made from the main loop's context, whatever thread asks.
    g_idle_add(
        [](gpointer data) -> gboolean {
            start_notifications();
            send(static_cast<Shown*>(data));
            return G_SOURCE_REMOVE;
        },
        shown);
}

}  // namespace quov::gtk
