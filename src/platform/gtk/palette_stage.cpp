// A palette's first showing without the wait for its first frame. A web view that was never on
// screen builds its drawing surfaces and draws its first frame when its window is first shown,
// most of a second even on a quiet machine. So, once a palette's page has loaded, its view is lent
// to a stage nobody sees: a pop-up outside the screen, which X keeps from the window manager
// (override-redirect), so no taskbar or pager lists it and it takes no focus. There the view draws
// its first frame; then it goes back to its hidden palette window, ready. Showing the palette while
// its view is lent brings the view back at once.
//
// The view's first draw on the stage is not its first frame: the page's process has not sent one
// yet, and the view draws nothing at all. So each draw on the stage first puts a mark of its own
// at one pixel of the area drawn; a draw that leaves the mark untouched had no frame.
#include "platform/gtk/module.h"

#include <utility>

namespace quov::gtk {
namespace {

// The longest a view stays lent when no frame comes (a page process that is slow or gone).
constexpr guint kStageMs = 3000;

// A colour no page of ours paints in its corner; a page that did would only wait for the ceiling.
constexpr guint8 kMark[3] = {3, 254, 7};

// Moves the view between containers that are both realized, so it stays realized and keeps its
// drawing surfaces (a plain remove and add would drop them).
void move_view(WebKitWebView* view, GtkWidget* to) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_reparent(GTK_WIDGET(view), to);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean on_draw_begins(GtkWidget*, cairo_t* cr, gpointer data);
gboolean on_drawn(GtkWidget*, cairo_t* cr, gpointer data);

// The stage ended: its sources stopped, its draw handlers gone; the pop-up is the caller's.
GtkWidget* end_stage(Window* w) {
    Stage& stage = w->stage;
    if (stage.ceiling) g_source_remove(stage.ceiling);
    if (stage.back) g_source_remove(stage.back);
    stage.ceiling = stage.back = 0;
    g_signal_handlers_disconnect_by_func(w->view, reinterpret_cast<gpointer>(on_draw_begins), w);
    g_signal_handlers_disconnect_by_func(w->view, reinterpret_cast<gpointer>(on_drawn), w);
    return std::exchange(stage.popup, nullptr);
}

void give_back(Window* w) {
    GtkWidget* popup = end_stage(w);
    if (!popup) return;
    move_view(w->view, w->box);
    // Packed as the window built it: the page fills the window.
    gtk_box_set_child_packing(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0, GTK_PACK_END);
    gtk_widget_destroy(popup);
}

gboolean on_ceiling(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->stage.ceiling = 0;
    give_back(w);
    return G_SOURCE_REMOVE;
}

// Once the frame is on the stage, after the round of drawing it came in: moving the view inside
// its own draw would pull the widget out from under GTK.
gboolean on_frame_drawn(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->stage.back = 0;
    give_back(w);
    return G_SOURCE_REMOVE;
}

gboolean on_draw_begins(GtkWidget*, cairo_t* cr, gpointer data) {
    Stage& stage = static_cast<Window*>(data)->stage;
    stage.mark_x = -1;
    GdkRectangle area;
    if (stage.drawn || !gdk_cairo_get_clip_rectangle(cr, &area)) return FALSE;
    cairo_save(cr);
    cairo_set_source_rgb(cr, kMark[0] / 255.0, kMark[1] / 255.0, kMark[2] / 255.0);
    cairo_rectangle(cr, area.x, area.y, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);
    double x = area.x, y = area.y;
    cairo_user_to_device(cr, &x, &y);
    stage.mark_x = int(x);
    stage.mark_y = int(y);
    return FALSE;
}

// Whether the view's own drawing covered the mark, read back from the surface drawn on.
bool mark_covered(cairo_t* cr, const Stage& stage) {
    cairo_surface_t* target = cairo_get_group_target(cr);
    cairo_surface_flush(target);
    const cairo_rectangle_int_t pixel{stage.mark_x, stage.mark_y, 1, 1};
    cairo_surface_t* image = cairo_surface_map_to_image(target, &pixel);
    bool covered = false;
    const cairo_format_t format = cairo_image_surface_get_format(image);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
        (format == CAIRO_FORMAT_RGB24 || format == CAIRO_FORMAT_ARGB32)) {
        // One pixel in native order, 0xAARRGGBB; the mark is opaque, so its colour is unscaled.
        guint32 value = *reinterpret_cast<const guint32*>(cairo_image_surface_get_data(image));
        covered = ((value >> 16) & 0xff) != kMark[0] || ((value >> 8) & 0xff) != kMark[1] ||
                  (value & 0xff) != kMark[2];
    }
    cairo_surface_unmap_image(target, image);
    return covered;
}

gboolean on_drawn(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Stage& stage = w->stage;
    if (stage.drawn || stage.mark_x < 0 || !mark_covered(cr, stage)) return FALSE;
    stage.drawn = true;
    stage.back = g_idle_add(on_frame_drawn, w);
    return FALSE;
}

void lend(Window* w) {
    Stage& stage = w->stage;
    if (stage.done || gtk_widget_get_visible(w->window)) return;
    stage.done = true;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    gtk_widget_realize(w->window);

    stage.popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(stage.popup), width, height);
    // Above and left of the screen, whose origin is always the top-left corner.
    gtk_window_move(GTK_WINDOW(stage.popup), -2 * width - 100, -2 * height - 100);
    gtk_widget_realize(stage.popup);
    move_view(w->view, stage.popup);
    g_signal_connect(w->view, "draw", G_CALLBACK(on_draw_begins), w);
    g_signal_connect_after(w->view, "draw", G_CALLBACK(on_drawn), w);
    gtk_widget_show(stage.popup);
    stage.ceiling = g_timeout_add(kStageMs, on_ceiling, w);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) lend(static_cast<Window*>(data));
}

// Shown, the window needs its view; it has no more use for the stage either.
void on_shown(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->stage.done = true;
    give_back(w);
}

}  // namespace

void stage_first_frame(Window* w) {
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->window, "show", G_CALLBACK(on_shown), w);
}

void drop_stage(Window* w) {
    if (GtkWidget* popup = end_stage(w)) gtk_widget_destroy(popup);
    w->stage = Stage{};
}

}  // namespace quov::gtk
