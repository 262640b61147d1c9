// The web views' links, pop-ups and downloads, carried out for the program's decisions; the
// cookie store, the desktop opener and message dialogs. The deciding is the program's (through
// QuovLinkHost); this file only asks at the right signal and does what it was told.
//
// Navigation and pop-up requests are caught by overriding WebKitWebView's class handlers of
// "decide-policy" and "create", so every web view gets them however it was built; pop-ups are
// built here because their web view must be related to the opener's.
#include "platform/gtk/module.h"
#include "platform/shell_links.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quov::gtk {
namespace {

constexpr const char* kWindowsTarget = "quov_desktop::windows";
// The fixed windows that label_of tries, in this order, after the pop-ups.
constexpr const char* kKnownWindows[] = {"main", "web", "panel", "lookup"};
// The label a pop-up carries until the program names it. It starts with "popup-", so
// is_web_or_popup already counts a pending pop-up as one.
constexpr const char* kPendingPopup = "popup-pending";
constexpr const char* kScriptAdded = "quov-startup-script";
constexpr const char* kDownloadUrl = "quov-download-url";
constexpr const char* kDownloadLabel = "quov-download-label";
constexpr const char* kDownloadFailed = "quov-download-failed";
constexpr auto kCookieWait = std::chrono::seconds(10);
constexpr auto kCookiesKept = std::chrono::seconds(60);

// All null until attach copies the program's table, which is why most entries are tested before
// use. on_popup_ready calls decide_new_window untested: a host that sets new_window_possible must
// set that one too.
QuovLinkHost link_host{};
std::string startup_script;
bool hooks_installed = false;

// A pop-up window of ours; built here, not through the window table.
struct Popup {
    // The address of this string is handed to the bridge and the page followers, so a Popup must
    // not move while its view lives; holding it by unique_ptr in the map ensures that.
    // on_popup_ready changes the text in place.
    std::string label = kPendingPopup;
    // Taken when the pop-up is requested and used once its features are known, so the decision
    // does not depend on finding the opener again.
    std::string opener_label;
    std::string url;
    // Null until on_popup_ready builds the window, and null again once the window is destroyed.
    GtkWidget* window = nullptr;
    // Holds a strong reference, taken in on_create and dropped at the end of forget_popup.
    WebKitWebView* view = nullptr;
    // Once built, the pop-up as a program window: the app menu's keys, the focused window and
    // the window operations reach it as they reach any other.
    Window as_window;
};

// Only touched on the main thread.
std::map<WebKitWebView*, std::unique_ptr<Popup>>& popups() {
    static std::map<WebKitWebView*, std::unique_ptr<Popup>> map;
    return map;
}

std::string label_of(WebKitWebView* view) {
    // Pop-ups come first because they are not in the window table. A view found in neither place
    // gets an empty label, which callers pass on to the program as it is.
    if (auto it = popups().find(view); it != popups().end()) return it->second->label;
    for (const char* label : kKnownWindows) {
        Window* w = find_window(label);
        if (w && w->view == view) return label;
    }
    return {};
}

bool is_web_or_popup(const std::string& label) {
    // A prefix test: "popup-3" and "popup-pending" match, "panel" does not.
    return label == "web" || label.rfind("popup-", 0) == 0;
}

// Added once to each content manager: the `web` window's and each of its pop-ups' own.
void add_startup_script(WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // on_decide_policy calls this at every navigation of such a view, so the mark on the content
    // manager keeps the script from being added, and run, more than once per page.
    if (!content || startup_script.empty() || g_object_get_data(G_OBJECT(content), kScriptAdded))
        return;
    WebKitUserScript* script =
        webkit_user_script_new(startup_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_object_set_data(G_OBJECT(content), kScriptAdded, GINT_TO_POINTER(1));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type) {
    // Only navigation actions are put to the program. New-window actions and response decisions
    // fall through to WebKit's own handler, as does everything before a host is attached.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && link_host.decide_navigation) {
        std::string label = label_of(view);
        // Done before the decision, because the script runs at document start and must be
        // registered before the page it is meant for loads.
        if (is_web_or_popup(label)) add_startup_script(view);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!link_host.decide_navigation(label.c_str(), uri ? uri : "")) {
            // Returning TRUE says the decision has been made here; chaining on would let WebKit's
            // handler decide as well.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    gboolean handled = FALSE;
    g_signal_chain_from_overridden_handler(view, decision, type, &handled);
    return handled;
}

void zoom(WebKitWebView* view, double factor) {
    // A factor of 0 means reset to 1.0; anything else multiplies the current level. The result
    // stays within 0.3 and 3.0: 2.9 times 1.1 is 3.19, which becomes 3.0.
    double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(view) * factor;
    webkit_web_view_set_zoom_level(view, std::clamp(level, 0.3, 3.0));
}

gboolean on_popup_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    // Keys without Control go on to the page. With it, the equals key counts as plus, since on
    // many layouts plus is the shifted equals key.
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            zoom(view, 1.1);
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            zoom(view, 1 / 1.1);
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            zoom(view, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_popup_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    // Smooth-scrolling devices report no up or down but a signed delta, negative for up. A delta
    // of 0 changes nothing.
    if (event->direction == GDK_SCROLL_UP ||
        (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0))
        zoom(view, 1.1);
    else if (event->direction == GDK_SCROLL_DOWN ||
             (event->direction == GDK_SCROLL_SMOOTH && event->delta_y > 0))
        zoom(view, 1 / 1.1);
    // With Control held the event is consumed even when the zoom did not change, so the page does
    // not scroll as well.
    return TRUE;
}

void forget_popup(WebKitWebView* view) {
    // Reached from a refused pop-up, the page closing itself and the window being destroyed. The
    // entry leaves the map first, so a nested call for the same view finds nothing and returns.
    auto it = popups().find(view);
    if (it == popups().end()) return;
    // Moved out before the erase to keep the Popup alive to the end of this function: the calls
    // below still use its label, its revival state and its address.
    std::unique_ptr<Popup> popup = std::move(it->second);
    popups().erase(it);
    // Removes the view's handlers whose data is the Popup, ready-to-show and notify::title, since
    // that pointer is about to dangle.
    g_signal_handlers_disconnect_by_data(view, popup.get());
    forget_bridge(view, &popup->label);
    forget_page_process(view, &popup->as_window.revival);
    if (popup->window) {
        GtkWidget* window = popup->window;
        // Cleared and disconnected before the destroy, so that on_popup_destroyed does not run for
        // a window being taken down from here.
        popup->window = nullptr;
        g_signal_handlers_disconnect_by_data(window, popup.get());
        gtk_widget_destroy(window);
    }
    // Destroying the window also destroys the view inside it; the reference from on_create keeps
    // the object valid until this point.
    g_object_unref(view);
}

void on_popup_destroyed(GtkWidget*, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    // GTK is already destroying the window, for instance because the user closed it. With the
    // pointer cleared, forget_popup cleans up the rest without destroying it a second time.
    popup->window = nullptr;
    popup->as_window.window = nullptr;
    forget_popup(popup->view);
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (!popup->window) {
        log(QUOV_LOG_WARN, kWindowsTarget, "could not set a pop-up title: the window is gone");
        return;
    }
    gtk_window_set_title(GTK_WINDOW(popup->window), title ? title : "");
}

void on_popup_close(WebKitWebView* view, gpointer) {
    forget_popup(view);
}

// The page's window features are known now: the program decides, and the pop-up is built or the
// new view dropped (the program has then sent the URL to the browser).
void on_popup_ready(WebKitWebView* view, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    GdkRectangle asked{};
    // A page that asked for no geometry leaves zeros. Size counts as asked only if both sides are
    // positive, position if either coordinate is nonzero: 400 by 300 at 0,0 gives a size and no
    // position.
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    QuovNewWindow request{popup->url.c_str(),
                          asked.width > 0 && asked.height > 0,
                          asked.width,
                          asked.height,
                          asked.x != 0 || asked.y != 0,
                          asked.x,
                          asked.y};
    QuovPopupPlan plan{};
    if (!link_host.decide_new_window(popup->opener_label.c_str(), &request, &plan)) {
        // No window exists yet, so this only drops the view. It also frees popup, which must not
        // be touched afterwards.
        forget_popup(view);
        return;
    }
    // Replaces the pending label in the same string object, so whoever holds its address from
    // on_create reads the final name.
    popup->label = plan.label;
    popup->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(popup->window), plan.title);
    gtk_window_set_default_size(GTK_WINDOW(popup->window), plan.width, plan.height);
    if (plan.has_position) gtk_window_move(GTK_WINDOW(popup->window), plan.x, plan.y);
    gtk_container_add(GTK_CONTAINER(popup->window), GTK_WIDGET(view));
    g_signal_connect(popup->window, "destroy", G_CALLBACK(on_popup_destroyed), popup);
    g_signal_connect(popup->window, "key-press-event", G_CALLBACK(on_popup_key), view);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_popup_scroll), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_popup_title), popup);
    // Filled before attach_app_menu receives it. Setting as_window.window is also what makes the
    // pop-up visible to find_popup and popup_windows.
    popup->as_window.label = popup->label;
    popup->as_window.window = popup->window;
    popup->as_window.view = view;
    attach_app_menu(&popup->as_window);
    gtk_widget_show_all(popup->window);
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action) {
    // The first of two decisions. Here only the opener and the URL are known, and returning null
    // refuses the window; size and position are known at ready-to-show, where decide_new_window
    // has the last word.
    if (!link_host.new_window_possible) return nullptr;
    std::string label = label_of(opener);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    if (!link_host.new_window_possible(label.c_str(), url.c_str())) return nullptr;
    auto popup = std::make_unique<Popup>();
    popup->opener_label = label;
    popup->url = url;
    // Related to the opener, as the page expects of window.open, but with a bridge of its own:
    // sharing the opener's would make the pop-up's calls the opener's.
    WebKitUserContentManager* content = bridge_for(&popup->label);
    // WebKit requires the view returned from "create" to be related to the opener. It also shares
    // the opener's settings object, so a later change to those settings reaches both.
    popup->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                               "user-content-manager", content, "settings",
                                               webkit_web_view_get_settings(opener), nullptr));
    // The view keeps its own reference to the content manager, so the one held here can go.
    g_object_unref(content);
    // A new widget's reference is floating. Sinking it makes the map entry the owner, so the view
    // lives on with no container until the pop-up is built, or can be dropped if refused.
    g_object_ref_sink(popup->view);
    follow_page_loads(popup->view, &popup->label);
    follow_page_process(popup->view, &popup->label, &popup->as_window.revival);
    if (is_web_or_popup(label)) add_startup_script(popup->view);
    // The raw pointer stays valid after the move below, because moving the unique_ptr into the map
    // does not move the Popup itself.
    g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(on_popup_ready), popup.get());
    g_signal_connect(popup->view, "close", G_CALLBACK(on_popup_close), nullptr);
    // Read before the move, which leaves popup null.
    GtkWidget* widget = GTK_WIDGET(popup->view);
    popups().emplace(popup->view, std::move(popup));
    return widget;
}

