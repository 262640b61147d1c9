/*
 * Builds the sets of callbacks through which the platform layer asks the shell layer what to do
 * with links, pop-ups, downloads and file drops. Nothing is decided while they are built; the
 * callbacks run later, when a web view or a drop calls them. main installs all three before it
 * loads the shell module.
 */
#include "app/link_hooks.h"

#include "folders/drop.h"
#include "online/records.h"
#include "platform/web.h"
#include "shell/downloads.h"
#include "shell/links.h"
#include "shell/site_pages.h"
#include "shell/windows.h"

namespace quov {

web::LinkDecisions link_decisions() {
    web::LinkDecisions decisions;
    decisions.navigation = decide_navigation;
    decisions.popup_possible = popup_possible;
    decisions.new_window = decide_new_window;
    // Only the `web` window and its pop-ups have a download handler; elsewhere the shell's own
    // saving goes on unobserved.
    decisions.download_started = [](std::string_view label, const std::string& url,
                                    const std::string& destination) {
        if (window_rules(label) != WindowRules::Web) return true;
        return on_download_started(url, destination);
    };
    decisions.download_finished = [](std::string_view label, const std::string& url,
                                     const std::optional<std::string>& path, bool succeeded) {
        if (window_rules(label) != WindowRules::Web) return;
        on_download_finished(url, path, succeeded);
    };
    // Unlike the callbacks around it, this is called now: the decisions carry its result, not the
    // function.
    decisions.startup_script = web_startup_script();
    return decisions;
}

void set_record_page_hooks() {
    set_record_page_opener(open_entity_page);
}

drops::DropHooks drop_hooks() {
    drops::DropHooks hooks;
    // Each callback captures its own copy of the name, since both outlive this function.
    const std::string main(kMainWindow);
    hooks.hovering = [main](bool inside) {
        log_failure(inside ? kShowDropArea : kHideDropArea,
                    web::run_script(main, inside ? kDragEnterScript : kDragLeaveScript));
    };
    hooks.dropped = [main](const std::string& uri_list) {
        // The paths are kept before the page hears of the drop, and the script passes it only the
        // count, never the paths themselves.
        const std::size_t count = keep_dropped_paths(paths_of_uri_list(uri_list));
        log_failure(kAddDroppedFiles, web::run_script(main, dropped_script(count)));
    };
    return hooks;
}

}  // namespace quov
