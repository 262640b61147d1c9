// Where each window's navigations and new-window requests go: loaded in place, handed to the
// `web` window, the browser, the mail program or the phone handler, opened as a pop-up inside the
// program, or refused. The shell asks on the main thread and waits; the deciding functions only
// start other work (a window, the opener) and never wait for it.
#pragma once

#include "base/result.h"
#include "platform/shell_links.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

// Which set of rules a window follows, by its label: "main"; "web" and the "popup-<n>" windows;
// everything else (panel, lookup) shows only the program's own pages.
enum class WindowRules { Main, Web, AppOnly };
WindowRules window_rules(std::string_view label);

enum class NavigationStep {
    Allow,
    Refuse,                // silently
    RefuseAndRoute,        // route_outside_link
    RefuseAndOpenOutside,  // open_outside
    RefuseAndWarn,         // "blocked navigation to a {}: link"
};
NavigationStep navigation_step(WindowRules rules, std::string_view url);

// Carries the step out; true lets the web view load the URL.
bool decide_navigation(std::string_view label, std::string_view url);

enum class NewWindowStep {
    Popup,
    Deny,                // silently (windows without a new-window handler)
    DenyAndRoute,        // route_outside_link
    DenyAndOpenOutside,  // open_outside
    DenyAndWarn,         // "refused a pop-up to a {}: link"
};
NewWindowStep new_window_step(WindowRules rules, const NewWindowRequest& request);

// Carries the step out; a plan when a pop-up is to be built, else the request is denied.
std::optional<PopupPlan> decide_new_window(std::string_view label, const NewWindowRequest& request);

// Whether a size could make a request for `url` a pop-up; when it cannot, the decision without a
// size is carried out here and is final.
bool popup_possible(std::string_view label, std::string_view url);

// The next pop-up's plan: labels popup-1, popup-2, ... for the life of the process.
PopupPlan next_popup(const NewWindowRequest& request);

// An https URL whose host (trailing dots removed, lower-cased) is one of the site domains or lies
// under one of them. is_service_link uses both regions' site domains.
bool is_service_link_for(std::string_view url, const std::vector<std::string>& domains);
// The site domains of both regions: a link is the service's whichever region is chosen.
std::vector<std::string> service_domains();
bool is_service_link(std::string_view url);

// A link a program screen was about to follow: a service link to the `web` window, http, https,
// mailto and tel to the system, anything else refused with a warning.
void route_outside_link(std::string_view url);
// http, https, mailto and tel to the system's default handler; anything else refused.
void open_outside(std::string_view url);

// The command deals_open_link: a site path or an absolute URL shown in an answer, opened as the
// chat screen, a site page in the `web` window or in the browser; "not a link" for anything else.
Result<void> deals_open_link(std::string_view text);
void register_links_commands();

// The script every document of the `web` window and its pop-ups gets before its own scripts:
// on our own and the service's pages, a left click on a plain link to a foreign http(s) host
// opens it through window.open without a size, which sends it to the browser.
std::string web_startup_script();
std::string web_startup_script_for(const std::vector<std::string>& domains);

}  // namespace quov
