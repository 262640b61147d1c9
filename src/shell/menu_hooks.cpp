/*
 * Holds the one set of menu hooks behind a lock, so modules can each add theirs in separate calls.
 */
#include "shell/menu_hooks.h"

#include <mutex>

namespace quov {
namespace {

std::mutex hooks_lock;
MenuHooks the_hooks;

template <typename F>
void replace_if_set(F& kept, const F& given) {
    // An empty hook is skipped, so a hook can be replaced but not cleared.
    if (given) kept = given;
}

}  // namespace

void set_menu_hooks(const MenuHooks& hooks) {
    std::lock_guard guard(hooks_lock);
    replace_if_set(the_hooks.toggle_panel, hooks.toggle_panel);
    replace_if_set(the_hooks.hide_panel, hooks.hide_panel);
    replace_if_set(the_hooks.toggle_lookup, hooks.toggle_lookup);
    replace_if_set(the_hooks.report_list_snapshot, hooks.report_list_snapshot);
    replace_if_set(the_hooks.calendar_usage_declared, hooks.calendar_usage_declared);
    replace_if_set(the_hooks.toggle_meeting_prep, hooks.toggle_meeting_prep);
    replace_if_set(the_hooks.quit, hooks.quit);
}

// Callers run hooks from this copy after the lock is released, so a hook may itself call
// set_menu_hooks without deadlock.
MenuHooks menu_hooks() {
    std::lock_guard guard(hooks_lock);
    return the_hooks;
}

}  // namespace quov
