#include "app/link_hooks.h"

#include "shell/downloads.h"
#include "shell/links.h"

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
    decisions.startup_script = web_startup_script();
    return decisions;
}

}  // namespace quov
