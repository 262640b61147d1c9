// The app menu: a GtkMenuBar atop the main window and one GtkAccelGroup on every program window,
// built from the program's menu JSON; the desktop's standard items carried out here; the
// two-button question; and the menus entry that also reaches the tray and notifications.
#include "platform/gtk/module.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quov::gtk {
namespace {

// Zeroed until attach copies the caller's table in, so item_chosen is null at first and choose
// must test it.
QuovMenusHost the_menus_host{};

// One per process. accel stays null until set_app_menu creates it, and that pointer also tells
// bind_key and attach_app_menu whether there is an app menu at all.
struct AppMenu {
    GtkAccelGroup* accel = nullptr;
    std::string json;  // kept to build the bar of a main window made later
};
AppMenu app_menu;

// The program window that has the focus, else null.
Window* active_window() {
    for (Window* w : all_windows())
        if (gtk_window_is_active(GTK_WINDOW(w->window))) return w;
    return nullptr;
}

// Reports the item's id to the host. The menu items and the bound keys both end here, so a click
// and its shortcut look the same to the receiver.
void choose(const std::string& id) {
    if (the_menus_host.item_chosen) the_menus_host.item_chosen(id.c_str());
}

// "CmdOrCtrl+Shift+D" in GTK's terms; false when it names no key.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
    // Both outputs are reset first, because the loop only ORs modifiers in and callers pass
    // uninitialized variables.
    key = 0;
    mods = GdkModifierType(0);
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        // A last part of "+" itself would be the key; our accelerators have none.
        std::string part = text.substr(start, plus - start);
        // The last part is the key, the parts before it are modifiers. "CmdOrCtrl+Shift+D" sets
        // the control mask, then the shift mask, then reaches "D" with no plus left and yields the
        // keyval of "d".
        if (plus == std::string::npos) {
            if (part.size() == 1) {
                // Lower-cased because GTK matches accelerators on the lower-case keyval, with
                // Shift carried only in the mask.
                key = gdk_keyval_to_lower(gdk_unicode_to_keyval(gunichar(part[0])));
            } else {
                // Longer names such as "F11" go through GDK's key names; an unknown name gives
                // GDK_KEY_VoidSymbol, which the return below turns into false.
                key = gdk_keyval_from_name(part.c_str());
            }
            return key != 0 && key != GDK_KEY_VoidSymbol;
        }
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control")
            mods = GdkModifierType(mods | GDK_CONTROL_MASK);
        else if (part == "Shift")
            mods = GdkModifierType(mods | GDK_SHIFT_MASK);
        else if (part == "Alt")
            mods = GdkModifierType(mods | GDK_MOD1_MASK);
        else
            return false;
        start = plus + 1;
    }
}

// Sends the command to the web view of the focused window; with no program window in focus it does
// nothing.
void run_editing(const char* command) {
    Window* w = active_window();
    if (w) webkit_web_view_execute_editing_command(w->view, command);
}

// Looks up the focused window when the item is used, not when the menu is built, so one key
// binding serves all windows. The order of the branches matters: about, quit and the editing
// commands cope with a null window, while the branches after the !w test dereference it. An
// unknown name does nothing.
void run_standard(const std::string& which) {
    Window* w = active_window();
    if (which == "about") {
        gtk_show_about_dialog(w ? GTK_WINDOW(w->window) : nullptr, "program-name", "QUOV", nullptr);
    } else if (which == "quit") {
        quit_main_loop(0);
    } else if (which == "undo") {
        run_editing(WEBKIT_EDITING_COMMAND_UNDO);
    } else if (which == "redo") {
        run_editing(WEBKIT_EDITING_COMMAND_REDO);
    } else if (which == "cut") {
        run_editing(WEBKIT_EDITING_COMMAND_CUT);
    } else if (which == "copy") {
        run_editing(WEBKIT_EDITING_COMMAND_COPY);
    } else if (which == "paste") {
        run_editing(WEBKIT_EDITING_COMMAND_PASTE);
    } else if (which == "select-all") {
        run_editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    } else if (!w) {
        return;
    } else if (which == "fullscreen") {
        // The GdkWindow is null until the widget is realized; that counts as not full screen, so
        // the toggle then asks for full screen.
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        bool on = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (on)
            gtk_window_unfullscreen(GTK_WINDOW(w->window));
        else
            gtk_window_fullscreen(GTK_WINDOW(w->window));
    } else if (which == "minimize") {
        gtk_window_iconify(GTK_WINDOW(w->window));
    } else if (which == "zoom") {
        if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
            gtk_window_unmaximize(GTK_WINDOW(w->window));
        else
            gtk_window_maximize(GTK_WINDOW(w->window));
    } else if (which == "close-window") {
        // Asks for closing as the window's own close button would, so a delete-event handler still
        // gets its say.
        gtk_window_close(GTK_WINDOW(w->window));
    }
}

