/*
 * Carries a look-up from the key press to the hidden panel and back. The main thread decides
 * between opening and closing, a worker reads the selection and stores the state, and the main
 * thread then shows the window, so the state has to be stored before the showing is queued. That
 * state, kept under one mutex, also feeds the lookup_state command and tells hide_lookup which
 * program to give the focus back to. Commands that lead on to another window hide the panel
 * without that return; lookup_close asks for it.
 */
#include "shell/lookup.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/commands.h"
#include "core/region.h"
#include "core/settings.h"
#include "core/ui_texts.h"
#include "platform/web.h"
#include "shell/palette_window.h"
#include "shell/site_pages.h"
#include "shell/windows.h"

#include <cmath>
#include <mutex>

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kTarget = "quov_desktop::lookup";
constexpr std::string_view kSelectionTarget = "quov_desktop::selection::platform";
constexpr std::string_view kLookupPage = "lookup.html";
constexpr std::string_view kChatPage = "chat.html";
constexpr std::string_view kSearchPath = "/api/search/global";
constexpr std::size_t kSearchLimit = 5;
constexpr int kLookupWidth = 640;
constexpr int kLookupHeight = 460;
// The guard before the call makes this a no-op on a page that has not defined the function, for
// example one still loading.
constexpr std::string_view kRefreshScript = "window.quovLookupOpened && window.quovLookupOpened()";

constexpr std::string_view kRefreshStep = "refresh the look-up panel";
constexpr std::string_view kCentreStep = "centre the look-up panel";
constexpr std::string_view kShowStep = "show the look-up panel";
constexpr std::string_view kHideStep = "hide the look-up panel";
constexpr std::string_view kRestoreStep = "return to the previous app";

const std::string lookup_label(kLookupWindow);

// Guards current_state, which the worker pool writes and the main thread reads.
std::mutex state_lock;
std::optional<LookupState> current_state;

void store_state(LookupState state) {
    std::lock_guard guard(state_lock);
    current_state = std::move(state);
}

// The window's top-left corner, in physical pixels, that centres it on the monitor.
std::pair<int, int> centred_on(const web::Monitor& m, int width, int height) {
    // The sum is done in unscaled units and only the finished corner is scaled. On a 1920 by 1080
    // monitor at 0,0 with scale 2, the 640 by 460 panel gets x 640 and y 310, so the result is
    // 1280, 620.
    double x = m.x + (m.width - width) / 2.0;
    double y = m.y + (m.height - height) / 2.0;
    return {int(std::lround(x * m.scale)), int(std::lround(y * m.scale))};
}

// Follows the pointer, not the window's last monitor. An error here is only logged by
// show_lookup_window, which still presents the panel wherever it is.
Result<void> centre_lookup() {
    auto monitor = web::pointer_monitor();
    if (!monitor) return fail("no monitor under the pointer");
    auto [x, y] = centred_on(*monitor, kLookupWidth, kLookupHeight);
    return web::move_to(lookup_label, x, y);
}

ordered_json nothing() {
    return ordered_json(nullptr);
}

// Before the first look-up, query and source are both empty strings, which a page can tell apart
// from the source "none". The region is null until one is chosen.
Result<ordered_json> lookup_state_command(const CommandArgs&, const Caller&) {
    auto state = lookup_state_now();
    auto region = load_settings().region;
    ordered_json answer = ordered_json::object();
    answer["query"] = state ? state->text : "";
    answer["source"] = state ? lookup_source_word(state->source) : "";
    answer["shortcut"] = kLookupShortcut;
    answer["region"] = region ? ordered_json(region_word(*region)) : nothing();
    answer["can_read_selection"] = can_read_selection();
    return answer;
}

Result<ordered_json> lookup_search(const CommandArgs& args, const Caller&) {
    // The same tidying and 200-character limit as for a selected text, applied again because the
    // page passes its own query. A blank one is answered with an empty object and no request.
    std::string query = clip_words(args.text("query"), kLookupTextLimit);
    if (query.empty()) return ordered_json::object();
    auto answer = api_get_json(std::string(kSearchPath),
                               {{"q", query}, {"limit", std::to_string(kSearchLimit)}},
                               KeptArray{{"results", "*"}, kSearchLimit});
    // The page gets the error's code, not its text.
    if (!answer) return fail(api_error_code(answer.error()));
    // The reader's objects keep their members sorted by key; the pages rely on that order.
    if (!answer->is_object() || !answer->contains("results")) return ordered_json::object();
    return ordered_json((*answer)["results"]);
}

