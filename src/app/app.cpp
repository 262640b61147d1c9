#include "app/app.h"

#include "app/app_commands.h"
#include "app/command_bodies.h"
#include "app/kept_windows.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/quit_signals.h"
#include "core/capabilities.h"
#include "core/commands.h"
#include "core/held_poll.h"
#include "core/ui_texts.h"
#include "folders/index.h"
#include "folders/review.h"
#include "online/brief.h"
#include "online/meeting_prep.h"
#include "online/meetings.h"
#include "online/reports.h"
#include "platform/hotkey.h"
#include "platform/menu.h"
#include "platform/notify.h"
#include "platform/palettes.h"
#include "platform/tray.h"
#include "platform/web.h"
#include "shell/alerts.h"
#include "shell/lookup.h"
#include "shell/menus.h"
#include "shell/panel.h"
#include "shell/tray.h"
#include "shell/update_download.h"
#include "shell/updates.h"
#include "shell/windows.h"

#include "base/tasks.h"

#include <chrono>
#include <csignal>
#include <filesystem>

#include <cstdio>
#include <mutex>
#include <optional>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::app";
constexpr std::string_view kFailedToStart = "QUOV desktop failed to start";
constexpr std::string_view kLeaveFullScreen = "leave full screen";
constexpr std::string_view kHideMain = "hide the main window";

// The status-bar item's click as the panel takes it: physical pixels, the icon's place when the
// backend knows it, else a 0x0 rectangle at the pointer.
void toggle_panel_from_tray(const tray::Click& click) {
    IconEvent event;
    event.kind = IconEventKind::Click;
    event.button = click.kind == tray::ClickKind::Other ? MouseButton::Right : MouseButton::Left;
    event.released = click.kind == tray::ClickKind::LeftUp;
    bool known = click.icon_width > 0;
    event.icon = {double(known ? click.icon_x : click.x), double(known ? click.icon_y : click.y),
                  double(known ? click.icon_width : 0), double(known ? click.icon_height : 0),
                  false};
    toggle_panel(event);
}

// The look-up and the panel hide when the focus leaves them (a click elsewhere).
void on_palette_focus_lost(const std::string& window) {
    if (window == kLookupWindow)
        hide_lookup(false);
    else if (window == kPanelWindow)
        hide_panel();
}

void report_fatal(const std::string& error) {
    std::fprintf(stderr, "%.*s: %s\n", int(kFailedToStart.size()), kFailedToStart.data(),
                 error.c_str());
}

void call_from_page(const web::PageCall& call, web::PageReply reply) {
    call_command(Caller{call.window, call.origin, call.page_load}, call.name, call.args_json,
                 [reply = std::move(reply)](CommandAnswer answer) {
                     reply(answer.ok, std::move(answer.json));
                 });
}

bool shell_command_from_page(const web::PageCall& call) {
    return shell_command_allowed(Caller{call.window, call.origin}, call.name);
}

web::ShellOptions shell_options() {
    web::ShellOptions options;
    options.application_id = std::string(app_identifier);
    if (auto folder = data_folder()) options.data_folder = folder->string();
    // The pages pick their language from the browser's, so it follows the program's texts.
    options.language = system_language_is_chinese() ? "zh-CN" : "en";
    options.largest_call_args = kLargestCallArguments;
#ifdef QUOV_TEST_BUILD
    options.console_to_stdout = true;
#endif
    return options;
}

// Hand-overs of later launches. One can arrive between the instance claim and the end of setup (a
// click on the launcher while an autostarted instance is still starting): showing the main window
// then would build it ahead of setup, which builds it itself. Such hand-overs are held and
// replayed once setup has returned; after the main loop has ended they are dropped, as there is
// no window left to show. Nothing here waits on the main thread, so the listener stays free.
enum class HandOverStage { Starting, Running, Ended };

struct HandOvers {
    std::mutex lock;
    HandOverStage stage = HandOverStage::Starting;
    bool held = false;
};

HandOvers& hand_overs() {
    static HandOvers state;
    return state;
}

void set_hand_over_stage(HandOverStage stage) {
    auto& h = hand_overs();
    std::lock_guard guard(h.lock);
    h.stage = stage;
    h.held = false;
}

// On the main thread, once setup has returned.
void replay_held_hand_overs() {
    bool held = false;
    {
        auto& h = hand_overs();
        std::lock_guard guard(h.lock);
        held = h.held;
        h.stage = HandOverStage::Running;
        h.held = false;
    }
    if (held) show_main_window();
}

std::mutex restart_lock;
std::optional<std::filesystem::path> restart_path;
// Read at start: once an update has replaced the folder, this process's own link names the
// deleted old file.
Result<std::filesystem::path> own_executable = fail("not started");

// The update is in place: end the way Quit does, and let main start the new executable once
// everything of this process is saved and released.
void restart_after_update() {
    if (!own_executable) {
        log_error(kTarget, "could not restart QUOV: {}", own_executable.error_text());
        return;
    }
    {
        std::lock_guard guard(restart_lock);
        restart_path = *own_executable;
    }
    quit_app();
}

// The test build prints how long each setup step took (bench/startup/setup_steps.py reads it).
void note_setup_step([[maybe_unused]] std::string_view step,
                     [[maybe_unused]] std::chrono::steady_clock::time_point& since) {
#ifdef QUOV_TEST_BUILD
    auto now = std::chrono::steady_clock::now();
    std::printf("QUOV-SETUP-STEP %.*s: %.3f ms\n", int(step.size()), step.data(),
                std::chrono::duration<double, std::milli>(now - since).count());
    std::fflush(stdout);
    since = now;
#endif
}

}  // namespace