// Downloads: saved into the user's download folder under the name the site suggests, made
// unique, and reported to the program when they start and end.

std::string download_folder() {
    // Null when the desktop has no download directory configured; the fallback is then Downloads
    // in the home directory. A missing folder is created, readable by its owner only.
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = special ? special : std::string(g_get_home_dir()) + "/Downloads";
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

// The suggested name comes from the site: only its last component is used, so it cannot name a
// place outside the download folder.
std::string unique_destination(const char* suggested) {
    // For a suggestion of "../../x.pdf" this yields "x.pdf"; a null or empty suggestion becomes
    // "download".
    gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string name = base;
    g_free(base);
    // The basename can still be one of these, which name directories rather than a file.
    if (name == "." || name == ".." || name == "/" || name.empty()) name = "download";
    std::string folder = download_folder();
    std::string stem = name, extension;
    // The last dot splits off the extension, so the counter goes before it. A leading dot does not
    // count: ".profile" becomes ".profile (1)", and "a.tar.gz" becomes "a.tar (1).gz".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string path = folder + "/" + name;
    // With report.pdf and report (1).pdf already there, the loop stops at report (2).pdf.
    for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++n) {
        path = folder + "/" + stem + " (" + std::to_string(n) + ")" + extension;
    }
    return path;
}

