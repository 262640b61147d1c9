// The PDF viewer window and the main window's file drops.
//
// The viewer is one GtkWindow per opened citation: a scrolled drawing area on which poppler-glib
// renders only the pages in view, each at the window's width; the quote is searched on the cited
// page alone (a passage never spans pages) and its matches are painted over the page.
//
// Drops: the main web view's drag signals are taken before WebKit's handlers for drags that come
// from outside the program and offer text/uri-list; such a drop reaches the program as its URI
// list and never the page, which would otherwise navigate to the file. Drags inside the page stay
// WebKit's.
#include "platform/gtk/module.h"
#include "platform/shell_files.h"

#include <poppler.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace quov::gtk {
namespace {

constexpr int kViewerWidth = 900;
constexpr int kViewerHeight = 1040;
constexpr std::size_t kViewersKept = 6;
constexpr double kPageMargin = 16;
constexpr double kPageGap = 12;
constexpr double kScrollLead =
    120;  // space kept above a highlighted passage when it is scrolled to
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kNotMainThread = "not on the main thread";
constexpr const char* kNotOpened = "the PDF could not be opened";
constexpr const char* kOurDrag = "quov-our-drag";
constexpr const char* kDropping = "quov-dropping";
constexpr const char* kHovering = "quov-hovering";

struct PageBox {
    double width = 0;  // PDF points
    double height = 0;
    double top = 0;  // pixels from the area's top at the current scale
};

struct Viewer {
    GtkWidget* window = nullptr;
    GtkWidget* scrolled = nullptr;
    GtkWidget* area = nullptr;
    PopplerDocument* document = nullptr;
    std::vector<PageBox> pages;
    double scale = 1;
    int laid_out_width = 0;
    int cited = 0;
    std::vector<PopplerRectangle> highlights;  // PDF points, origin at the page's bottom left
    bool scroll_pending = true;
    bool layout_queued = false;
};

// Oldest first; a closed window keeps its place (without its document) until it is the oldest.
std::deque<std::unique_ptr<Viewer>>& viewers() {
    static std::deque<std::unique_ptr<Viewer>> list;
    return list;
}

double total_height(const Viewer& v) {
    if (v.pages.empty()) return 0;
    const PageBox& last = v.pages.back();
    return last.top + last.height * v.scale + kPageMargin;
}

void lay_out(Viewer& v, int width) {
    double widest = 1;
    for (const PageBox& page : v.pages) widest = std::max(widest, page.width);
    v.scale = std::max(0.1, (width - 2 * kPageMargin) / widest);
    double top = kPageMargin;
    for (PageBox& page : v.pages) {
        page.top = top;
        top += page.height * v.scale + kPageGap;
    }
    v.laid_out_width = width;
    gtk_widget_set_size_request(v.area, -1, int(total_height(v)));
}

// The cited place, once the scrolled window knows the laid-out height: the first highlight, else
// the page's top.
void on_adjustment_changed(GtkAdjustment* adjustment, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    if (!v->scroll_pending || v->laid_out_width == 0 || v->cited >= int(v->pages.size())) return;
    if (gtk_adjustment_get_upper(adjustment) + 1 < total_height(*v)) return;
    v->scroll_pending = false;
    const PageBox& page = v->pages[std::size_t(v->cited)];
    double y = page.top - kPageMargin;
    if (!v->highlights.empty())
        y = page.top + (page.height - v->highlights.front().y2) * v->scale - kScrollLead;
    gtk_adjustment_set_value(adjustment, std::max(0.0, y));
}

// A size asked for during an allocation waits for the next resize, which may never come: the new
// height is asked for once the allocation is over.
gboolean lay_out_later(gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    v->layout_queued = false;
    if (v->area) lay_out(*v, gtk_widget_get_allocated_width(v->area));
    return G_SOURCE_REMOVE;
}

void on_area_allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    if (allocation->width == v->laid_out_width || v->layout_queued) return;
    v->layout_queued = true;
    g_idle_add(lay_out_later, v);
}

void paint_highlights(const Viewer& v, cairo_t* cr, const PageBox& page) {
    cairo_set_source_rgba(cr, 1.0, 0.85, 0.0, 0.4);
    for (const PopplerRectangle& r : v.highlights) {
        cairo_rectangle(cr, r.x1, page.height - r.y2, r.x2 - r.x1, r.y2 - r.y1);
    }
    cairo_fill(cr);
}

gboolean on_area_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    if (!v->document) return FALSE;
    double clip_x1, clip_y1, clip_x2, clip_y2;
    cairo_clip_extents(cr, &clip_x1, &clip_y1, &clip_x2, &clip_y2);
    cairo_set_source_rgb(cr, 0.86, 0.87, 0.89);
    cairo_paint(cr);
    auto first = std::lower_bound(
        v->pages.begin(), v->pages.end(), clip_y1,
        [&](const PageBox& page, double y) { return page.top + page.height * v->scale < y; });
    for (auto it = first; it != v->pages.end() && it->top <= clip_y2; ++it) {
        const int index = int(it - v->pages.begin());
        PopplerPage* page = poppler_document_get_page(v->document, index);
        if (!page) continue;
        cairo_save(cr);
        cairo_translate(cr, kPageMargin, it->top);
        cairo_scale(cr, v->scale, v->scale);
        cairo_rectangle(cr, 0, 0, it->width, it->height);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        poppler_page_render(page, cr);
        if (index == v->cited) paint_highlights(*v, cr, *it);
        cairo_restore(cr);
        g_object_unref(page);
    }
    return TRUE;
}

