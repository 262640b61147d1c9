// web.h carried out by the GTK shell module: loading it from the executable's own folder, the
// callbacks it calls back with, and each window call forwarded to its table.
#include "platform/shell_module.h"

#include "base/loaded_library.h"
#include "base/log.h"
#include "base/own_executable.h"
#include "platform/drops.h"
#include "platform/local_pages.h"
#include "platform/shell_links.h"
#include "platform/web.h"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quov {
namespace {

constexpr const char* kModuleFile = "libquov-shell.so";

// Set once by load_shell_module(). Other threads read it only after seeing running under
// running_lock, which also makes this earlier write visible to them.
const QuovShellTable* loaded_table = nullptr;
// Filled by run() before init(), so the callbacks find the hooks in place from their first call.
// Each hook may be empty and is tested before use.
web::ShellHooks hooks;

// A second launch can be handed over before the display is open; calls from other threads wait
// until the shell runs (a start that fails ends the process, so they never wait in vain).
std::mutex running_lock;
std::condition_variable running_changed;
// Goes from false to true once, in run() after init() succeeds, and is not reset when the shell
// stops.
bool running = false;
// The thread that called load_shell_module(). Until then it matches no thread, so a call to
// shell() made earlier would wait.
std::thread::id main_thread;

// The main thread passes straight through: it is the one that has to set running, so waiting here
// would block it for good. Any other thread sleeps until then, which means nearly every call in
// namespace web can block when made off the main thread.
const QuovShellTable* shell() {
    if (std::this_thread::get_id() != main_thread) {
        std::unique_lock lock(running_lock);
        // The predicate is checked before sleeping and after each wake-up, so a call made once the
        // shell runs does not wait and a spurious wake-up does no harm.
        running_changed.wait(lock, [] { return running; });
    }
    return loaded_table;
}

Error module_error(const QuovShellError& e) {
    return fail(e.text);
}

// The module's file in the executable's own folder.
Result<std::string> shell_module_path() {
    Result<std::string> folder = own_executable_folder();
    if (!folder) return fail("could not find the program's own path");
    // Nothing is put between the two parts, so own_executable_folder() has to return a path ending
    // in a slash.
    return *folder + kModuleFile;
}

// The host's callbacks.

void host_log(int level, const char* target, const char* message) {
    // The number is cast directly, so the module's levels must match the values of LogLevel.
    log_record(LogLevel(level), target, message);
}

// Returns 0 and leaves out untouched when no page matches the URL. On success only pointers and a
// size are handed over, not a copy, so the page's bytes must outlive the local variable page.
int host_find_page(const char* url, QuovPageFile* out) {
    auto page = find_local_page(url);
    if (!page) return 0;
    *out = QuovPageFile{page->data.data(), page->data.size(), page->content_type,
                        kPageSecurityPolicy.data()};
    return 1;
}

// Any name other than shell:start_dragging toggles maximize. That is sound only because
// host_call() lets no names but the two shell commands through.
Result<void> run_shell_command(const std::string& window, std::string_view name) {
    QuovShellError e{};
    int result = name == "shell:start_dragging" ? shell()->begin_move_drag(window.c_str(), &e)
                                                : shell()->toggle_maximize(window.c_str(), &e);
    if (result < 0) return module_error(e);
    return {};
}

void host_call(const char* window, const char* page_url, unsigned long long page_load,
               const char* name, const char* args_json, QuovReplyFn reply, void* context) {
    // The page's URL is reduced to its origin here, so the hooks judge a call by where the page
    // comes from and not by its full address.
    web::PageCall call{window, url_origin(page_url), name, args_json, page_load};
    // Captures the reply function and context by value, so a hook can keep the answer and use it
    // after host_call() has returned. The text pointer is good only during the reply.
    auto answer = [reply, context](bool ok, std::string text) { reply(context, ok, text.c_str()); };
    bool shell_command =
        call.name == "shell:start_dragging" || call.name == "shell:toggle_maximize";
    // A shell command that is not allowed is not refused here: it falls through to hooks.call like
    // any other name. For example, shell:toggle_maximize with no shell_command_allowed hook set
    // ends up there.
    if (shell_command && hooks.shell_command_allowed && hooks.shell_command_allowed(call)) {
        auto done = run_shell_command(call.window, call.name);
        // A shell command has no value to return, so success is answered with the JSON text null.
        answer(done.ok(), done.ok() ? "null" : done.error_text());
        return;
    }
    if (!hooks.call) return answer(false, "Command " + call.name + " not allowed by ACL");
    hooks.call(call, answer);
}

// A missing setup hook counts as success. When setup fails, its message is copied into the
// module's buffer, cut to fit, and -1 is returned.
int host_ready(QuovShellError* error) {
    if (!hooks.setup) return 0;
    auto done = hooks.setup();
    if (done.ok()) return 0;
    std::snprintf(error->text, sizeof error->text, "%s", done.error_text().c_str());
    return -1;
}

int host_close_requested(const char* label) {
    return hooks.close_requested && hooks.close_requested(label) ? 1 : 0;
}

void host_reopen() {
    if (hooks.reopen) hooks.reopen();
}

// The list is positional and must follow the field order of WindowGeometry. The module's integer
// flags become bools by comparison with zero, so any non-zero value is true.
web::WindowGeometry from_module(const QuovWindowGeometry& g) {
    return {g.width,           g.height,         g.x,           g.y, g.maximized != 0,
            g.fullscreen != 0, g.decorated != 0, g.visible != 0};
}

void host_geometry_changed(const char* label, const QuovWindowGeometry* g) {
    if (hooks.geometry_changed) hooks.geometry_changed(label, from_module(*g));
}

void host_page_changed(const char* label, unsigned long long page_load) {
    if (hooks.page_changed) hooks.page_changed(label, page_load);
}

// Also positional: each function has to stand in the slot QuovShellHost gives it, and two entries
// of the same type could be swapped without an error from the compiler.
const QuovShellHost host_callbacks = {
    host_log,    host_find_page,        host_call,         host_ready, host_close_requested,
    host_reopen, host_geometry_changed, host_page_changed,
};

// Serves the operations that take just a label and an error. Callers write shell()->show and the
// like as the argument, so any waiting in shell() is over before this function starts.
Result<void> call_table(int (*op)(const char*, QuovShellError*), const std::string& window) {
    QuovShellError e{};
    if (op(window.c_str(), &e) < 0) return module_error(e);
    return {};
}

}  // namespace