// One row of the table below: the name used in the menu JSON, the label used when the JSON gives
// none, and the key in parse_accelerator's form, empty for no key.
struct StandardItem {
    const char* name;
    const char* label;
    const char* accelerator;
    bool bound;  // false: the key is only shown (WebKit's own editing keys act in text fields)
};

// Each name must also have a branch in run_standard, or its item would show and do nothing.
constexpr StandardItem kStandardItems[] = {
    {"about", "About QUOV", "", false},
    {"quit", "Quit", "Ctrl+q", true},
    {"undo", "Undo", "Ctrl+z", false},
    {"redo", "Redo", "Ctrl+Shift+z", false},
    {"cut", "Cut", "Ctrl+x", false},
    {"copy", "Copy", "Ctrl+c", false},
    {"paste", "Paste", "Ctrl+v", false},
    {"select-all", "Select All", "Ctrl+a", false},
    {"fullscreen", "Toggle Full Screen", "F11", true},
    {"minimize", "Minimize", "", false},
    {"zoom", "Zoom", "", false},
    {"close-window", "Close Window", "Ctrl+w", true},
};

// Exact, case-sensitive match. The result points into the static table, so it stays valid; null
// means an unknown name, which makes build_item fail.
const StandardItem* find_standard(const std::string& name) {
    for (const auto& item : kStandardItems)
        if (name == item.name) return &item;
    return nullptr;
}

// The accelerator's closure acts without the menu item, so keys work in windows without a bar.
void bind_key(const std::string& accelerator, std::function<void()> action) {
    guint key;
    GdkModifierType mods;
    // Needs the group to exist already, which is why set_app_menu creates it before building. A
    // key that cannot be parsed is skipped silently and the item still works by click.
    if (!app_menu.accel || !parse_accelerator(accelerator, key, mods)) return;
    // The action lives on the heap because the closure outlasts this call; the closure's finalize
    // notifier deletes it when the group lets go of it.
    auto* held = new std::function<void()>(std::move(action));
    GClosure* closure = g_cclosure_new(
        G_CALLBACK(
            +[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // TRUE marks the key as handled, so GTK does not pass it on to other accelerators.
                return TRUE;
            }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); });
    gtk_accel_group_connect(app_menu.accel, key, mods, GTK_ACCEL_VISIBLE, closure);
}

// Only draws the key beside the label; nothing is bound here. An empty accelerator fails to parse,
// so such items show no key.
void show_key(GtkWidget* item, const std::string& accelerator) {
    guint key;
    GdkModifierType mods;
    if (!parse_accelerator(accelerator, key, mods)) return;
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

GtkWidget* build_items(const nlohmann::json& items, bool bar, bool bind);

// Builds one entry, with defaults for absent fields: no "kind" means a plain item. A null return
// is a failure that build_items passes up, so one unknown standard name or one submenu with
// unusable children rejects the whole menu. With bind set, keys also go into the app's accelerator
// group.
GtkWidget* build_item(const nlohmann::json& entry, bool bind) {
    std::string kind = entry.value("kind", "item");
    std::string label = entry.value("label", "");
    std::string id = entry.value("id", "");
    std::string accelerator = entry.value("accelerator", "");
    GtkWidget* item = nullptr;
    if (kind == "separator") return gtk_separator_menu_item_new();
    if (kind == "standard") {
        const StandardItem* standard = find_standard(entry.value("standard", ""));
        if (!standard) return nullptr;
        item = gtk_menu_item_new_with_label(label.empty() ? standard->label : label.c_str());
        std::string name = standard->name;
        // The handler owns its own copy of the name, freed when the signal is disconnected, so it
        // depends on neither the JSON nor this stack frame.
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                run_standard(*static_cast<std::string*>(data));
            }),
            new std::string(name),
            [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
            GConnectFlags(0));
        show_key(item, standard->accelerator);
        if (bind && standard->bound)
            bind_key(standard->accelerator, [name] { run_standard(name); });
        return item;
    }
    if (kind == "submenu") {
        item = gtk_menu_item_new_with_label(label.c_str());
        // Recurses through build_items, so submenus nest to whatever depth the JSON has. Missing
        // children give an empty submenu, while children that are not an array fail the build.
        GtkWidget* sub = build_items(entry.value("children", nlohmann::json::array()), false, bind);
        if (!sub) return nullptr;
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        return item;
    }
    // Labels are plain text: no underscore becomes an access key.
    if (kind == "check") {
        item = gtk_check_menu_item_new_with_label(label.c_str());
        // Set before the handler is connected: setting it emits "activate".
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.value("checked", false));
    } else {
        item = gtk_menu_item_new_with_label(label.c_str());
    }
    gtk_widget_set_sensitive(item, entry.value("enabled", true));
    // An item without an id has nothing to report, so it gets neither a handler nor a key, even if
    // the JSON names an accelerator.
    if (!id.empty()) {
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                choose(*static_cast<std::string*>(data));
            }),
            new std::string(id),
            [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
            GConnectFlags(0));
        if (!accelerator.empty()) {
            show_key(item, accelerator);
            if (bind) bind_key(accelerator, [id] { choose(id); });
        }
    }
    return item;
}

