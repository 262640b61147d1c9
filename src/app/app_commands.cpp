/*
 * Carries out the commands that pages send to the application itself. register_app_commands ties
 * command names to the bodies here; a body reads its arguments, calls the settings, shell or
 * platform layer, and answers JSON null when it has nothing to tell. A step that fails ends most
 * bodies early, its error going back to the page in the Result. The two state commands answer
 * through a callback instead, once the first calendar probe has ended. Nothing is cached between
 * calls: both state answers load the settings afresh.
 */
#include "app/app_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/commands.h"
#include "core/region.h"
#include "core/settings.h"
#include "online/meetings.h"
#include "online/records.h"
#include "platform/autostart.h"
#include "platform/web.h"
#include "shell/links.h"
#include "shell/lookup.h"
#include "shell/panel.h"
#include "shell/site_pages.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace quov {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kRegionTarget = "quov_desktop::region";
constexpr std::string_view kChatPage = "chat.html";
// The left side of && guards the call: on a page that has not defined window.quovShell the script
// does nothing instead of throwing.
constexpr std::string_view kOpenPaletteScript =
    "window.quovShell && window.quovShell.openPalette()";
constexpr std::string_view kOpenPaletteStep = "open the palette";
// This text and the next pass through fmt::runtime, so their placeholders are not checked when
// compiling: each must keep exactly the one {} that its single argument, the error text, fills.
constexpr std::string_view kCouldNotOpen = "could not open QUOV: {}";
constexpr std::string_view kCouldNotChangeLoginItem = "could not change the login item: {}";

ordered_json nothing() {
    return ordered_json(nullptr);
}

ordered_json app_state_now() {
    Settings settings = load_settings();
    ordered_json answer = ordered_json::object();
    // Until a region is chosen, both region and site are JSON null, so the keys are present either
    // way. Both branches are wrapped as JSON because the conditional needs one common type.
    answer["region"] = settings.region ? ordered_json(region_word(*settings.region)) : nothing();
    answer["site"] =
        settings.region ? ordered_json(region_site_domain(*settings.region)) : nothing();
    answer["lookup_shortcut"] = kLookupShortcut;
    answer["meeting_prep_available"] = calendar_usage_declared();
    answer["meeting_prep_on"] = meeting_prep_active();
    // The pages tell the site's links by these; the program holds the one list.
    answer["site_domains"] = service_domains();
    return answer;
}

ordered_json app_setup_state_now() {
    Settings settings = load_settings();
    auto login = autostart::is_enabled();
    ordered_json answer = ordered_json::object();
    answer["setup_done"] = settings.setup_done;
    answer["lookup_allowed"] = can_read_selection();
    // A login item whose state cannot be read counts as off, so that one failure does not cost the
    // page the rest of the answer.
    answer["open_at_login"] = login.ok() && login.value();
    answer["meeting_prep_available"] = calendar_usage_declared();
    answer["meeting_prep_on"] = meeting_prep_active();
    return answer;
}

// Both states tell whether meeting prep is offered, which the first calendar probe decides; a
// screen drawn from an answer given before it would change under the user when it ends.
void app_state(const CommandArgs&, const Caller&, LaterAnswer answer) {
    // The closure holds its own copy of answer, which stays valid after this function returns. The
    // state is built inside it, not beforehand, so it includes what the probe decided.
    after_first_calendar_probe([answer] { answer(app_state_now()); });
}

void app_setup_state(const CommandArgs&, const Caller&, LaterAnswer answer) {
    after_first_calendar_probe([answer] { answer(app_setup_state_now()); });
}

// Works in the order parse, save, navigate: an unknown region word fails before anything is
// stored, and a failed save leaves the page where it is. If only the navigation fails, the error
// is answered but the region stays saved.
Result<ordered_json> choose_region(const CommandArgs& args, const Caller& caller) {
    auto region = parse_region(args.region("region"));
    if (!region) return region.error();
    Region chosen = region.value();
    if (auto saved = update_settings([&](Settings& s) { s.region = chosen; }); !saved)
        return saved.error();
    log_info(kRegionTarget, "region set to {}", region_word(chosen));

    if (auto opened = web::navigate(caller.window, page_url(first_page())); !opened)
        return fail(fmt::format(fmt::runtime(kCouldNotOpen), opened.error_text()));
    return nothing();
}