void on_viewer_destroyed(GtkWidget*, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    g_idle_remove_by_data(v);
    if (v->scrolled)
        g_signal_handlers_disconnect_by_data(
            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled)), v);
    if (v->document) g_object_unref(v->document);
    v->document = nullptr;
    v->window = v->scrolled = v->area = nullptr;
    v->pages.clear();
}

std::vector<PopplerRectangle> find_on_page(PopplerDocument* document, int index,
                                           const char* const* phrases, int count) {
    std::vector<PopplerRectangle> found;
    PopplerPage* page = poppler_document_get_page(document, index);
    if (!page) return found;
    for (int i = 0; i < count && found.empty(); ++i) {
        GList* matches = poppler_page_find_text_with_options(
            page, phrases[i], PopplerFindFlags(POPPLER_FIND_MULTILINE));
        for (GList* item = matches; item; item = item->next)
            found.push_back(*static_cast<PopplerRectangle*>(item->data));
        g_list_free_full(matches, reinterpret_cast<GDestroyNotify>(poppler_rectangle_free));
    }
    g_object_unref(page);
    // Matches in reading order, so the first one scrolled to is the top one.
    std::stable_sort(
        found.begin(), found.end(),
        [](const PopplerRectangle& a, const PopplerRectangle& b) { return a.y2 > b.y2; });
    return found;
}

std::string window_title(const char* path) {
    gchar* base = g_path_get_basename(path);
    gchar* shown = g_filename_display_name(base);
    std::string title = shown ? shown : "";
    g_free(shown);
    g_free(base);
    return title == "." || title == "/" ? "" : title;
}

void keep_viewer(std::unique_ptr<Viewer> viewer) {
    viewers().push_back(std::move(viewer));
    while (viewers().size() > kViewersKept) {
        std::unique_ptr<Viewer> oldest = std::move(viewers().front());
        viewers().pop_front();
        if (oldest->window) gtk_widget_destroy(oldest->window);
    }
}

int show_pdf(const char* path, const char* const* phrases, int phrase_count, uint32_t page,
             QuovShellError* error) {
    if (!is_main_thread()) return fail_with(error, kNotMainThread);
    GFile* file = g_file_new_for_path(path);
    PopplerDocument* document = poppler_document_new_from_gfile(file, nullptr, nullptr, nullptr);
    g_object_unref(file);
    if (!document) return fail_with(error, kNotOpened);

    auto v = std::make_unique<Viewer>();
    v->document = document;
    const int count = poppler_document_get_n_pages(document);
    for (int i = 0; i < count; ++i) {
        PageBox box;
        if (PopplerPage* p = poppler_document_get_page(document, i)) {
            poppler_page_get_size(p, &box.width, &box.height);
            g_object_unref(p);
        }
        v->pages.push_back(box);
    }
    // A page past the end leaves the view at the start; nothing is searched there.
    const int cited = page == 0 ? 0 : int(std::min<uint32_t>(page - 1, INT32_MAX));
    v->cited = cited < count ? cited : count;
    if (cited < count) v->highlights = find_on_page(document, cited, phrases, phrase_count);

    v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(v->window), window_title(path).c_str());
    gtk_window_set_default_size(GTK_WINDOW(v->window), kViewerWidth, kViewerHeight);
    gtk_window_set_position(GTK_WINDOW(v->window), GTK_WIN_POS_CENTER);
    v->scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(v->scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    v->area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(v->scrolled), v->area);
    gtk_container_add(GTK_CONTAINER(v->window), v->scrolled);
    Viewer* raw = v.get();
    g_signal_connect(v->area, "draw", G_CALLBACK(on_area_draw), raw);
    g_signal_connect(v->area, "size-allocate", G_CALLBACK(on_area_allocated), raw);
    g_signal_connect(v->window, "destroy", G_CALLBACK(on_viewer_destroyed), raw);
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled)),
                     "changed", G_CALLBACK(on_adjustment_changed), raw);
    gtk_widget_show_all(v->window);
    gtk_window_present(GTK_WINDOW(v->window));
    keep_viewer(std::move(v));
    return 0;
}

// ---- drops ----

QuovDropHost drop_host{};
bool drops_attached = false;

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
    if (!drops_attached || !is_main_view(widget)) return false;
    if (g_object_get_data(G_OBJECT(context), kOurDrag)) return true;
    if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return false;
    g_object_set_data(G_OBJECT(context), kOurDrag, GINT_TO_POINTER(1));
    return true;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
    if (!ours(widget, context)) {
        gboolean handled = FALSE;
        g_signal_chain_from_overridden_handler(widget, context, x, y, time, &handled);
        return handled;
    }
    if (!g_object_get_data(G_OBJECT(widget), kHovering)) {
        g_object_set_data(G_OBJECT(widget), kHovering, GINT_TO_POINTER(1));
        drop_host.hovering(1);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time) {
    if (!ours(widget, context)) {
        g_signal_chain_from_overridden_handler(widget, context, time);
        return;
    }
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
    g_object_set_data(G_OBJECT(context), kDropping, nullptr);
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::string uri_list;
    if (bytes && length > 0) uri_list.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    gtk_drag_finish(context, TRUE, FALSE, time);
    drop_host.dropped(uri_list.c_str());
}

gboolean install_drop_handlers(gpointer) {
    if (drops_attached) return G_SOURCE_REMOVE;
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
    drop_host = *host;
    g_idle_add_full(G_PRIORITY_HIGH, install_drop_handlers, nullptr, nullptr);
}

const QuovFilesTable files_table = {QUOV_FILES_VERSION, attach_drops, show_pdf};

}  // namespace
}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovFilesTable* quov_shell_files_entry(
    int version) {
    return version == QUOV_FILES_VERSION ? &quov::gtk::files_table : nullptr;
}