const char* text_of(WebKitDownload* download, const char* key) {
    // Gives "" when the download ended before its destination was decided and nothing was stored.
    // The text belongs to the download, so it must not be used after the download is gone.
    auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
    return text ? text : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::string label = view ? label_of(view) : std::string();
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // URL and label are stored on the download itself, so on_download_finished can report the same
    // values even if the view has closed by then.
    g_object_set_data_full(G_OBJECT(download), kDownloadUrl, g_strdup(uri ? uri : ""), g_free);
    g_object_set_data_full(G_OBJECT(download), kDownloadLabel, g_strdup(label.c_str()), g_free);
    std::string path = unique_destination(suggested);
    gchar* destination = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, destination);
    g_free(destination);
    // Asked once the path is fixed, so the program learns the real file name. A refusal cancels
    // the download, which WebKit then reports as failed and finished, so download_finished still
    // follows, with 0.
    if (link_host.download_started &&
        !link_host.download_started(label.c_str(), text_of(download, kDownloadUrl), path.c_str())) {
        webkit_download_cancel(download);
    }
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
    // WebKit emits "finished" after "failed" too, so the failure is only noted here and the
    // program gets a single report.
    g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer) {
    bool failed = g_object_get_data(G_OBJECT(download), kDownloadFailed) != nullptr;
    const char* destination = webkit_download_get_destination(download);
    // The destination was set as a URI and is turned back into a path. Path is null if none was
    // ever set, so the program must accept that.
    gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
    if (link_host.download_finished) {
        link_host.download_finished(text_of(download, kDownloadLabel),
                                    text_of(download, kDownloadUrl), path, failed ? 0 : 1);
    }
    g_free(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

void watch_cookie_store();

gboolean install_hooks(gpointer) {
    if (hooks_installed) return G_SOURCE_REMOVE;
    hooks_installed = true;
    // Initialises the class so that its signals exist to be overridden, even before the first web
    // view is built.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_override_class_handler("decide-policy", WEBKIT_TYPE_WEB_VIEW,
                                    G_CALLBACK(on_decide_policy));
    g_signal_override_class_handler("create", WEBKIT_TYPE_WEB_VIEW, G_CALLBACK(on_create));
    g_signal_connect(web_context(), "download-started", G_CALLBACK(on_download_started), nullptr);
    watch_cookie_store();
    // A web window built before the hooks still gets its script.
    if (Window* web = find_window("web")) add_startup_script(web->view);
    return G_SOURCE_REMOVE;
}

void attach(const QuovLinkHost* h) {
    link_host = *h;
    startup_script = h->web_startup_script ? h->web_startup_script : "";
    // The text now lives in startup_script; the pointer is cleared because the caller's string
    // need not outlive this call.
    link_host.web_startup_script = nullptr;
    // Once the main loop runs, before the first window's page loads: the web context exists
    // only after the module's init.
    g_idle_add_full(G_PRIORITY_HIGH, install_hooks, nullptr, nullptr);
}

// Cookies: read on the main thread, waited for here. A store's cookies are kept from one read
// to the next until the store says they changed, or for kCookiesKept at most: the signed-out
// account poll asks every few seconds, and each read is a round trip to the network process.

struct CookieList {
    std::vector<std::array<std::string, 3>> cookies;  // name, value, domain
    // Runs parallel to cookies, index for index. It tells a missing domain from an empty one, as
    // both are stored as "".
    std::vector<bool> has_domain;
};

struct KeptCookies {
    CookieList list;
    std::chrono::steady_clock::time_point read_at;
    bool valid = false;
    std::uint64_t changes = 0;  // how often the store said it changed
};

// By cookie store; main thread only.
std::map<WebKitCookieManager*, KeptCookies>& kept_cookies() {
    // Allocated and not destroyed at exit, so a store that goes away late in shutdown still finds
    // a map to erase from.
    static auto* kept = new std::map<WebKitCookieManager*, KeptCookies>;
    return *kept;
}

// Of every store, for the cookie_changes entry: any thread reads it.
std::atomic<unsigned long long> all_cookie_changes{0};

void on_cookies_changed(WebKitCookieManager* store, gpointer) {
    KeptCookies& kept = kept_cookies()[store];
    // Besides dropping the kept list, the raised count tells a read already under way that its
    // result may be out of date.
    kept.valid = false;
    ++kept.changes;
    all_cookie_changes.fetch_add(1);
}

void on_cookie_store_gone(gpointer, GObject* store) {
    // The object is being disposed, so its address serves only as a key. The entry has to go, or a
    // new store at the same address would inherit the old cookies and not be watched.
    kept_cookies().erase(reinterpret_cast<WebKitCookieManager*>(store));
    all_cookie_changes.fetch_add(1);
}

unsigned long long cookie_changes() {
    return all_cookie_changes.load();
}

KeptCookies& kept_for(WebKitCookieManager* store) {
    // Only a newly added entry connects the signal, so each store is watched once however often it
    // is asked for. References into a std::map survive later insertions, so callers can hold the
    // result.
    auto [at, added] = kept_cookies().try_emplace(store);
    if (added) {
        g_signal_connect(store, "changed", G_CALLBACK(on_cookies_changed), nullptr);
        g_object_weak_ref(G_OBJECT(store), on_cookie_store_gone, nullptr);
    }
    return at->second;
}

// Every view's store is the web context's: watched from the start, so that cookie_changes
// counts every change, also before the first read.
void watch_cookie_store() {
    kept_for(webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(web_context())));
}

