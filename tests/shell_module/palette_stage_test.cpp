// A palette's first frame drawn on the stage, on an Xvfb of the test's own: a hidden window with a
// web view loading a page, built as the shell module builds its windows, and the stage's code
// itself (palette_stage.cpp, built into this test).
#include "platform/gtk/module.h"

#include <gtest/gtest.h>

#include "support/x_server.h"

#include <functional>
#include <utility>
#include <string>

namespace quov::gtk {
namespace {

constexpr const char* kPage =
    "data:text/html,<html><body style='margin:0;background:%23204080'>palette</body></html>";

// A hidden palette window as windows.cpp builds one: its view fills a box, and destroying the
// window ends the stage. Each test runs the main loop until it has seen what it waits for.
class PaletteStage : public ::testing::Test {
protected:
    void SetUp() override {
        // Once the test's own X server runs.
        static const bool gtk_started = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(gtk_started);
        w_.label = "palette";
        w_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(w_.window), 400, 300);
        w_.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(w_.window), w_.box);
        w_.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_box_pack_end(GTK_BOX(w_.box), GTK_WIDGET(w_.view), TRUE, TRUE, 0);
        gtk_widget_show_all(w_.box);
        g_signal_connect(w_.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             drop_stage(static_cast<Window*>(data));
                         }),
                         &w_);
        stage_first_frame(&w_);
        // After the stage's own handlers: by then the view is lent.
        g_signal_connect_after(w_.view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(w_.view, "notify::parent", G_CALLBACK(on_parent_changed), this);
    }
    void TearDown() override {
        if (w_.window) gtk_widget_destroy(w_.window);
        EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, &w_), nullptr)
            << "a source of the stage outlives its window";
    }

    // Loads the page and runs the main loop until `done` holds or 20 s have passed.
    void load_and_run_until(const std::function<bool()>& done) {
        webkit_web_view_load_uri(w_.view, kPage);
        // Wakes the loop now and then, so that the wait ends even when nothing else happens.
        const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
    }

    bool in_window() const { return gtk_widget_get_parent(GTK_WIDGET(w_.view)) == w_.box; }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<PaletteStage*>(data);
        if (event != WEBKIT_LOAD_FINISHED) return;
        self->lent_at_load = !self->in_window() && self->w_.stage.popup;
        if (self->when_lent) self->when_lent();
    }
    static void on_parent_changed(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<PaletteStage*>(data);
        const bool back = self->in_window() && self->lent_at_load;
        if (back && !self->was_back) ++self->returns;
        self->was_back = back;
    }

    Window w_;
    bool lent_at_load = false;
    int returns = 0;
    bool was_back = false;
    std::function<void()> when_lent;
};

TEST_F(PaletteStage, ViewComesBackOnceItsFirstFrameIsDrawn) {
    load_and_run_until([&] { return returns > 0; });
    ASSERT_TRUE(lent_at_load) << "the view was not lent once its page had loaded";
    ASSERT_EQ(returns, 1);
    // Brought back by its frame, not by the ceiling.
    EXPECT_TRUE(w_.stage.drawn);
    EXPECT_EQ(w_.stage.popup, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(w_.box), w_.window);
    EXPECT_FALSE(gtk_widget_get_visible(w_.window));
    EXPECT_TRUE(gtk_widget_get_realized(GTK_WIDGET(w_.view)));
    EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, &w_), nullptr);
}

TEST_F(PaletteStage, ShowingTheWindowBringsTheViewBackAtOnce) {
    bool back_when_shown = false;
    when_lent = [&] {
        gtk_widget_show(w_.window);
        back_when_shown = in_window();
    };
    load_and_run_until([&] { return lent_at_load; });
    ASSERT_TRUE(lent_at_load);
    EXPECT_TRUE(back_when_shown);
    EXPECT_FALSE(w_.stage.drawn);
    EXPECT_EQ(w_.stage.popup, nullptr);
    EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, &w_), nullptr);
    // Hidden and loaded again, it is not lent a second time.
    gtk_widget_hide(w_.window);
    lent_at_load = false;
    bool loaded = false;
    when_lent = [&] { loaded = true; };
    load_and_run_until([&] { return loaded; });
    EXPECT_TRUE(in_window());
    EXPECT_EQ(w_.stage.popup, nullptr);
}

TEST_F(PaletteStage, DestroyingTheWindowWhileLentLeavesNothingBehind) {
    GtkWidget* popup = nullptr;
    bool view_destroyed = false;
    when_lent = [&] {
        popup = w_.stage.popup;
        g_object_add_weak_pointer(G_OBJECT(popup), reinterpret_cast<gpointer*>(&popup));
        g_signal_connect(w_.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                             *static_cast<bool*>(flag) = true;
                         }),
                         &view_destroyed);
        gtk_widget_destroy(std::exchange(w_.window, nullptr));
    };
    load_and_run_until([&] { return view_destroyed && !popup; });
    ASSERT_TRUE(lent_at_load);
    EXPECT_TRUE(view_destroyed) << "the lent view outlived its window";
    EXPECT_EQ(popup, nullptr) << "the stage outlived its window";
    EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, &w_), nullptr);
}

}  // namespace
}  // namespace quov::gtk

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new quov::testing_support::XServer);
    return RUN_ALL_TESTS();
}