// The link is tried as a record page first and as a site page only when that says no. If both
// fail, the error returns before the hide, so the panel stays up with its results.
Result<ordered_json> lookup_open(const CommandArgs& args, const Caller&) {
    const std::string& link = args.text("link");
    if (!open_record_page(link)) {
        if (auto opened = open_site_page(link); !opened) return opened.error();
    }
    hide_lookup(false);
    return nothing();
}

Result<ordered_json> lookup_ask(const CommandArgs& args, const Caller&) {
    open_screen(kChatPage, {{"ask", clip_words(args.text("question"), kQuestionLimit)}});
    hide_lookup(false);
    return nothing();
}

Result<ordered_json> lookup_close(const CommandArgs&, const Caller&) {
    hide_lookup(true);
    return nothing();
}

// Sign-in is tried only once a region is chosen; without one the main window is shown instead. A
// failed sign-in is logged, and the page still gets null.
Result<ordered_json> lookup_show_main(const CommandArgs&, const Caller&) {
    hide_lookup(false);
    if (!load_settings().region) {
        show_main_window();
        return nothing();
    }
    if (auto opened = open_sign_in(); !opened)
        log_warn(kTarget, "could not open QUOV sign-in: {}", opened.error_text());
    return nothing();
}

Result<ordered_json> lookup_allow_selection(const CommandArgs&, const Caller&) {
    hide_lookup(false);
    ask_selection_permission();
    return nothing();
}

}  // namespace

// White space is only remembered, and written as one blank when another character follows, so
// leading and trailing runs vanish. The blank counts towards the limit: "  a  b" with limit 2
// gives "a ", the first two characters of "a b". A limit of npos tidies without cutting.
std::string clip_words(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t characters = 0;
    bool pending_blank = false;
    for (std::size_t at = 0; at < text.size() && characters < limit;) {
        // An invalid byte stands for itself and counts as one character.
        const std::size_t start = at;
        const char32_t c = next_code_point_keeping_bytes(text, at);
        std::string_view sequence = text.substr(start, at - start);
        if (is_white_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out += ' ';
            pending_blank = false;
            // The blank may be the last character allowed; without this check the next one would
            // exceed the limit.
            if (++characters == limit) break;
        }
        out += sequence;
        ++characters;
    }
    return out;
}

std::string_view lookup_source_word(LookupSource source) {
    switch (source) {
        case LookupSource::Selection:
            return "selection";
        case LookupSource::NeedsPermission:
            return "needs_permission";
        case LookupSource::None:
            return "none";
    }
    return "none";
}

// Returns a copy, so the caller can use it without the lock while a newer look-up replaces the
// stored one.
std::optional<LookupState> lookup_state_now() {
    std::lock_guard guard(state_lock);
    return current_state;
}

void forget_lookup_state() {
    std::lock_guard guard(state_lock);
    current_state.reset();
}

// Meant for reads made over another program, hence the flag set in every case. For NeedsPermission
// an offered text of 80 characters is kept, while one of 81 leaves the text empty and the source
// unchanged.
LookupState state_from_selection(const selection::SelectionRead& read) {
    LookupState state;
    state.opened_over_other_app = true;
    switch (read.kind) {
        case selection::ReadKind::Selection:
            state.text = clip_words(read.text.value_or(""), kLookupTextLimit);
            state.source = LookupSource::Selection;
            break;
        case selection::ReadKind::NeedsPermission: {
            state.source = LookupSource::NeedsPermission;
            // A long clipboard text is never offered: it is likely not a name.
            std::string offered = clip_words(read.text.value_or(""), kLookupTextLimit);
            if (count_chars(offered) <= kClipboardOfferLimit) state.text = std::move(offered);
            break;
        }
        case selection::ReadKind::Nothing:
            state.source = LookupSource::None;
            break;
    }
    return state;
}

