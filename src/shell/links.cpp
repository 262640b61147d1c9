/*
 * Decides where a link goes: within its window, to a pop-up, to the web window, to an app screen,
 * to the system, or nowhere. The window's label gives its rules, navigation_step and
 * new_window_step turn rules and address into a step without acting, and decide_navigation and
 * decide_new_window carry that step out. deals_open_link takes its own route for addresses given
 * to the command. The startup script turns outside links on service pages into window.open calls,
 * which come back through the new-window rules. The only state kept here is the pop-up counter.
 */
#include "shell/links.h"

#include "base/log.h"
#include "base/url.h"
#include "core/commands.h"
#include "core/region.h"
#include "platform/local_pages.h"
#include "platform/opener.h"
#include "shell/site_pages.h"
#include "shell/web_window.h"
#include "shell/windows.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace quov {

namespace {

constexpr std::string_view kLinksTarget = "quov_desktop::links";
constexpr std::string_view kWindowsTarget = "quov_desktop::windows";
constexpr std::string_view kPopupTitle = "QUOV";
constexpr std::string_view kPopupPrefix = "popup-";
constexpr std::string_view kNotALink = "not a link";
constexpr std::string_view kChatPath = "/chat";
constexpr std::string_view kChatScreen = "chat.html";
constexpr int kPopupWidth = 1200;
constexpr int kPopupHeight = 820;

std::atomic<std::uint32_t> popup_counter{0};

// An address that cannot be split gives an empty scheme, which is in none of the lists below and
// so ends in a refusal.
std::string scheme_of(std::string_view url) {
    auto parts = split_url(url);
    return parts ? parts->scheme : std::string();
}

bool is_one_of(std::string_view scheme, std::initializer_list<std::string_view> schemes) {
    for (auto s : schemes) {
        if (scheme == s) return true;
    }
    return false;
}

// The only schemes passed to the system opener. Any other, such as file, is refused and logged by
// the callers.
bool handed_to_system(std::string_view scheme) {
    return is_one_of(scheme, {"http", "https", "mailto", "tel"});
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The placeholder must occur in the text: if find returned npos, std::string::replace would throw
// std::out_of_range. Only the first occurrence is replaced.
void replace_once(std::string& text, std::string_view placeholder, const std::string& value) {
    text.replace(text.find(placeholder), placeholder.size(), value);
}

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

}  // namespace

// Both regions' domains count as the service, whichever region is chosen.
std::vector<std::string> service_domains() {
    return {region_site_domain(Region::China), region_site_domain(Region::Global)};
}

// The main and web labels must match exactly, while pop-ups match by prefix, so "popup-3" gets the
// web rules. An unknown label falls to AppOnly, the strictest set, which refuses outside addresses
// without opening them elsewhere.
WindowRules window_rules(std::string_view label) {
    if (label == kMainWindow) return WindowRules::Main;
    if (label == kWebWindow || label.substr(0, kPopupPrefix.size()) == kPopupPrefix) {
        return WindowRules::Web;
    }
    return WindowRules::AppOnly;
}

NavigationStep navigation_step(WindowRules rules, std::string_view url) {
    std::string scheme = scheme_of(url);
    switch (rules) {
        case WindowRules::Main:
            return is_app_url(url) ? NavigationStep::Allow : NavigationStep::RefuseAndRoute;
        case WindowRules::AppOnly:
            return is_app_url(url) ? NavigationStep::Allow : NavigationStep::Refuse;
        case WindowRules::Web:
            if (scheme == kLocalScheme) return NavigationStep::Allow;
            if (is_one_of(scheme, {"http", "https", "blob", "data", "about"})) {
                return NavigationStep::Allow;
            }
            if (is_one_of(scheme, {"mailto", "tel"})) return NavigationStep::RefuseAndOpenOutside;
            return NavigationStep::RefuseAndWarn;
    }
    // Reached only by a value outside the enum; it refuses rather than allows.
    return NavigationStep::Refuse;
}

// True only for Allow. The other steps do their side effect here, so one call can open a window or
// the browser and still answer false; call it once per navigation.
bool decide_navigation(std::string_view label, std::string_view url) {
    switch (navigation_step(window_rules(label), url)) {
        case NavigationStep::Allow:
            return true;
        case NavigationStep::Refuse:
            break;
        case NavigationStep::RefuseAndRoute:
            route_outside_link(url);
            break;
        case NavigationStep::RefuseAndOpenOutside:
            open_outside(url);
            break;
        case NavigationStep::RefuseAndWarn:
            log_warn(kLinksTarget, "blocked navigation to a {}: link", scheme_of(url));
            break;
    }
    return false;
}

// The window's rules come before the scheme, so app screens never get a pop-up, whatever the
// address. In web windows, a sized https request becomes a pop-up for any host and an unsized one
// only for a service host; plain http goes outside even with a size.
NewWindowStep new_window_step(WindowRules rules, const NewWindowRequest& request) {
    if (rules == WindowRules::Main) return NewWindowStep::DenyAndRoute;
    if (rules == WindowRules::AppOnly) return NewWindowStep::Deny;
    std::string scheme = scheme_of(request.url);
    if (is_one_of(scheme, {"about", "blob"})) return NewWindowStep::Popup;
    if (scheme == "https") {
        // Sign-in providers open their windows with a size; a plain target="_blank" link or a
        // window.open without one goes to the browser.
        return request.size || is_service_link(request.url) ? NewWindowStep::Popup
                                                            : NewWindowStep::DenyAndOpenOutside;
    }
    if (is_one_of(scheme, {"http", "mailto", "tel"})) return NewWindowStep::DenyAndOpenOutside;
    return NewWindowStep::DenyAndWarn;
}

std::optional<PopupPlan> decide_new_window(std::string_view label,
                                           const NewWindowRequest& request) {
    switch (new_window_step(window_rules(label), request)) {
        case NewWindowStep::Popup:
            return next_popup(request);
        case NewWindowStep::Deny:
            break;
        case NewWindowStep::DenyAndRoute:
            route_outside_link(request.url);
            break;
        case NewWindowStep::DenyAndOpenOutside:
            open_outside(request.url);
            break;
        case NewWindowStep::DenyAndWarn:
            log_warn(kWindowsTarget, "refused a pop-up to a {}: link", scheme_of(request.url));
            break;
    }
    return std::nullopt;
}

bool popup_possible(std::string_view label, std::string_view url) {
    // The made-up 1 by 1 size asks for the most favourable case, since a size can only turn an
    // https address into a pop-up. Asking the step alone uses up no pop-up number.
    NewWindowRequest sized{std::string(url), std::pair{1, 1}, std::nullopt};
    if (new_window_step(window_rules(label), sized) == NewWindowStep::Popup) return true;
    // Called for its side effect of routing, opening or logging. The result can be dropped: an
    // address refused with a size is refused without one too, so no plan is lost.
    decide_new_window(label, NewWindowRequest{std::string(url), std::nullopt, std::nullopt});
    return false;
}

PopupPlan next_popup(const NewWindowRequest& request) {
    // fetch_add returns the old value, so the first label is "popup-1". The shared prefix is what
    // makes window_rules give the new window the web rules.
    std::uint32_t n = popup_counter.fetch_add(1) + 1;
    PopupPlan plan;
    plan.label = fmt::format("{}{}", kPopupPrefix, n);
    plan.title = kPopupTitle;
    plan.width = request.size ? request.size->first : kPopupWidth;
    plan.height = request.size ? request.size->second : kPopupHeight;
    plan.position = request.position;
    return plan;
}

// Accepts https only, and compares the host in lower case without trailing dots. The domains must
// already be in lower case, as they are compared as given.
bool is_service_link_for(std::string_view url, const std::vector<std::string>& domains) {
    auto parts = split_url(url);
    if (!parts || parts->scheme != "https" || !parts->host || parts->host->empty()) return false;
    std::string_view host = *parts->host;
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string lowered = lower_ascii(host);
    for (const auto& domain : domains) {
        if (lowered == domain) return true;
        // A subdomain must end in the domain with a dot just before it. With "example.com" (11
        // characters), "a.example.com" has 13 and index 13 - 11 - 1 = 1 is the dot, so it matches;
        // "badexample.com" has a "d" at index 2 and does not.
        if (lowered.size() > domain.size() &&
            lowered.compare(lowered.size() - domain.size(), domain.size(), domain) == 0 &&
            lowered[lowered.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

bool is_service_link(std::string_view url) {
    return is_service_link_for(url, service_domains());
}

void route_outside_link(std::string_view url) {
    // Tested first because service links are https and would otherwise be handed to the system
    // browser below.
    if (is_service_link(url)) {
        open_web_window(std::string(url));
        return;
    }
    std::string scheme = scheme_of(url);
    if (handed_to_system(scheme)) {
        open_outside(url);
        return;
    }
    log_warn(kWindowsTarget, "blocked a link to a {}: address from an app screen", scheme);
}

void open_outside(std::string_view url) {
    auto parts = split_url(url);
    std::string scheme = parts ? parts->scheme : std::string();
    // Checked again here because callers such as decide_new_window come straight in. It also stops
    // an address that could not be split, so parts is set in the code below.
    if (!handed_to_system(scheme)) {
        log_warn(kLinksTarget, "refused to open a {}: link outside the app", scheme);
        return;
    }
    if (auto opened = opener::open_uri(std::string(url)); !opened) {
        // Logs the host, or the scheme for addresses without one such as mailto, and never the
        // full address with its path and query.
        std::string where = parts->host && !parts->host->empty() ? *parts->host : scheme;
        log_error(kLinksTarget, "could not open {} in the browser: {}", where, opened.error_text());
    }
}

Result<void> deals_open_link(std::string_view text) {
    // Anything shaped like a path of the site goes there, so a path the site cannot take is
    // refused as such rather than as no link at all.
    if (text.starts_with('/') && !text.starts_with("//")) {
        // Record pages get the first try; the site page is opened only when open_record_page
        // declines.
        if (open_record_page(text)) return {};
        return open_site_page(text);
    }
    auto url = split_url(text);
    // A host is required, so "mailto:" addresses are answered as not a link here, although
    // open_outside would take them.
    if (!url || !url->host) return fail(std::string(kNotALink));
    if (is_service_link(text)) {
        if (url_rest_path(url->rest) == kChatPath) {
            for (const auto& [key, value] : form_decode(url_rest_query(url->rest))) {
                if (key != "session_id") continue;
                // The first session_id decides: for "session_id=&session_id=7" the blank value
                // ends the search and the address is opened as an ordinary page. A value that is
                // not blank is passed on untrimmed.
                if (trim_blanks(value).empty()) break;
                open_screen(kChatScreen, {{"chat", value}});
                return {};
            }
        }
        // Only the path and query are kept, not the host. An empty rest becomes "/" and "?a=1"
        // becomes "/?a=1", so the page openers get a leading slash.
        std::string from_path =
            url->rest.empty() || url->rest[0] != '/' ? "/" + url->rest : url->rest;
        if (open_record_page(from_path)) return {};
        return open_site_page(from_path);
    }
    if (url->scheme == "http" || url->scheme == "https") {
        // Success here means the link was handed over; open_outside only logs a failure to open
        // it.
        open_outside(text);
        return {};
    }
    return fail(std::string(kNotALink));
}

void register_links_commands() {
    attach_command_body(
        "deals_open_link",
        [](const CommandArgs& args, const Caller&) -> Result<nlohmann::ordered_json> {
            auto opened = deals_open_link(args.text("url"));
            if (!opened) return opened.error();
            return nlohmann::ordered_json(nullptr);
        });
}

std::string web_startup_script() {
    return web_startup_script_for(service_domains());
}

// The script does nothing unless the page is a local one or on a service domain. There it catches
// plain left clicks on http and https links to other hosts and calls window.open without a size,
// which new_window_step answers by opening the browser. Service links, downloads and other schemes
// keep their normal behaviour.
std::string web_startup_script_for(const std::vector<std::string>& domains) {
    // The page's own view of hosts is already lower case without trailing dots, so the test here
    // is a plain comparison.
    constexpr std::string_view kScript = R"JS((function () {
  var domains = @DOMAINS@;
  function isService(host) {
    for (var i = 0; i < domains.length; i++) {
      var d = domains[i];
      if (host === d || host.slice(-(d.length + 1)) === "." + d) return true;
    }
    return false;
  }
  var here = window.location;
  if (here.protocol !== @SCHEME@ && here.hostname !== @HOST@ && !isService(here.hostname)) return;
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var start = event.target;
    if (start && start.nodeType !== 1) start = start.parentElement;
    var link = start && start.closest ? start.closest("a[href]") : null;
    if (!link || link.hasAttribute("download")) return;
    var url;
    try { url = new URL(link.getAttribute("href"), here.href); } catch (e) { return; }
    if ((url.protocol !== "https:" && url.protocol !== "http:") || isService(url.hostname)) return;
    event.preventDefault();
    window.open(url.href, "_blank", "noopener");
  }, true);
})();
)JS";
    std::string script(kScript);
    // JSON text is also a valid JavaScript literal, so dump supplies the quotes and escapes, and
    // the placeholders must stand unquoted in the script.
    replace_once(script, "@DOMAINS@", nlohmann::json(domains).dump());
    // The colon is added because location.protocol includes it.
    replace_once(script, "@SCHEME@", nlohmann::json(std::string(kLocalScheme) + ":").dump());
    replace_once(script, "@HOST@", nlohmann::json(std::string(kLocalHost)).dump());
    return script;
}

}  // namespace quov