int run_app(int argc, char** argv) {
    set_process_arguments(std::vector<std::string>(argv, argv + argc));
    set_hand_over_stage(HandOverStage::Starting);
    web::ShellHooks hooks;

    load_kept_windows();
    hooks.prepare_window = put_back_kept_state;
    hooks.geometry_changed = follow_window;
    hooks.exiting = save_kept_windows;

    // Opener and native dialogs need no set-up. Then the updater, notifications (the click
    // handler follows at setup), the global hot-key service (with on_lookup_shortcut as its one
    // handler) and start at login.
    own_executable = running_executable();
    set_update_facility({fetch_update_feed, install_update, restart_after_update});
    set_interactive_update_check(start_interactive_update_check);
    MenuHooks menu;
    menu.quit = quit_app;
    menu.toggle_panel = toggle_panel_from_tray;
    menu.hide_panel = hide_panel;
    menu.toggle_lookup = [] { toggle_lookup(); };
    menu.calendar_usage_declared = calendar_usage_declared;
    menu.toggle_meeting_prep = toggle_meeting_prep;
    set_menu_hooks(menu);
    hotkey::set_handler(on_lookup_shortcut);
    web::on_focus_lost(on_palette_focus_lost);

    register_command_bodies();
    hooks.call = call_from_page;
    hooks.page_changed = end_polls_of_other_pages;
    hooks.shell_command_allowed = shell_command_from_page;
    hooks.setup = [] {
        auto done = app_setup();
        if (!done) {
            report_fatal(done.error_text());
            return done;
        }
        replay_held_hand_overs();
        return done;
    };
    hooks.close_requested = [](const std::string& window) {
        return on_run_event({RunEventKind::CloseRequested, window});
    };
    hooks.reopen = [] { on_run_event({RunEventKind::Reopen, {}}); };
    menu::set_item_handler([](const std::string& id) { handle_menu_item(id); });

#ifdef QUOV_TEST_BUILD
    // The program tests end it the way the quit command does, so that what happens at exit (the
    // window-state file) can be seen. Noted only from here, so a test that sees the handler
    // knows the start has come this far.
    note_quit_signals({SIGUSR2});
#endif
    // The end of a session, noted since the first lines of main, and the test build's SIGUSR2.
    quit_on_noted_signals(quit_app);
    auto status = web::run(shell_options(), std::move(hooks));
    set_hand_over_stage(HandOverStage::Ended);
    if (!status) {
        report_fatal(status.error_text());
        return 1;
    }
    return *status;
}

Result<void> app_setup() {
    auto since = std::chrono::steady_clock::now();
    const UiTexts& texts = ui_texts();
    note_setup_step("texts", since);
    if (auto made = build_app_menu(texts); !made)
        return fail("could not build the app menu: " + made.error_text());
    note_setup_step("app menu", since);
    if (auto made = create_main_window(); !made) return made;
    note_setup_step("main window", since);
    notify::set_action_handler(on_notification_action);
    if (auto made = create_tray_item(texts); !made)
        return fail("could not create the status-bar item: " + made.error_text());
    note_setup_step("status-bar item", since);

    // The look-up shortcut Alt+Shift+B: a failure is only a warning.
    register_lookup_shortcut();
    note_setup_step("look-up shortcut", since);

    // The reports watcher first, then the morning-brief loop.
    start_reports_watcher();
    spawn(morning_brief_loop);
    note_setup_step("reports and brief loops", since);

    // Deal folders never stop the start: without them the program runs and says why in the log.
    // New decks they find go to first-look review.
    FolderIndexOptions folder_options;
    folder_options.reviews = deck_review_hooks();
    start_folder_index(folder_options);
    note_setup_step("deal folders", since);

    spawn(meeting_prep_loop);
    spawn(update_loop);
    note_setup_step("meeting-prep and update loops", since);

    // Last, so the main window's page starts loading first: the look-up and the panel are built
    // hidden now rather than at their first use, which would show an empty window while a page
    // process starts and loads. A failure is logged; their first use tries again.
    prepare_lookup_window();
    prepare_panel();
    note_setup_step("look-up and panel windows", since);
    return {};
}

std::optional<std::filesystem::path> restart_requested() {
    std::lock_guard guard(restart_lock);
    return restart_path;
}

bool on_run_event(const RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::CloseRequested: {
            if (event.window != kMainWindow) return false;
            std::string main(kMainWindow);
            if (!web::window_exists(main)) return true;
            auto fullscreen = web::is_fullscreen(main);
            if (fullscreen && *fullscreen) {
                log_failure(kLeaveFullScreen, web::set_fullscreen(main, false));
                hide_main_window_later();
            } else {
                log_failure(kHideMain, web::hide(main));
            }
            return true;
        }
        case RunEventKind::Reopen:
            show_main_window();
            return false;
        case RunEventKind::Other:
            return false;
    }
    return false;
}

void on_second_instance(const std::vector<std::string>&, const std::string&) {
    {
        auto& h = hand_overs();
        std::lock_guard guard(h.lock);
        if (h.stage == HandOverStage::Starting) h.held = true;
        if (h.stage != HandOverStage::Running) return;
    }
    // Queued rather than waited for: the listener must never hang on the main loop.
    web::run_on_main(show_main_window);
}

}  // namespace quov