// Looks up a symbol in the module without ever loading it; the links, menus and palettes tables
// are all found this way. Null therefore can simply mean "not yet", which is why those callers try
// again.
void* loaded_shell_symbol(const char* name) {
    auto path = shell_module_path();
    if (!path) return nullptr;
    void* module = already_loaded_library(*path);
    return module ? library_symbol(module, name) : nullptr;
}

// Must run before run(), and on the same thread, since it records the main thread that shell()
// lets through without waiting.
Result<void> load_shell_module() {
    auto found = shell_module_path();
    if (!found) return found.error();
    const std::string& path = *found;
    auto module = load_library(path);
    if (!module) return fail("could not load " + path + ": " + module.error_text());
    auto entry = library_function<QuovShellEntryFn>(*module, QUOV_SHELL_ENTRY);
    if (!entry) return fail(path + " has no " + QUOV_SHELL_ENTRY);
    main_thread = std::this_thread::get_id();
    // The module is asked for one exact version and answers null if it cannot serve it;
    // loaded_table then stays null and run() refuses to start.
    loaded_table = entry(QUOV_SHELL_VERSION);
    if (!loaded_table)
        return fail(path + " does not offer version " + std::to_string(QUOV_SHELL_VERSION));
    // Comes after the load because links_table() finds only a module that is already in the
    // process.
    web::attach_link_hooks();
    drops::attach_drop_hooks();
    return {};
}