void register_lookup_shortcut() {
    if (auto grabbed = hotkey::register_shortcut(std::string(kLookupAccelerator)); !grabbed)
        log_warn(kTarget, "could not register the look-up shortcut: {}", grabbed.error_text());
}

void on_lookup_shortcut(const hotkey::Press& press) {
    if (press.accelerator == kLookupAccelerator) toggle_lookup(press.time);
}

// Only a panel that is both shown and active is closed. One that is visible behind another window,
// or whose active state cannot be read, goes through a fresh look-up and is presented again.
void toggle_lookup(std::uint32_t event_time) {
    if (web::window_exists(lookup_label) && palette_shown(lookup_label)) {
        auto active = web::is_active(lookup_label);
        if (active && *active) {
            hide_lookup(true);
            return;
        }
    }
    auto focused = web::focused_window();
    // The panel's own focus does not count as the program's.
    bool had_focus = focused && *focused != kLookupWindow;
    // Noted now, before the panel is presented and can take the focus; 0 stands for no window to
    // return to.
    web::ForeignWindow previous = had_focus ? 0 : web::active_foreign_window();
    spawn([had_focus, event_time, previous] { lookup_task(had_focus, event_time, previous); });
}

// With had_focus the state keeps its defaults: no text, source None and no program to return to.
// Otherwise the selection is read first, and this worker waits for it.
void lookup_task(bool had_focus, std::uint32_t event_time, web::ForeignWindow previous) {
    LookupState state;
    if (!had_focus) {
        auto reading =
            spawn_blocking_for([event_time] { return selection::read_selection(event_time); });
        try {
            state = state_from_selection(reading.get());
        } catch (...) {
            // A read that failed counts as no selection.
            state = LookupState{};
            // Set again because the fresh state cleared it; without it hide_lookup would not give
            // the focus back.
            state.opened_over_other_app = true;
        }
        state.previous_window = previous;
    }
    state.event_time = event_time;
    // Must come before the hand-over, since show_lookup_window takes the event time from the
    // stored state.
    store_state(std::move(state));
    web::run_on_main(show_lookup_window);
}

bool prepare_lookup_window() {
    PaletteWindow window{lookup_label, kLookupPage, std::string(ui_texts().lookup_title),
                         kLookupWidth, kLookupHeight};
    return prepare_palette_window(window, kTarget, "create the look-up panel");
}

// Refresh and centring are asked for before the window is presented. Each step's failure is logged
// and the next still runs; only a window that cannot be built ends it.
void show_lookup_window() {
    if (!prepare_lookup_window()) return;
    std::uint32_t event_time = lookup_state_now().value_or(LookupState{}).event_time;
    log_failure(kRefreshStep, web::run_script(lookup_label, std::string(kRefreshScript)));
    log_failure(kCentreStep, centre_lookup());
    log_failure(kShowStep, web::present(lookup_label, event_time));
}

// A panel that is not shown returns at once, so a second call cannot pull the other program
// forward again.
void hide_lookup(bool restore) {
    if (!web::window_exists(lookup_label) || !palette_shown(lookup_label)) return;
    log_failure(kHideStep, web::hide(lookup_label));
    auto state = lookup_state_now();
    // The focus moves only when asked for, when the look-up opened over another program and when
    // that window was known.
    if (!state || !restore || !state->opened_over_other_app || !state->previous_window) return;
    log_failure(kRestoreStep, web::activate_foreign_window(state->previous_window, 0));
}

bool can_read_selection() {
    return true;
}

void ask_selection_permission() {
    log_info(kSelectionTarget, "look-up selection permission currently allowed: {}",
             can_read_selection());
}

void register_lookup_commands() {
    attach_command_body("lookup_state", lookup_state_command);
    attach_command_body("lookup_search", lookup_search);
    attach_command_body("lookup_open", lookup_open);
    attach_command_body("lookup_ask", lookup_ask);
    attach_command_body("lookup_close", lookup_close);
    attach_command_body("lookup_show_main", lookup_show_main);
    attach_command_body("lookup_allow_selection", lookup_allow_selection);
}

}  // namespace quov