// Shared by the waiting thread and the main loop, each through its own shared_ptr, so it outlives
// whichever finishes first, also after a timeout.
struct CookieRead {
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
    bool window_found = true;
    std::string error;
    CookieList list;
    std::string label;
    std::uint64_t changes_at_start = 0;

    void finish() {
        // Setting done under the lock publishes everything written before it, including
        // window_found, which is written without the lock.
        std::lock_guard guard(lock);
        done = true;
        done_changed.notify_all();
    }
};

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the holder that start_cookie_read passed along, and frees it on every way out.
    std::unique_ptr<std::shared_ptr<CookieRead>> holder(
        static_cast<std::shared_ptr<CookieRead>*>(data));
    CookieRead& read = **holder;
    GError* error = nullptr;
    GList* list =
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    {
        std::lock_guard guard(read.lock);
        if (error) {
            read.error = error->message;
            g_error_free(error);
        }
        for (GList* item = list; item; item = item->next) {
            auto* cookie = static_cast<SoupCookie*>(item->data);
            const char* domain = soup_cookie_get_domain(cookie);
            read.list.cookies.push_back(
                {soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "",
                 soup_cookie_get_value(cookie) ? soup_cookie_get_value(cookie) : "",
                 domain ? domain : ""});
            read.list.has_domain.push_back(domain != nullptr);
        }
        KeptCookies& kept = kept_for(WEBKIT_COOKIE_MANAGER(source));
        // A change while the read was under way makes its result unfit to keep: with 4 changes at
        // the start and 5 now, the caller still gets this list, but the next call reads again.
        if (read.error.empty() && kept.changes == read.changes_at_start) {
            kept.list = read.list;
            kept.read_at = std::chrono::steady_clock::now();
            kept.valid = true;
        }
    }
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    // Outside the block above, because finish takes the same lock and the mutex is not recursive.
    read.finish();
}