namespace web {

// Hands the job over as a heap copy that the callback frees after running it, so the module must
// run the callback exactly once. From another thread this first waits for the shell to run, but it
// does not wait for the job to finish.
void run_on_main(std::function<void()> job) {
    auto* owned = new std::function<void()>(std::move(job));
    shell()->run_on_main(
        [](void* data) {
            std::unique_ptr<std::function<void()>> j(static_cast<std::function<void()>*>(data));
            (*j)();
        },
        owned);
}

Result<void> run_script(const std::string& window, const std::string& script) {
    QuovShellError e{};
    if (shell()->run_script(window.c_str(), script.c_str(), &e) < 0) return module_error(e);
    return {};
}

Result<void> create_window(WindowSpec spec) {
    // The hook may alter the spec, which is why it is taken by value and why this comes first: the
    // pointers copied below would go stale if a string changed afterwards.
    if (hooks.prepare_window) hooks.prepare_window(spec);
    // Zeroed, so has_geometry stays 0 when the spec has no geometry.
    QuovWindowSpec s{};
    s.label = spec.label.c_str();
    s.url = spec.url.c_str();
    s.title = spec.title.c_str();
    s.width = spec.width;
    s.height = spec.height;
    s.min_width = spec.min_width;
    s.min_height = spec.min_height;
    s.visible = spec.visible;
    s.transparent_title_bar = spec.transparent_title_bar;
    s.zoom_keys = spec.zoom_keys;
    if (spec.geometry) {
        const WindowGeometry& g = *spec.geometry;
        s.has_geometry = 1;
        s.geometry = {g.width,     g.height,     g.x,         g.y,
                      g.maximized, g.fullscreen, g.decorated, g.visible};
    }
    QuovShellError e{};
    // The strings belong to spec, which lives until this function returns, so the borrowed
    // pointers are valid throughout the call.
    if (shell()->create_window(&s, &e) < 0) return module_error(e);
    return {};
}

bool window_exists(const std::string& window) {
    // Only 1 counts as existing; a negative answer would read as false because this call has no
    // error to report.
    return shell()->window_exists(window.c_str()) == 1;
}

Result<void> navigate(const std::string& window, const std::string& url) {
    QuovShellError e{};
    if (shell()->navigate(window.c_str(), url.c_str(), &e) < 0) return module_error(e);
    return {};
}

Result<void> show(const std::string& window) {
    return call_table(shell()->show, window);
}
Result<void> hide(const std::string& window) {
    return call_table(shell()->hide, window);
}
Result<void> focus(const std::string& window) {
    return call_table(shell()->focus, window);
}
Result<void> unminimize(const std::string& window) {
    return call_table(shell()->unminimize, window);
}

Result<bool> is_fullscreen(const std::string& window) {
    QuovShellError e{};
    int answer = shell()->is_fullscreen(window.c_str(), &e);
    if (answer < 0) return module_error(e);
    return answer == 1;
}

Result<bool> is_shown(const std::string& window) {
    QuovShellError e{};
    int answer = shell()->is_shown(window.c_str(), &e);
    if (answer < 0) return module_error(e);
    return answer == 1;
}

Result<void> set_fullscreen(const std::string& window, bool on) {
    QuovShellError e{};
    if (shell()->set_fullscreen(window.c_str(), on, &e) < 0) return module_error(e);
    return {};
}

Result<PhysicalSize> inner_size(const std::string& window) {
    QuovShellError e{};
    PhysicalSize size;
    // The table gives size and scale in a single call; the scale is required as an output but
    // dropped here, just as scale_factor() drops the size.
    double scale = 1;
    if (shell()->inner_size(window.c_str(), &size.width, &size.height, &scale, &e) < 0)
        return module_error(e);
    return size;
}

Result<double> scale_factor(const std::string& window) {
    QuovShellError e{};
    int width = 0, height = 0;
    double scale = 1;
    if (shell()->inner_size(window.c_str(), &width, &height, &scale, &e) < 0)
        return module_error(e);
    return scale;
}

Result<void> set_size(const std::string& window, int width, int height) {
    QuovShellError e{};
    if (shell()->set_size(window.c_str(), width, height, &e) < 0) return module_error(e);
    return {};
}

Result<WindowGeometry> geometry(const std::string& window) {
    QuovShellError e{};
    QuovWindowGeometry g{};
    if (shell()->geometry(window.c_str(), &g, &e) < 0) return module_error(e);
    return from_module(g);
}

Result<std::string> current_url(const std::string& window) {
    QuovShellError e{};
    std::string url;
    // Copies the text while the callback runs. If the call then fails, whatever was copied is
    // discarded with url.
    auto take = [](void* context, const char* text) { *static_cast<std::string*>(context) = text; };
    if (shell()->current_url(window.c_str(), take, &url, &e) < 0) return module_error(e);
    return url;
}

std::vector<Monitor> monitors() {
    QuovMonitor found[16];
    int n = shell()->monitors(found, 16);
    std::vector<Monitor> out;
    // Bounded by both the answer and the array: an answer of 20 gives 16 monitors, and a negative
    // one gives an empty list.
    for (int i = 0; i < n && i < 16; ++i)
        out.push_back({found[i].x, found[i].y, found[i].width, found[i].height, found[i].scale,
                       found[i].primary != 0});
    return out;
}

// Runs the shell on the calling thread in a fixed order: store the hooks, init, release the
// waiting threads, run, then call the exiting hook and return the status. An init failure returns
// before running is set.
Result<int> run(const ShellOptions& options, ShellHooks attached) {
    if (!loaded_table) return fail("the shell module is not loaded");
    hooks = std::move(attached);
    // An empty data folder is passed as null, so the module can tell "none given" from a path.
    QuovShellConfig config{options.application_id.c_str(),
                           options.data_folder.empty() ? nullptr : options.data_folder.c_str(),
                           options.language.c_str(), options.console_to_stdout ? 1 : 0,
                           options.largest_call_args};
    QuovShellError e{};
    if (loaded_table->init(&host_callbacks, &config, &e) < 0) return module_error(e);
    {
        // The flag is changed under the lock so that a thread between testing it and falling
        // asleep cannot miss the notification that follows.
        std::lock_guard lock(running_lock);
        running = true;
    }
    running_changed.notify_all();
    int status = loaded_table->run();
    if (hooks.exiting) hooks.exiting();
    return status;
}

void request_exit(int status) {
    // Goes through shell(), so a request from another thread waits until the shell runs before it
    // is passed on.
    shell()->request_exit(status);
}

}  // namespace web
}  // namespace quov
