// The shell module's files entry: the PDF viewer (pdf_viewer.cpp) and the main window's file
// drops.
//
// Drops: the main web view's drag signals are taken before WebKit's handlers for drags that come
// from outside the program and offer text/uri-list; such a drop reaches the program as its URI
// list and never the page, which would otherwise navigate to the file. Drags inside the page stay
// WebKit's.
#include "platform/gtk/module.h"
#include "platform/shell_files.h"

#include <string>

namespace quov::gtk {
namespace {

constexpr const char* kUriList = "text/uri-list";
// Marks kept as object data: this one and kDropping sit on the drag context and so end with that
// drag, while kHovering sits on the web view.
constexpr const char* kOurDrag = "quov-our-drag";
constexpr const char* kDropping = "quov-dropping";
constexpr const char* kHovering = "quov-hovering";

// A copy of the caller's table. The handlers call hovering and dropped without a null test, so the
// host must supply both.
QuovDropHost drop_host{};
bool drops_attached = false;

// Interning the same string gives the same atom, so comparing pointers is enough and no target
// names are read.
bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
    }
    return false;
}

bool is_main_view(GtkWidget* widget) {
    Window* main = find_window("main");
    return main && GTK_WIDGET(main->view) == widget;
}

// Ours: a drag onto the main window from another program that offers files.
bool ours(GtkWidget* widget, GdkDragContext* context) {
    // The overrides apply to every web view in the process, so the view is checked first. Once a
    // drag has passed the remaining tests, the mark on its context answers for later signals
    // without walking the target list again.
    if (!drops_attached || !is_main_view(widget)) return false;
    if (g_object_get_data(G_OBJECT(context), kOurDrag)) return true;
    // GTK returns a source widget only for a drag begun in this process, so a link or image
    // dragged within a page stops here.
    if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return false;
    g_object_set_data(G_OBJECT(context), kOurDrag, GINT_TO_POINTER(1));
    return true;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
    if (!ours(widget, context)) {
        gboolean handled = FALSE;
        // Chaining runs the WebKit handler that the override replaced; its answer has to be
        // returned, or the page's own drags would look unhandled.
        g_signal_chain_from_overridden_handler(widget, context, x, y, time, &handled);
        return handled;
    }
    // Motion arrives over and over while the pointer moves; the mark lets hovering(1) through once
    // per entry.
    if (!g_object_get_data(G_OBJECT(widget), kHovering)) {
        g_object_set_data(G_OBJECT(widget), kHovering, GINT_TO_POINTER(1));
        drop_host.hovering(1);
    }
    // A motion handler that returns TRUE must also give a status, which tells the source that a
    // drop here would be taken, as a copy.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time) {
    if (!ours(widget, context)) {
        g_signal_chain_from_overridden_handler(widget, context, time);
        return;
    }
    // GTK also emits drag-leave just before drag-drop, so on a drop the host hears hovering(0)
    // first and dropped afterwards.
    if (g_object_get_data(G_OBJECT(widget), kHovering)) {
        g_object_set_data(G_OBJECT(widget), kHovering, nullptr);
        drop_host.hovering(0);
    }
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
    if (!ours(widget, context)) {
        gboolean handled = FALSE;
        g_signal_chain_from_overridden_handler(widget, context, x, y, time, &handled);
        return handled;
    }
    // The data comes later, in on_drag_data_received; this mark tells that handler the request was
    // made for a drop.
    g_object_set_data(G_OBJECT(context), kDropping, GINT_TO_POINTER(1));
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint info, guint time) {
    if (!ours(widget, context) || !g_object_get_data(G_OBJECT(context), kDropping)) {
        g_signal_chain_from_overridden_handler(widget, context, x, y, data, info, time);
        return;
    }
    // Cleared so that further data for the same context is not reported as a second drop.
    g_object_set_data(G_OBJECT(context), kDropping, nullptr);
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::string uri_list;
    // A failed transfer has a length of -1, which leaves the list empty; dropped is then still
    // called, with "".
    if (bytes && length > 0) uri_list.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    // The FALSE tells the source not to delete its data. The drag is ended before the host runs,
    // so the source does not wait on the host's work.
    gtk_drag_finish(context, TRUE, FALSE, time);
    drop_host.dropped(uri_list.c_str());
}

gboolean install_drop_handlers(gpointer) {
    if (drops_attached) return G_SOURCE_REMOVE;
    // The overridden signals can be looked up only once the class is initialised, and no web view
    // may exist yet; the reference forces that.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_override_class_handler("drag-motion", WEBKIT_TYPE_WEB_VIEW,
                                    G_CALLBACK(on_drag_motion));
    g_signal_override_class_handler("drag-leave", WEBKIT_TYPE_WEB_VIEW, G_CALLBACK(on_drag_leave));
    g_signal_override_class_handler("drag-drop", WEBKIT_TYPE_WEB_VIEW, G_CALLBACK(on_drag_drop));
    g_signal_override_class_handler("drag-data-received", WEBKIT_TYPE_WEB_VIEW,
                                    G_CALLBACK(on_drag_data_received));
    drops_attached = true;
    return G_SOURCE_REMOVE;
}

void attach_drops(const QuovDropHost* host) {
    // A second call replaces the host at once; the queued install then returns early, because the
    // overrides are already in place.
    drop_host = *host;
    g_idle_add_full(G_PRIORITY_HIGH, install_drop_handlers, nullptr, nullptr);
}

const QuovFilesTable files_table = {QUOV_FILES_VERSION, attach_drops, show_pdf, set_viewer_host};

}  // namespace
}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovFilesTable* quov_shell_files_entry(
    int version) {
    // Only an exact version match gets the table, since another version may lay out its fields
    // differently.
    return version == QUOV_FILES_VERSION ? &quov::gtk::files_table : nullptr;
}