// Makes a menu bar for the top level or a plain menu for submenus and menus without a bar. Entries
// that are not objects are skipped, but an entry that build_item refuses discards the shell with
// the items already in it. An empty array gives an empty shell, not a failure.
GtkWidget* build_items(const nlohmann::json& items, bool bar, bool bind) {
    if (!items.is_array()) return nullptr;
    GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
    for (const auto& entry : items) {
        if (!entry.is_object()) continue;
        GtkWidget* item = build_item(entry, bind);
        if (!item) {
            gtk_widget_destroy(shell);
            return nullptr;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    gtk_widget_show_all(shell);
    return shell;
}

GtkWidget* parse_and_build(const char* json, bool bar, bool bind, std::string* error) {
    // Parsing with exceptions off gives a discarded value on bad text. Null counts as an empty
    // string, which is not valid JSON and so ends in the same error.
    nlohmann::json items = nlohmann::json::parse(json ? json : "", nullptr, false);
    GtkWidget* built = items.is_discarded() ? nullptr : build_items(items, bar, bind);
    if (!built && error) *error = "the menu cannot be read";
    return built;
}

// Only the window labelled "main" gets a bar, and only once set_app_menu has stored JSON that
// built successfully.
void put_bar_on(Window* w) {
    if (w->label != "main" || app_menu.json.empty()) return;
    // The bar's keys are already bound once in the group.
    GtkWidget* bar = parse_and_build(app_menu.json.c_str(), true, false, nullptr);
    if (!bar) return;
    gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
}

// Sets the menu once; a later call is refused because the group exists. The order inside matters:
// create the group, build once to check the JSON and bind the keys, store the text, then attach to
// the windows, since put_bar_on reads the stored text.
int set_app_menu(const char* json, QuovShellError* error) {
    std::string text = json ? json : "";
    std::string failure;
    int result = on_main([&]() -> int {
        if (app_menu.accel) {
            failure = "the app menu is already set";
            return -1;
        }
        app_menu.accel = gtk_accel_group_new();
        GtkWidget* check = parse_and_build(text.c_str(), true, true, &failure);
        if (!check) return -1;
        // The check build bound the keys; the bars are built again per main window.
        g_object_ref_sink(check);
        // Destroying the trial widgets leaves the keys working, because the bound closures hold
        // their own copies of the ids. Sinking the floating reference first gives this code a
        // reference to release.
        gtk_widget_destroy(check);
        g_object_unref(check);
        app_menu.json = text;
        for (Window* w : all_windows()) attach_app_menu(w);
        return 0;
    });
    return result < 0 ? fail_with(error, failure) : 0;
}

// Returns 1 after passing the label to take, or 0 without calling it when no program window has
// the focus. The label is copied inside on_main and take runs after that, so the pointer it gets
// is valid only during the call.
int focused_window(QuovTextFn take, void* context) {
    std::string label;
    bool found = on_main([&] {
        Window* w = active_window();
        if (w) label = w->label;
        return w != nullptr;
    });
    if (!found) return 0;
    take(context, label.c_str());
    return 1;
}

int reload(const char* label, QuovShellError* error) {
    std::string name = label;
    bool found = on_main([&] {
        Window* w = find_window(name.c_str());
        if (w) webkit_web_view_reload(w->view);
        return w != nullptr;
    });
    return found ? 0 : fail_with(error, "no window " + name);
}

// Holds copies of the texts, since the dialog is built after ask has returned. It passes from ask
// to the idle callback and then to the response handler, which deletes it.
struct Ask {
    int kind;
    std::string title, message, confirm, cancel;
    QuovAnswerFn answer;
    void* context;
};

// Returns at once; the answer comes later through the callback, on the main loop. Null texts
// become empty strings. Kind 2 shows an error, 1 a warning, and other values plain information.
void ask(int kind, const char* title, const char* message, const char* confirm, const char* cancel,
         QuovAnswerFn answer, void* context) {
    auto* request = new Ask{kind,
                            title ? title : "",
                            message ? message : "",
                            confirm ? confirm : "",
                            cancel ? cancel : "",
                            answer,
                            context};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Ask*>(data);
            GtkMessageType type = r->kind == 2   ? GTK_MESSAGE_ERROR
                                  : r->kind == 1 ? GTK_MESSAGE_WARNING
                                                 : GTK_MESSAGE_INFO;
            // The title and message go through "%s", so a percent sign in them is shown and not
            // read as a format.
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type,
                                                       GTK_BUTTONS_NONE, "%s", r->title.c_str());
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                     r->message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), "QUOV");
            // Button texts are ours, shown as written (no access keys).
            GtkWidget* later = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_CANCEL);
            gtk_button_set_use_underline(GTK_BUTTON(later), FALSE);
            gtk_button_set_label(GTK_BUTTON(later), r->cancel.c_str());
            GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_ACCEPT);
            gtk_button_set_use_underline(GTK_BUTTON(yes), FALSE);
            gtk_button_set_label(GTK_BUTTON(yes), r->confirm.c_str());
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            gtk_widget_grab_focus(yes);
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            g_signal_connect(dialog, "response",
                             G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                 auto* r = static_cast<Ask*>(data);
                                 // Only the confirm button answers 1; the cancel button, Escape or
                                 // closing the dialog gives another response and answers 0.
                                 r->answer(r->context, response == GTK_RESPONSE_ACCEPT ? 1 : 0);
                                 delete r;
                                 gtk_widget_destroy(GTK_WIDGET(d));
                             }),
                             r);
            gtk_window_present(GTK_WINDOW(dialog));
            return G_SOURCE_REMOVE;
        },
        request);
}

