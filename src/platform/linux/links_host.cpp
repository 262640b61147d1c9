// The program's side of the shell module's links entry: the callbacks through which it decides
// navigations, pop-ups and downloads, and cookies.h, opener.h and message_dialog.h carried out by
// the module.
#include "platform/shell_links.h"

#include "platform/cookies.h"
#include "platform/message_dialog.h"
#include "platform/opener.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quov {
namespace {

using web::LinkDecisions;

// Given as the error by each call below that returns a Result when links_table() comes back null.
constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// The module's links table, once the module is in the process (it is never unloaded).
const QuovLinksTable* links_table() {
    // The lock covers both the lookup and the cached pointer, so threads calling at once agree on
    // one table. Only a table that was found is kept: a null answer is looked up again next time,
    // so a call made before the module is loaded does not spoil later ones.
    static std::mutex lock;
    static const QuovLinksTable* table = nullptr;
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovLinksEntryFn>(loaded_shell_symbol(QUOV_LINKS_ENTRY));
    table = entry ? entry(QUOV_LINKS_VERSION) : nullptr;
    return table;
}

// The one set that the callbacks consult. They fetch it afresh on each call, so functions
// installed after attach_link_hooks() still take effect. No lock is taken, so replacing the set
// must not overlap a running callback.
LinkDecisions& decisions() {
    static LinkDecisions set;
    return set;
}

// The flag alone decides: pair_if(0, 800, 600) is nullopt, while pair_if(1, 0, 0) is a real pair
// of zeros.
std::optional<std::pair<int, int>> pair_if(int present, int a, int b) {
    if (!present) return std::nullopt;
    return std::pair{a, b};
}

int host_decide_navigation(const char* label, const char* url) {
    auto& decide = decisions().navigation;
    // The conditional applies to the whole && expression, so an unset decision is never called and
    // answers 0.
    return decide && decide(label, url) ? 1 : 0;
}

int host_new_window_possible(const char* label, const char* url) {
    auto& possible = decisions().popup_possible;
    return possible && possible(label, url) ? 1 : 0;
}

// Returns 1 with the plan filled in, or 0 with the plan untouched when no decision is set or it
// declines.
int host_decide_new_window(const char* label, const QuovNewWindow* request, QuovPopupPlan* plan) {
    auto& decide = decisions().new_window;
    if (!decide) return 0;
    // Size and position are optional independently; a request may carry one without the other.
    NewWindowRequest asked{request->url,
                           pair_if(request->has_size, request->width, request->height),
                           pair_if(request->has_position, request->x, request->y)};
    auto decided = decide(label, asked);
    if (!decided) return 0;
    // The plan has fixed arrays: snprintf cuts text that is too long and still terminates it. The
    // "%s" keeps percent signs in a label or title from being read as formats.
    std::snprintf(plan->label, sizeof plan->label, "%s", decided->label.c_str());
    std::snprintf(plan->title, sizeof plan->title, "%s", decided->title.c_str());
    plan->width = decided->width;
    plan->height = decided->height;
    // The zeros written for a missing position mean nothing by themselves; has_position tells them
    // apart from a real 0, 0.
    plan->has_position = decided->position.has_value();
    plan->x = decided->position ? decided->position->first : 0;
    plan->y = decided->position ? decided->position->second : 0;
    return 1;
}

int host_download_started(const char* label, const char* url, const char* destination) {
    auto& started = decisions().download_started;
    // Unlike the decisions above, an unset function here answers 1, so downloads go ahead unless a
    // function says otherwise.
    return !started || started(label, url, destination) ? 1 : 0;
}

void host_download_finished(const char* label, const char* url, const char* path, int ok) {
    auto& finished = decisions().download_finished;
    if (!finished) return;
    // A null path reaches the program as nullopt, since a std::string cannot be built from null.
    finished(label, url, path ? std::optional<std::string>(path) : std::nullopt, ok != 0);
}

// Only a negative result is a failure, and only then is the error text read; zero and positive
// results both count as success.
Result<void> checked(int result, const QuovShellError& error) {
    if (result < 0) return fail(error.text);
    return {};
}

}  // namespace

namespace web {

// Call this before load_shell_module(), which runs attach_link_hooks(): the startup script is
// taken from the set at that moment, whereas the functions are looked up at each call.
void set_link_decisions(LinkDecisions set) {
    decisions() = std::move(set);
}

void attach_link_hooks() {
    const QuovLinksTable* table = links_table();
    if (!table) return;
    QuovLinkHost host{host_decide_navigation, host_new_window_possible,
                      host_decide_new_window, host_download_started,
                      host_download_finished, decisions().startup_script.c_str()};
    // The host struct is a local and is gone once this function returns.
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
            // The lambda captures nothing so that it can convert to a plain C function pointer;
            // the result object travels through context instead.
            auto& list = static_cast<WebCookies*>(context)->cookies;
            for (int i = 0; i < count; ++i) {
                Cookie cookie{cookies[i].name, cookies[i].value, std::nullopt};
                // A null domain leaves the cookie's domain as nullopt rather than an empty string.
                if (cookies[i].domain) cookie.domain = cookies[i].domain;
                list.push_back(std::move(cookie));
            }
        },
        &read, &error);
    if (result < 0) return fail(error.text);
    // A positive result is no error: it yields a successful read with window_found false. So -1
    // fails, 0 means found and 1 means not found.
    read.window_found = result == 0;
    return read;
}

// Zero is also the answer when there is no table, so it does not prove that the module was asked.
std::uint64_t cookie_changes() {
    const QuovLinksTable* table = links_table();
    return table ? table->cookie_changes() : 0;
}

void show_message_dialog(MessageKind kind, const std::string& title, const std::string& message) {
    if (const QuovLinksTable* table = links_table()) {
        // The kind crosses as its integer value, so the order of MessageKind is part of the
        // agreement with the module.
        table->message_dialog(int(kind), title.c_str(), message.c_str());
    }
}

}  // namespace web

namespace opener {

Result<void> open_uri(const std::string& uri) {
    const QuovLinksTable* table = links_table();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    // checked() takes the error by reference, so it sees the text the call has just written,
    // whichever argument is evaluated first.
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