gboolean start_cookie_read(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<CookieRead>*>(data);
    CookieRead& read = **holder;
    Window* w = find_window(read.label.c_str());
    if (!w) {
        read.window_found = false;
        read.finish();
        delete holder;
        return G_SOURCE_REMOVE;
    }
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(w->view));
    KeptCookies& kept = kept_for(cookies);
    // A list that is still valid and under a minute old answers at once, without asking the store.
    if (kept.valid && std::chrono::steady_clock::now() - kept.read_at < kCookiesKept) {
        {
            std::lock_guard guard(read.lock);
            read.list = kept.list;
        }
        // Must come before the delete: read refers to an object the holder may be the last to own.
        read.finish();
        delete holder;
        return G_SOURCE_REMOVE;
    }
    // Noted before the request starts, so that on_cookies can see any change in between. The
    // holder then belongs to on_cookies and is not deleted here.
    read.changes_at_start = kept.changes;
    webkit_cookie_manager_get_all_cookies(cookies, nullptr, on_cookies, holder);
    return G_SOURCE_REMOVE;
}

int read_cookies(const char* label, QuovCookiesFn take, void* context, QuovShellError* error) {
    // The read runs in callbacks on the main loop, so waiting there would block the very work
    // being waited for.
    if (is_main_thread())
        return fail_with(error, "the cookie store cannot be waited for on the main thread");
    auto read = std::make_shared<CookieRead>();
    read->label = label;
    g_idle_add(start_cookie_read, new std::shared_ptr<CookieRead>(read));
    std::unique_lock lock(read->lock);
    // The predicate covers a read that finished before the wait began, as well as spurious
    // wakeups. After a timeout the read carries on by itself and may still fill the kept list for
    // the next caller.
    if (!read->done_changed.wait_for(lock, kCookieWait, [&] { return read->done; })) {
        return fail_with(error, "the cookie store did not answer in time");
    }
    // Returns 1 for no such window, apart from real failures, which go through fail_with.
    if (!read->window_found) return 1;
    if (!read->error.empty()) return fail_with(error, read->error);
    const CookieList& read_list = read->list;
    std::vector<QuovCookie> list;
    for (size_t i = 0; i < read_list.cookies.size(); ++i) {
        const auto& [name, value, domain] = read_list.cookies[i];
        // These pointers lead into the strings of read_list, which live only until this function
        // returns, so take must copy what it wants to keep.
        list.push_back({name.c_str(), value.c_str(),
                        read_list.has_domain[i] ? domain.c_str() : nullptr});
    }
    take(context, list.data(), int(list.size()));
    return 0;
}

