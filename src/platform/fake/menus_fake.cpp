/*
 * Plays the desktop's part for menus, the tray, notifications and questions: requests are written
 * into one process-wide State, which the fake_menus functions read, reset or act on. Access to it
 * goes through State::lock. Handlers and answers are taken out under that lock and called after it
 * is released, so they may call back into these functions; the mutex is not recursive, and calling
 * them while holding it would deadlock. An operation that can fail looks up its name in the
 * failures first and records nothing when it finds one.
 */
#include "platform/fake/menus_fake.h"

#include <deque>
#include <functional>
#include <mutex>

namespace quov {
namespace {

struct State {
    std::mutex lock;
    fake_menus::Recorded recorded;
    std::map<std::string, tray::ClickHandler> clicks;
    notify::ActionHandler action;
    // The default false answers each question "no" at once; nullopt makes ask hold the question
    // instead.
    std::optional<bool> answer = false;
    std::deque<std::function<void(bool)>> held;
};

State& state() {
    static State s;
    return s;
}

// The caller must already hold the lock: taking it here again would deadlock. The error text is
// returned as a copy.
std::optional<std::string> failure(const std::string& operation) {
    auto& failures = state().recorded.failures;
    auto it = failures.find(operation);
    if (it == failures.end()) return std::nullopt;
    return it->second;
}

}  // namespace

namespace fake_menus {

Recorded snapshot() {
    std::lock_guard guard(state().lock);
    return state().recorded;
}

void fail(const std::string& operation, std::optional<std::string> error) {
    std::lock_guard guard(state().lock);
    if (error)
        state().recorded.failures[operation] = *error;
    else
        state().recorded.failures.erase(operation);
}

// The members are cleared one by one because a State holds a mutex and cannot be assigned as a
// whole. Failures go too, being part of Recorded, and held questions are dropped without being
// answered.
void reset() {
    std::lock_guard guard(state().lock);
    state().recorded = Recorded{};
    state().clicks.clear();
    state().action = nullptr;
    state().answer = false;
    state().held.clear();
}

// Affects later questions only: those already held stay queued until answer_question takes them.
void answer_questions_with(std::optional<bool> confirmed) {
    std::lock_guard guard(state().lock);
    state().answer = confirmed;
}

bool answer_question(bool confirmed) {
    std::function<void(bool)> answer;
    {
        std::lock_guard guard(state().lock);
        if (state().held.empty()) return false;
        // Taken off the queue before it is called, so a new question that the answer asks goes to
        // the back and is not mistaken for this one.
        answer = std::move(state().held.front());
        state().held.pop_front();
    }
    answer(confirmed);
    return true;
}

std::size_t held_questions() {
    std::lock_guard guard(state().lock);
    return state().held.size();
}

void set_focused_window(std::optional<std::string> window) {
    std::lock_guard guard(state().lock);
    state().recorded.focused = std::move(window);
}

void click_tray(const std::string& id, const tray::Click& click) {
    tray::ClickHandler handler;
    {
        std::lock_guard guard(state().lock);
        // An unknown id yields an empty handler, and the click does nothing.
        handler = state().clicks[id];
    }
    if (handler) handler(click);
}

void act_on_notification(const notify::Action& action) {
    notify::ActionHandler handler;
    {
        std::lock_guard guard(state().lock);
        handler = state().action;
    }
    if (handler) handler(action);
}

}  // namespace fake_menus

namespace menu {

Result<void> set_app_menu(const Menu& menu) {
    std::lock_guard guard(state().lock);
    if (auto error = failure("app_menu")) return quov::fail(*error);
    state().recorded.app_menu = menu;
    return {};
}

std::optional<std::string> focused_window() {
    std::lock_guard guard(state().lock);
    return state().recorded.focused;
}

Result<void> reload_window(const std::string& window) {
    std::lock_guard guard(state().lock);
    if (auto error = failure("reload")) return quov::fail(*error);
    state().recorded.reloads.push_back(window);
    return {};
}

}  // namespace menu

namespace tray {

Result<void> create_item(const ItemSpec& spec, const menu::Menu& menu, ClickHandler on_click) {
    std::lock_guard guard(state().lock);
    if (auto error = failure("create_tray")) return quov::fail(*error);
    // Creating an item again under the same id replaces its menu, spec and click handler.
    state().recorded.trays[spec.id] = menu;
    state().recorded.tray_specs[spec.id] = spec;
    state().clicks[spec.id] = std::move(on_click);
    return {};
}

bool item_exists(const std::string& id) {
    std::lock_guard guard(state().lock);
    return state().recorded.trays.count(id) > 0;
}

Result<void> set_menu(const std::string& id, const menu::Menu& menu) {
    std::lock_guard guard(state().lock);
    if (auto error = failure("set_tray_menu")) return quov::fail(*error);
    state().recorded.trays[id] = menu;
    // The map keeps only the latest menu of an item, so this count is what shows repeated sets;
    // refused ones are not counted.
    ++state().recorded.tray_menu_sets;
    return {};
}

}  // namespace tray

namespace notify {

void set_action_handler(ActionHandler handler) {
    std::lock_guard guard(state().lock);
    state().action = std::move(handler);
}

// Calls done exactly once, on the calling thread and before returning, with the lock released.
void show(std::int32_t id, const std::string& title, const std::string& body, ShownFn done) {
    std::optional<std::string> error;
    {
        std::lock_guard guard(state().lock);
        error = failure("notify");
        if (!error) state().recorded.notifications.push_back({id, title, body});
    }
    if (error)
        done(quov::fail(*error));
    else
        done(Result<void>{});
}

}  // namespace notify

namespace dialogs {

void ask(const Question& question, std::function<void(bool)> answer) {
    std::optional<bool> now;
    {
        std::lock_guard guard(state().lock);
        // Recorded in both modes, so a held question is visible in a snapshot before it is
        // answered.
        state().recorded.questions.push_back(question);
        now = state().answer;
        if (!now) {
            state().held.push_back(std::move(answer));
            return;
        }
    }
    answer(*now);
}

}  // namespace dialogs
}  // namespace quov
