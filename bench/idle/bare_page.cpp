// A bare WebKitGTK window showing one small page: what a web-view program costs when it does
// nothing, the reference the idle and palette benchmarks measure the program against.
//
//   bench_bare_page            the page, shown at once (the idle reference)
//   bench_bare_page --hotkey   the window built hidden at start; Alt+Shift+B shows it over the
//                              program in front, Escape or a second press hides it (the palette
//                              reference: a window that is already built and loaded)
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

// Dark like the look-up, so a screen grab tells the page's pixels from an empty window's.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<style>html,body{margin:0;height:100%;background:#0f2148;color:#e8eefc;"
    "font:14px sans-serif}main{padding:24px}</style></head>"
    "<body><main><h1>Bare page</h1><p>One page, no script, no timer.</p>"
    "<input placeholder='Search' autocomplete=off></main></body></html>";

GtkWidget* window = nullptr;

void toggle(const char*, void*) {
    if (gtk_widget_get_visible(window)) {
        gtk_widget_hide(window);
        return;
    }
    gtk_window_present_with_time(GTK_WINDOW(window), keybinder_get_current_event_time());
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("BARE-LOADED\n");
    std::fflush(stdout);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    gtk_widget_hide(window);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool hotkey = argc > 1 && std::strcmp(argv[1], "--hotkey") == 0;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 460);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(window), "bare");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show(view);
    if (hotkey) {
        keybinder_init();
        // As the program grabs it: cooked matching would turn Shift+b into B.
        keybinder_set_use_cooked_accelerators(FALSE);
        if (!keybinder_bind("<Alt><Shift>b", toggle, nullptr)) {
            std::fprintf(stderr, "bench_bare_page: could not grab Alt+Shift+B\n");
            return 1;
        }
    } else {
        gtk_widget_show(window);
    }
    std::printf("BARE-READY\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