// The opener.

int launch_uri(const std::string& uri, QuovShellError* error) {
    GError* failure = nullptr;
    // Success means the launch was accepted, not that the application has opened the document.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) {
        std::string text = failure ? failure->message : "no application for it";
        if (failure) g_error_free(failure);
        return fail_with(error, text);
    }
    return 0;
}

int file_uri(const char* path, std::string& uri, QuovShellError* error) {
    GError* failure = nullptr;
    // Needs an absolute path; a relative one fails with GLib's message. The uri argument is
    // written only on success.
    gchar* text = g_filename_to_uri(path, nullptr, &failure);
    if (!text) {
        std::string message = failure ? failure->message : "not a file path";
        if (failure) g_error_free(failure);
        return fail_with(error, message);
    }
    uri = text;
    g_free(text);
    return 0;
}

int open_uri(const char* uri, QuovShellError* error) {
    std::string text = uri;
    // The lambda captures locals by reference and its result is returned, so it has to finish
    // before on_main does.
    return on_main([&] { return launch_uri(text, error); });
}

int open_file(const char* path, QuovShellError* error) {
    std::string uri;
    // A bad path is reported from the calling thread, without involving the main loop.
    if (file_uri(path, uri, error) < 0) return -1;
    return on_main([&] { return launch_uri(uri, error); });
}

// The file manager's ShowItems selects the file; without one the file's folder is opened. Both
// run on the main loop without waiting on it: a file manager that is slow to answer must not
// freeze the windows, and the folder is opened only once the call has really failed, so a slow
// answer never brings up a second window.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kShowItemsTimeoutMs = 25'000;

// Passed from callback to callback as a raw pointer; each takes it into a unique_ptr at once, so
// every early return frees it.
struct Reveal {
    std::string file_uri;
    std::string folder_uri;
};