Result<ordered_json> app_finish_setup(const CommandArgs&, const Caller&) {
    if (auto saved = update_settings([](Settings& s) { s.setup_done = true; }); !saved)
        return saved.error();
    return nothing();
}

Result<ordered_json> app_quit(const CommandArgs&, const Caller&) {
    quit_app();
    return nothing();
}

Result<ordered_json> app_set_open_at_login(const CommandArgs& args, const Caller&) {
    auto changed = args.flag("on") ? autostart::enable() : autostart::disable();
    // Comes before the check of the result, so the menu is refreshed after a failed change as
    // well.
    refresh_tray_menu();
    if (!changed)
        return fail(fmt::format(fmt::runtime(kCouldNotChangeLoginItem), changed.error_text()));
    return nothing();
}

Result<ordered_json> app_show_screen(const CommandArgs& args, const Caller&) {
    hide_panel();
    // Stays empty when the call names no folder; folder 7 gives the single pair folder=7.
    QueryPairs pairs;
    if (auto folder = args.optional_integer("folder"))
        pairs.emplace_back("folder", std::to_string(*folder));
    open_screen(args.text("page"), pairs);
    return nothing();
}

Result<ordered_json> app_open_palette(const CommandArgs&, const Caller&) {
    hide_panel();
    show_main_window();
    std::string main(kMainWindow);
    // The script needs an existing main window, so it is skipped without one. A script that fails
    // is only logged, and the page still gets a null answer.
    if (web::window_exists(main))
        log_failure(kOpenPaletteStep, web::run_script(main, std::string(kOpenPaletteScript)));
    return nothing();
}

Result<ordered_json> app_ask_quov(const CommandArgs& args, const Caller&) {
    hide_panel();
    // The question is tidied and shortened before it becomes a query value: "  what   is new "
    // goes on as "what is new", and anything past kQuestionLimit characters is dropped.
    open_screen(kChatPage, {{"ask", clip_words(args.text("question"), kQuestionLimit)}});
    return nothing();
}

Result<ordered_json> app_switch_region(const CommandArgs&, const Caller&) {
    open_region_picker();
    return nothing();
}

Result<ordered_json> app_sign_in(const CommandArgs&, const Caller&) {
    if (auto opened = open_sign_in(); !opened) return opened.error();
    return nothing();
}

Result<ordered_json> app_open_website(const CommandArgs& args, const Caller&) {
    if (auto opened = open_site_page(args.text("path")); !opened) return opened.error();
    return nothing();
}

// Tries the path as a record's own screen first; only when open_entity_page answers false does it
// go to the website, whose failure is the one reported.
Result<ordered_json> app_open_site(const CommandArgs& args, const Caller&) {
    const std::string& path = args.text("path");
    if (open_entity_page(path)) return nothing();
    if (auto opened = open_site_page(path); !opened) return opened.error();
    return nothing();
}

Result<ordered_json> app_allow_lookup(const CommandArgs&, const Caller&) {
    ask_selection_permission();
    return nothing();
}

Result<ordered_json> app_open_lookup(const CommandArgs&, const Caller&) {
    toggle_lookup();
    hide_panel();
    return nothing();
}

}  // namespace

void quit_app() {
    web::request_exit(0);
}

// The two state bodies take a LaterAnswer and so need the deferred form; the others return their
// Result directly. A body changed from one kind to the other must change its call here too.
void register_app_commands() {
    attach_deferred_command_body("app_state", app_state);
    attach_deferred_command_body("app_setup_state", app_setup_state);
    attach_command_body("choose_region", choose_region);
    attach_command_body("app_finish_setup", app_finish_setup);
    attach_command_body("app_quit", app_quit);
    attach_command_body("app_set_open_at_login", app_set_open_at_login);
    attach_command_body("app_show_screen", app_show_screen);
    attach_command_body("app_open_palette", app_open_palette);
    attach_command_body("app_ask_quov", app_ask_quov);
    attach_command_body("app_switch_region", app_switch_region);
    attach_command_body("app_allow_lookup", app_allow_lookup);
    attach_command_body("app_open_lookup", app_open_lookup);
    attach_command_body("app_sign_in", app_sign_in);
    attach_command_body("app_open_website", app_open_website);
    attach_command_body("app_open_site", app_open_site);
}

}  // namespace quov
