// A palette's first showing without the wait for its first frame. A web view that was never on
// screen builds its drawing surfaces and draws its first frame when its window is first shown,
// most of a second even on a quiet machine. So, once a palette's page has loaded, its view is lent
// for a short while to a stage nobody sees: a pop-up outside the screen, which X keeps from the
// window manager (override-redirect), so no taskbar or pager lists it and it takes no focus. There
// the view draws its first frame; then it goes back to its hidden palette window, ready. Showing
// the palette while its view is lent brings the view back at once.
#include "platform/gtk/module.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace quov::gtk {
namespace {

// Long enough for the first frame on a loaded machine; the view comes back earlier when needed.
constexpr guint kStageMs = 3000;

struct Stage {
    GtkWidget* popup = nullptr;
    guint timer = 0;
};

// The views lent out, by their palette's label; main thread only.
std::map<std::string, Stage>& stages() {
    static std::map<std::string, Stage> lent;
    return lent;
}

// The palettes whose view had its turn on the stage (or was shown first): one turn each.
std::set<std::string>& staged() {
    static std::set<std::string> done;
    return done;
}

// Moves the view between containers that are both realized, so it stays realized and keeps its
// drawing surfaces (a plain remove and add would drop them).
void move_view(WebKitWebView* view, GtkWidget* to) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_reparent(GTK_WIDGET(view), to);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The window's stage, ended: no longer listed, its timer stopped.
std::optional<Stage> end_stage(const std::string& label) {
    auto found = stages().find(label);
    if (found == stages().end()) return std::nullopt;
    Stage stage = found->second;
    stages().erase(found);
    if (stage.timer) g_source_remove(stage.timer);
    return stage;
}

void give_back(Window* w) {
    auto stage = end_stage(w->label);
    if (!stage) return;
    move_view(w->view, w->box);
    // Packed as the window built it: the page fills the window.
    gtk_box_set_child_packing(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0, GTK_PACK_END);
    gtk_widget_destroy(stage->popup);
}

gboolean on_stage_over(gpointer data) {
    auto* label = static_cast<std::string*>(data);
    auto found = stages().find(*label);
    if (found != stages().end()) found->second.timer = 0;
    if (Window* w = find_window(label->c_str())) give_back(w);
    return G_SOURCE_REMOVE;
}

void lend(Window* w) {
    if (!staged().insert(w->label).second || gtk_widget_get_visible(w->window)) return;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    gtk_widget_realize(w->window);

    Stage stage;
    stage.popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(stage.popup), width, height);
    // Above and left of the screen, whose origin is always the top-left corner.
    gtk_window_move(GTK_WINDOW(stage.popup), -2 * width - 100, -2 * height - 100);
    gtk_widget_realize(stage.popup);
    move_view(w->view, stage.popup);
    gtk_widget_show(stage.popup);
    stage.timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kStageMs, on_stage_over, new std::string(w->label),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    stages()[w->label] = stage;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) lend(static_cast<Window*>(data));
}

// Shown, the window needs its view; it has no more use for the stage either.
void on_shown(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    staged().insert(w->label);
    give_back(w);
}

}  // namespace

void stage_first_frame(Window* w) {
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->window, "show", G_CALLBACK(on_shown), w);
}

void drop_stage(Window* w) {
    staged().erase(w->label);
    if (auto stage = end_stage(w->label)) gtk_widget_destroy(stage->popup);
}

}  // namespace quov::gtk
