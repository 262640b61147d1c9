// The program's side of the shell module's menus entry: menu.h, tray.h, notify.h and the
// question of dialogs.h carried out by the module, and its callbacks handed on to the program.
#include "platform/dialogs.h"
#include "platform/menu.h"
#include "platform/notify.h"
#include "platform/shell_menus.h"
#include "platform/tray.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quov {
namespace {

constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// Guards both click_handlers and action_handler. Callbacks copy a handler out under the lock and
// run the copy after releasing it, so a handler may itself call create_item() or
// set_action_handler() without locking this mutex twice.
std::mutex handlers_lock;
// Keyed by the id in ItemSpec; creating an item with an id already present replaces its handler.
std::map<std::string, tray::ClickHandler> click_handlers;
notify::ActionHandler action_handler;

void host_item_chosen(const char* id) {
    menu::item_chosen(id);
}

void host_tray_clicked(const char* tray_id, const QuovTrayClick* c) {
    tray::ClickHandler handler;
    {
        std::lock_guard guard(handlers_lock);
        auto it = click_handlers.find(tray_id);
        // A click from a tray id that create_item() never stored is dropped.
        if (it == click_handlers.end()) return;
        handler = it->second;
    }
    // Only the two left-button kinds are told apart; every other value from the module becomes
    // Other.
    tray::ClickKind kind = c->kind == QUOV_CLICK_LEFT_DOWN ? tray::ClickKind::LeftDown
                           : c->kind == QUOV_CLICK_LEFT_UP ? tray::ClickKind::LeftUp
                                                           : tray::ClickKind::Other;
    // create_item() stores whatever it is given, including an empty function, hence the test
    // before calling.
    if (handler) handler({kind, c->x, c->y, c->icon_x, c->icon_y, c->icon_width, c->icon_height});
}

void host_notification_action(const char* action, int has_id, int id) {
    notify::ActionHandler handler;
    {
        std::lock_guard guard(handlers_lock);
        handler = action_handler;
    }
    if (!handler) return;
    notify::Action event{action, std::nullopt};
    // The id counts only when has_id is non-zero, so has_id 1 with id 0 is a real id, not a
    // missing one.
    if (has_id) event.id = id;
    handler(event);
}

// Kept at namespace scope so that the pointer given to attach() stays valid for as long as the
// program runs.
const QuovMenusHost host_callbacks = {host_item_chosen, host_tray_clicked,
                                      host_notification_action};

// The module's menus table, attached to our callbacks the first time it is asked for.
const QuovMenusTable* menus_table() {
    static std::mutex lock;
    static const QuovMenusTable* table = nullptr;
    // Held through attach() as well, so the callbacks are attached once even if several threads
    // arrive first together. The mutex is not recursive, so attach() must not lead back into this
    // function on the same thread.
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovMenusEntryFn>(loaded_shell_symbol(QUOV_MENUS_ENTRY));
    // A null table is not remembered as final; the next call tries the lookup again.
    table = entry ? entry(QUOV_MENUS_VERSION) : nullptr;
    if (table) table->attach(&host_callbacks);
    return table;
}

Result<void> checked(int result, const QuovShellError& error) {
    if (result < 0) return fail(error.text);
    return {};
}

}  // namespace

namespace menu {

Result<void> set_app_menu(const Menu& menu) {
    const QuovMenusTable* table = menus_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    // The string from menu_json() is a temporary that lasts until the end of this statement, which
    // covers the table call but nothing after it.
    return checked(table->set_app_menu(menu_json(menu).c_str(), &error), error);
}

std::optional<std::string> focused_window() {
    const QuovMenusTable* table = menus_table();
    if (!table) return std::nullopt;
    std::string label;
    auto take = [](void* context, const char* text) { *static_cast<std::string*>(context) = text; };
    // Only an answer of 1 means a label was handed over; anything else, failures included, becomes
    // nullopt.
    if (table->focused_window(take, &label) != 1) return std::nullopt;
    return label;
}

Result<void> reload_window(const std::string& window) {
    const QuovMenusTable* table = menus_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->reload(window.c_str(), &error), error);
}

}  // namespace menu

namespace tray {

Result<void> create_item(const ItemSpec& spec, const menu::Menu& menu, ClickHandler on_click) {
    const QuovMenusTable* table = menus_table();
    if (!table) return fail(kNotLoaded);
    {
        std::lock_guard guard(handlers_lock);
        // Stored before the tray is created, so a click arriving straight after creation already
        // finds its handler.
        click_handlers[spec.id] = std::move(on_click);
    }
    // The struct only borrows pointers into spec and so holds good just as long as spec does. The
    // icon goes as pointer and size because PNG data can contain zero bytes.
    QuovTraySpec s{spec.id.c_str(),
                   reinterpret_cast<const unsigned char*>(spec.icon_png.data()),
                   spec.icon_png.size(),
                   spec.tooltip.c_str(),
                   spec.template_image ? 1 : 0,
                   spec.menu_on_left_click ? 1 : 0,
                   spec.icon_name.c_str(),
                   spec.icon_theme_path.c_str()};
    QuovShellError error{};
    return checked(table->create_tray(&s, menu::menu_json(menu).c_str(), &error), error);
}

bool item_exists(const std::string& id) {
    const QuovMenusTable* table = menus_table();
    // A missing module reads as "no such item", not as an error.
    return table && table->tray_exists(id.c_str()) == 1;
}

Result<void> set_menu(const std::string& id, const menu::Menu& menu) {
    const QuovMenusTable* table = menus_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->set_tray_menu(id.c_str(), menu::menu_json(menu).c_str(), &error), error);
}

}  // namespace tray

namespace notify {

void set_action_handler(ActionHandler handler) {
    {
        std::lock_guard guard(handlers_lock);
        // The handler is stored before the attach below, so an action reported as soon as the
        // callbacks are attached is not lost. If the module is not loaded yet, the handler waits
        // here until a later menus_table() call attaches.
        action_handler = std::move(handler);
    }
    menus_table();  // attaching subscribes to the server's signals
}

void show(std::int32_t id, const std::string& title, const std::string& body, ShownFn done) {
    const QuovMenusTable* table = menus_table();
    // Without a table the caller still hears back, at once and on its own thread.
    if (!table) return done(fail(kNotLoaded));
    table->notify(
        id, title.c_str(), body.c_str(),
        [](void* context, int ok, const char* error) {
            // Takes back the function allocated below and frees it after the call, even if the
            // call throws. The module must therefore call back exactly once: never would leak it,
            // twice would use freed memory. A null error text is passed on as an empty string.
            std::unique_ptr<ShownFn> fn(static_cast<ShownFn*>(context));
            if (ok)
                (*fn)(Result<void>{});
            else
                (*fn)(fail(error ? error : ""));
        },
        new ShownFn(std::move(done)));
}

}  // namespace notify

namespace dialogs {

void ask(const Question& question, std::function<void(bool)> answer) {
    const QuovMenusTable* table = menus_table();
    // No module gives the same answer as a refusal, so the caller need not treat it separately.
    if (!table) return answer(false);
    using AnswerFn = std::function<void(bool)>;
    table->ask(
        int(question.kind), question.title.c_str(), question.message.c_str(),
        question.confirm.c_str(), question.cancel.c_str(),
        [](void* context, int confirmed) {
            // Ownership works as in notify::show: the heap copy passed as context is released by
            // this single callback.
            std::unique_ptr<AnswerFn> fn(static_cast<AnswerFn*>(context));
            (*fn)(confirmed != 0);
        },
        new AnswerFn(std::move(answer)));
}

}  // namespace dialogs
}  // namespace quov