// Copies the table, so the caller's struct need not outlive the call, though the functions it
// points to must.
void attach(const QuovMenusHost* host) {
    the_menus_host = *host;
    // Subscribing to the notification server's signals needs the main loop's context.
    g_idle_add(
        [](gpointer) -> gboolean {
            start_notifications();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Runs create_tray through on_main with a local error record, and copies its text to the caller's
// record only on failure. A result that is not negative is passed through unchanged.
int create_tray_on_main(const QuovTraySpec* spec, const char* menu_json, QuovShellError* error) {
    QuovShellError inner{};
    int result = on_main([&] { return create_tray(spec, menu_json, &inner); });
    if (result < 0) return fail_with(error, inner.text);
    return result;
}

int tray_exists_on_main(const char* id) {
    return on_main([&] { return tray_exists(id); });
}

int set_tray_menu_on_main(const char* id, const char* menu_json, QuovShellError* error) {
    QuovShellError inner{};
    int result = on_main([&] { return set_tray_menu(id, menu_json, &inner); });
    if (result < 0) return fail_with(error, inner.text);
    return result;
}

// Filled by position, so the order must follow the fields of QuovMenusTable.
const QuovMenusTable menus_table = {
    QUOV_MENUS_VERSION,
    attach,
    set_app_menu,
    focused_window,
    reload,
    create_tray_on_main,
    tray_exists_on_main,
    set_tray_menu_on_main,
    notify,
    ask,
};

}  // namespace

// Gives code outside this file the live table by reference, so a later attach is seen through it
// too.
const QuovMenusHost& menus_host() {
    return the_menus_host;
}

// Builds with binding off: accelerators are shown beside the items but not added to the app's
// group.
GtkWidget* menu_from_json(const char* json, bool bar, std::string* error) {
    return parse_and_build(json, bar, false, error);
}

// May be called repeatedly: a window that already has the group is left alone, so it never gets a
// second bar. Before set_app_menu it does nothing, and set_app_menu itself covers the windows open
// at that time.
void attach_app_menu(Window* w) {
    if (!app_menu.accel) return;
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(w->window));
    if (g_slist_find(groups, app_menu.accel)) return;
    gtk_window_add_accel_group(GTK_WINDOW(w->window), app_menu.accel);
    put_bar_on(w);
}

}  // namespace quov::gtk

// The lookup point for the table, with C linkage and default visibility so it can be found by its
// plain name. Any other version gets null, so a caller never reads the table with a different
// layout in mind.
extern "C" __attribute__((visibility("default"))) const QuovMenusTable* quov_shell_menus_entry(
    int version) {
    return version == QUOV_MENUS_VERSION ? &quov::gtk::menus_table : nullptr;
}
