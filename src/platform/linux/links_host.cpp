// The program's side of the shell module's links entry: the callbacks through which it decides
// navigations, pop-ups and downloads, and cookies.h, opener.h and message_dialog.h carried out by
// the module.
#include "platform/shell_links.h"

#include "platform/cookies.h"
#include "platform/message_dialog.h"
#include "platform/opener.h"
#include "shell/downloads.h"
#include "shell/links.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quov {
namespace {

constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// The module's links table, once the module is in the process (it is never unloaded).
const QuovLinksTable* links_table() {
    static std::mutex lock;
    static const QuovLinksTable* table = nullptr;
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovLinksEntryFn>(loaded_shell_symbol(QUOV_LINKS_ENTRY));
    table = entry ? entry(QUOV_LINKS_VERSION) : nullptr;
    return table;
}

std::optional<std::pair<int, int>> pair_if(int present, int a, int b) {
    if (!present) return std::nullopt;
    return std::pair{a, b};
}

int host_decide_navigation(const char* label, const char* url) {
    return decide_navigation(label, url) ? 1 : 0;
}

int host_new_window_possible(const char* label, const char* url) {
    // Whether a size could make it a pop-up; if not, the decision without one is final.
    NewWindowRequest sized{url, std::pair{1, 1}, std::nullopt};
    if (new_window_step(window_rules(label), sized) == NewWindowStep::Popup) return 1;
    decide_new_window(label, NewWindowRequest{url, std::nullopt, std::nullopt});
    return 0;
}

int host_decide_new_window(const char* label, const QuovNewWindow* request, QuovPopupPlan* plan) {
    NewWindowRequest asked{request->url,
                           pair_if(request->has_size, request->width, request->height),
                           pair_if(request->has_position, request->x, request->y)};
    auto decided = decide_new_window(label, asked);
    if (!decided) return 0;
    std::snprintf(plan->label, sizeof plan->label, "%s", decided->label.c_str());
    std::snprintf(plan->title, sizeof plan->title, "%s", decided->title.c_str());
    plan->width = decided->width;
    plan->height = decided->height;
    plan->has_position = decided->position.has_value();
    plan->x = decided->position ? decided->position->first : 0;
    plan->y = decided->position ? decided->position->second : 0;
    return 1;
}

// Only the `web` window and its pop-ups have a download handler; elsewhere the shell's own
// saving goes on unobserved.
int host_download_started(const char* label, const char* url, const char* destination) {
    if (window_rules(label) != WindowRules::Web) return 1;
    return on_download_started(url, destination) ? 1 : 0;
}

void host_download_finished(const char* label, const char* url, const char* path, int ok) {
    if (window_rules(label) != WindowRules::Web) return;
    on_download_finished(url, path ? std::optional<std::string>(path) : std::nullopt, ok != 0);
}

Result<void> checked(int result, const QuovShellError& error) {
    if (result < 0) return fail(error.text);
    return {};
}

}  // namespace

namespace web {

void attach_link_hooks() {
    const QuovLinksTable* table = links_table();
    if (!table) return;
    static const std::string script = web_startup_script();
    QuovLinkHost host{host_decide_navigation, host_new_window_possible, host_decide_new_window,
                      host_download_started,  host_download_finished,   script.c_str()};
    table->attach(&host);
}

Result<WebCookies> read_web_cookies(const std::string& window) {
    const QuovLinksTable* table = links_table();
    if (!table) return fail(kNotLoaded);
    WebCookies read;
    QuovShellError error{};
    int result = table->read_cookies(
        window.c_str(),
        [](void* context, const QuovCookie* cookies, int count) {
            auto& list = static_cast<WebCookies*>(context)->cookies;
            for (int i = 0; i < count; ++i) {
                Cookie cookie{cookies[i].name, cookies[i].value, std::nullopt};
                if (cookies[i].domain) cookie.domain = cookies[i].domain;
                list.push_back(std::move(cookie));
            }
        },
        &read, &error);
    if (result < 0) return fail(error.text);
    read.window_found = result == 0;
    return read;
}

void show_message_dialog(MessageKind kind, const std::string& title, const std::string& message) {
    if (const QuovLinksTable* table = links_table()) {
        table->message_dialog(int(kind), title.c_str(), message.c_str());
    }
}

}  // namespace web

namespace opener {

Result<void> open_uri(const std::string& uri) {
    const QuovLinksTable* table = links_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->open_uri(uri.c_str(), &error), error);
}

Result<void> open_file(const std::string& path) {
    const QuovLinksTable* table = links_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->open_file(path.c_str(), &error), error);
}

Result<void> reveal_file(const std::string& path) {
    const QuovLinksTable* table = links_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->reveal_file(path.c_str(), &error), error);
}

}  // namespace opener
}  // namespace quov