void open_folder_instead(std::unique_ptr<Reveal> reveal, const char* why) {
    // By now reveal_file has already returned 0, so a failure here can only be logged.
    QuovShellError error{};
    if (launch_uri(reveal->folder_uri, &error) < 0)
        log(QUOV_LOG_WARN, kTarget,
            "could not show " + reveal->file_uri + " in the file manager (" + why +
                ") nor open its folder: " + error.text);
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* failure = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
    // The reply carries nothing that is used; its arrival alone means the file manager took the
    // request.
    if (answer) {
        g_variant_unref(answer);
        return;
    }
    std::string why = failure ? failure->message : "no answer";
    if (failure) g_error_free(failure);
    open_folder_instead(std::move(reveal), why.c_str());
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &failure);
    if (!bus) {
        std::string why = failure ? failure->message : "no session bus";
        if (failure) g_error_free(failure);
        open_folder_instead(std::move(reveal), why.c_str());
        return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // The message is an array with this one URI and an empty startup id. g_variant_new consumes
    // the builder and the call takes the floating variant, so neither is freed here.
    g_variant_builder_add(&items, "s", reveal->file_uri.c_str());
    g_dbus_connection_call(bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                           g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kShowItemsTimeoutMs, nullptr, on_show_items, reveal.release());
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
}

int reveal_file(const char* path, QuovShellError* error) {
    auto reveal = std::make_unique<Reveal>();
    // Both URIs are made before anything is queued, so a bad path still reaches the caller as an
    // error. A return of 0 means only that the request was queued.
    if (file_uri(path, reveal->file_uri, error) < 0) return -1;
    gchar* folder = g_path_get_dirname(path);
    int result = file_uri(folder, reveal->folder_uri, error);
    g_free(folder);
    if (result < 0) return -1;
    // Started on the main loop: the answers arrive there, whichever thread asked.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, data);
            return G_SOURCE_REMOVE;
        },
        reveal.release(), nullptr);
    return 0;
}

void message_dialog(int kind, const char* title, const char* message) {
    // Owns copies of the texts, because the caller's strings may be gone when the loop gets to
    // them. The destroy notify frees it after the idle callback has run.
    struct Message {
        GtkMessageType type;
        std::string title, message;
    };
    GtkMessageType type = kind == 2   ? GTK_MESSAGE_ERROR
                          : kind == 1 ? GTK_MESSAGE_WARNING
                                      : GTK_MESSAGE_INFO;
    // Queued, never invoked in place: the caller may be a worker thread while the loop is idle.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* m = static_cast<Message*>(data);
            // The texts go in as arguments to "%s", so a percent sign in them is shown rather than
            // read as a format.
            GtkWidget* dialog =
                gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, m->type,
                                       GTK_BUTTONS_OK, "%s", m->title.c_str());
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                     m->message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), m->title.c_str());
            // The handler's first argument is the dialog, so any response, closing included,
            // destroys it. Nothing waits for the answer.
            g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(dialog);
            return G_SOURCE_REMOVE;
        },
        new Message{type, title, message},
        [](gpointer data) { delete static_cast<Message*>(data); });
}

const QuovLinksTable links_table = {
    QUOV_LINKS_VERSION, attach,      read_cookies,   open_uri,
    open_file,          reveal_file, message_dialog, cookie_changes,
};

}  // namespace
Window* find_popup(const char* label) {
    // Pop-ups still waiting for the program's decision have no window yet and are passed over. The
    // pointer is good only until forget_popup runs for that pop-up.
    for (auto& [view, popup] : popups())
        if (popup->as_window.window && popup->as_window.label == label) return &popup->as_window;
    return nullptr;
}

std::vector<Window*> popup_windows() {
    // A snapshot in the map's order, which is by view address and not by age. Closing a pop-up
    // while walking the list leaves its pointer dangling.
    std::vector<Window*> out;
    for (auto& [view, popup] : popups())
        if (popup->as_window.window) out.push_back(&popup->as_window);
    return out;
}

}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovLinksTable* quov_shell_links_entry(
    int version) {
    // Null for any other version, so a caller must check before using the table.
    return version == QUOV_LINKS_VERSION ? &quov::gtk::links_table : nullptr;
}
