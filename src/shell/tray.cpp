/*
 * Turns the stored settings, the login item and the hooks' answers into the status-bar menu, and
 * carries out the items chosen from it. The model functions only build data from the state they
 * are given; current_tray_state does the reading. A settings change ends in a refresh that reads
 * everything again on the main thread, so the check marks follow what was stored, not what was
 * clicked. The ids written in the models must match those compared in handle_tray_item, or an item
 * does nothing.
 */
#include "shell/tray.h"

#include "base/assets.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/unicode_text.h"
#include "core/settings.h"
#include "platform/autostart.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/tray.h"
#include "platform/web.h"
#include "shell/alerts.h"
#include "shell/windows.h"

#include <fmt/format.h>
#include <filesystem>
#include <fstream>

#include <system_error>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::tray";
constexpr std::string_view kTooltip = "QUOV";
constexpr std::string_view kReportIdPrefix = "tray:report:";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kNameField = "{name}";
constexpr std::string_view kNotUtf8Path = "path contains invalid UTF-8 characters";

std::string text(std::string_view s) {
    return std::string(s);
}

std::string clipped_title(const std::string& title) {
    // A title from the service may hold a stray byte; it is shown as U+FFFD, not dropped.
    std::string clean = is_well_formed_utf8(title) ? title : utf8_replacing_subparts(title);
    // The limit covers the title alone and the ellipsis comes on top: 40 characters stay as they
    // are, while 41 become the first 40 plus the ellipsis.
    if (count_chars(clean) <= kTrayTitleLimit) return clean;
    return std::string(first_chars(clean, kTrayTitleLimit)) + std::string(kEllipsis);
}

// The settings save of every tray toggle: a failure is logged; the menu shows what is stored.
void save_tray_setting(const SettingsChange& change) {
    if (auto saved = update_settings(change); !saved)
        log_warn(kTarget, "could not save a tray setting: {}", saved.error_text());
    refresh_tray_menu();
}

void open_reports_folder() {
    auto folder = reports_folder_path();
    if (!folder) return;
    std::error_code error;
    // The folder may not exist yet, since reports_folder_path only works out its path. One that is
    // already there is not an error here.
    std::filesystem::create_directories(*folder, error);
    if (error) {
        log_warn(kTarget, "could not create the reports folder: {}", error.message());
        return;
    }
    if (auto opened = opener::open_file(folder->string()); !opened)
        log_warn(kTarget, "could not open the reports folder: {}", opened.error_text());
}

void on_tray_click(const tray::Click& click) {
    // The hook is looked up at each click, so it may be set after the item was created; while it
    // is empty a click does nothing.
    if (auto toggle = menu_hooks().toggle_panel) toggle(click);
}

}  // namespace

std::string tray_report_label(const UiTexts& t, const TrayReport& report) {
    // Every class other than Running and Ready gets the attention text, including one added later.
    std::string_view templ = report.report_class == ReportClass::Running ? t.report_running
                             : report.report_class == ReportClass::Ready ? t.report_ready_item
                                                                         : t.report_attention_item;
    // The title is clipped before it goes into the template, so the template's own words are never
    // cut.
    return fill_field(templ, kNameField, clipped_title(report.title));
}

menu::Menu tray_settings_menu_model(const UiTexts& t, const TrayState& state) {
    using namespace menu;
    Menu settings;
    // The separator belongs to the offered item; without the item the menu must not start with a
    // line.
    if (state.meeting_prep_offered) {
        settings.push_back(
            check_item("tray:meeting-prep", text(t.meeting_prep_menu), state.meeting_prep));
        settings.push_back(separator());
    }
    settings.push_back(
        check_item("tray:save-reports", text(t.save_finished_reports), state.save_reports));
    settings.push_back(item("tray:choose-folder", text(t.change_reports_folder)));
    settings.push_back(separator());
    settings.push_back(
        check_item("tray:brief-alert", text(t.morning_brief_alert), state.morning_brief));
    settings.push_back(
        check_item("tray:open-at-login", text(t.open_at_login), state.open_at_login));
    return settings;
}

menu::Menu tray_menu_model(const UiTexts& t, const TrayState& state) {
    using namespace menu;
    Menu reports;
    // The task id travels inside the item id: task "42" becomes "tray:report:42", and
    // handle_tray_item cuts the prefix off again to open it.
    for (const auto& report : state.reports)
        reports.push_back(
            item(std::string(kReportIdPrefix) + report.task_id, tray_report_label(t, report)));
    // A disabled line stands in for an empty list, so the separator below has something above it.
    if (state.reports.empty()) reports.push_back(disabled_item(text(t.no_recent_reports)));
    reports.push_back(separator());
    reports.push_back(item("tray:all-reports", text(t.all_reports)));
    reports.push_back(item("tray:reports-folder", text(t.open_reports_folder)));
    return {
        item("tray:lookup", fmt::format("{}    {}", t.look_up, kLookupShortcut)),
        item("tray:deals", text(t.deal_folders)),
        item("tray:open", text(t.open_app)),
        separator(),
        submenu(text(t.reports), std::move(reports)),
        item("tray:brief", text(t.morning_brief)),
        separator(),
        submenu(text(t.settings), tray_settings_menu_model(t, state)),
        separator(),
        item("tray:quit", text(t.quit)),
    };
}

TrayState current_tray_state() {
    // One copy of the hooks serves the whole read, so testing a hook and calling it use the same
    // function.
    MenuHooks hooks = menu_hooks();
    Settings settings = load_settings();
    TrayState state;
    if (hooks.report_list_snapshot) state.reports = hooks.report_list_snapshot();
    state.meeting_prep_offered = hooks.calendar_usage_declared && hooks.calendar_usage_declared();
    state.meeting_prep = settings.meeting_prep;
    // A setting that was never stored reads as on. The toggles depend on the same reading, so a
    // changed default has to be changed there too.
    state.save_reports = settings.save_reports.value_or(true);
    state.morning_brief = settings.morning_brief.value_or(true);
    auto login = autostart::is_enabled();
    if (!login) log_warn(kTarget, "could not read the login item: {}", login.error_text());
    state.open_at_login = login.ok() && *login;
    return state;
}

menu::Menu build_tray_menu(const UiTexts& texts) {
    return tray_menu_model(texts, current_tray_state());
}

namespace {

// Writes the symbolic icon where hosts look an item's icon name up: in the theme layout, and at
// the folder's top for hosts that look there. Answers the folder; none when it cannot be written,
// and the item then shows its picture alone.
std::optional<std::filesystem::path> put_symbolic_icon() {
    auto svg = find_asset(kSymbolicIconAsset);
    auto data = data_folder();
    if (!svg || !data) return std::nullopt;
    const std::filesystem::path theme = *data / "icons";
    const std::string file = text(kSymbolicIconName) + ".svg";
    // Both places must succeed. The first failure ends the loop with no folder, and
    // create_tray_item then leaves the icon name and theme path unset.
    for (const auto& folder : {theme / "hicolor" / "scalable" / "apps", theme}) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!error) {
            // The picture is written under a temporary name and renamed into place, so a host
            // reading the icon meanwhile never finds it half written. The temporary file sits in
            // the same folder because a rename does not work across file systems.
            std::ofstream out(folder / (file + ".tmp"), std::ios::binary | std::ios::trunc);
            out.write(svg->data(), static_cast<std::streamsize>(svg->size()));
            // Closing flushes what the stream still buffers, so a full disk may show only now; the
            // stream is tested after this, not after the write.
            out.close();
            if (!out) error = std::make_error_code(std::errc::io_error);
        }
        if (!error) std::filesystem::rename(folder / (file + ".tmp"), folder / file, error);
        if (error) {
            log_warn(kTarget, "could not write the status-bar icon: {}", error.message());
            return std::nullopt;
        }
    }
    return theme;
}

}  // namespace

Result<void> create_tray_item(const UiTexts& texts) {
    auto icon = find_asset(kTrayIconAsset);
    // The PNG is required and its absence fails the setup, while the symbolic icon below is
    // optional.
    if (!icon) return fail(fmt::format("the status-bar icon {} is missing", kTrayIconAsset));
    tray::ItemSpec spec;
    spec.id = text(kTrayId);
    spec.icon_png = *icon;
    if (auto theme = put_symbolic_icon()) {
        spec.icon_name = text(kSymbolicIconName);
        spec.icon_theme_path = theme->string();
    }
    spec.tooltip = text(kTooltip);
    return tray::create_item(spec, build_tray_menu(texts), on_tray_click);
}

void refresh_tray_menu() {
    web::run_on_main(rebuild_tray_menu);
}

void rebuild_tray_menu() {
    std::string id(kTrayId);
    // A refresh can arrive while there is no item, for instance before setup. Nothing is lost,
    // because create_tray_item builds its menu from the state at that time.
    if (!tray::item_exists(id)) return;
    if (auto set = tray::set_menu(id, build_tray_menu(ui_texts())); !set)
        log_warn(kTarget, "could not update the tray menu: {}", set.error_text());
}

void handle_tray_item(std::string_view id) {
    // Hooks that are not set turn their items into no-ops, and an id that matches no branch is
    // ignored.
    MenuHooks hooks = menu_hooks();
    if (id == "tray:lookup") {
        if (hooks.toggle_lookup) hooks.toggle_lookup();
    } else if (id == "tray:deals") {
        open_screen("deals.html", {});
    } else if (id == "tray:open") {
        show_main_window();
    } else if (id == "tray:all-reports") {
        open_screen("reports.html", {});
    } else if (id == "tray:reports-folder") {
        open_reports_folder();
    } else if (id == "tray:brief") {
        open_alert_target(AlertTarget::screen("brief.html", {}));
    } else if (id == "tray:meeting-prep") {
        if (hooks.toggle_meeting_prep) hooks.toggle_meeting_prep();
    } else if (id == "tray:save-reports") {
        toggle_save_reports();
    } else if (id == "tray:choose-folder") {
        choose_reports_folder();
    } else if (id == "tray:brief-alert") {
        toggle_morning_brief();
    } else if (id == "tray:open-at-login") {
        toggle_open_at_login();
    } else if (id == "tray:quit") {
        if (hooks.quit) hooks.quit();
    } else if (id.starts_with(kReportIdPrefix)) {
        open_report(id.substr(kReportIdPrefix.size()));
    }
}

void toggle_save_reports() {
    // Comparing the optional with false flips the effective value: stored false gives true, while
    // stored true and unset, which reads as on, both give false. Negating value_or(false) would
    // turn an unset value into true, and the first click would seem to do nothing.
    save_tray_setting([](Settings& s) { s.save_reports = s.save_reports == false; });
}

void toggle_morning_brief() {
    // An unset value counts as on here too, so the first click stores false.
    save_tray_setting([](Settings& s) { s.morning_brief = s.morning_brief == false; });
}

void toggle_open_at_login() {
    auto enabled = autostart::is_enabled();
    // When the current state cannot be read nothing is switched; the query's error is carried into
    // `changed` and logged like a failed switch.
    Result<void> changed = enabled ? (*enabled ? autostart::disable() : autostart::enable())
                                   : Result<void>(enabled.error());
    if (!changed) log_warn(kTarget, "could not change the login item: {}", changed.error_text());
    // Refreshing even after a failure reads the login item again, so the check mark does not keep
    // a state that was never reached.
    refresh_tray_menu();
}

void choose_reports_folder() {
    std::optional<std::string> start;
    if (auto folder = reports_folder_path()) {
        std::error_code error;
        // The picker gets a starting folder only if it exists now. The error_code overload makes
        // an unreadable path count as missing instead of throwing.
        if (std::filesystem::is_directory(*folder, error)) start = folder->string();
    }
    const UiTexts& texts = ui_texts();
    dialogs::pick_folder({text(texts.choose_reports_folder_prompt), start,
                          text(texts.picker_cancel), text(texts.picker_choose)},
                         on_reports_folder_chosen);
}

void on_reports_folder_chosen(const Result<std::optional<std::string>>& answer) {
    // Success without a value means that no folder was picked, so the stored one stays and nothing
    // is logged.
    if (answer && !answer->has_value()) return;
    std::string why = !answer ? answer.error_text() : std::string(kNotUtf8Path);
    // The failed answer has to be tested first, as only a successful one may be dereferenced. A
    // path that is not valid UTF-8 is refused before it reaches the settings.
    if (!answer || !is_well_formed_utf8(**answer)) {
        log_warn(kTarget, "could not use the chosen folder: {}", why);
        return;
    }
    std::filesystem::path chosen(**answer);
    save_tray_setting([&](Settings& s) { s.reports_folder = chosen; });
}

std::optional<std::filesystem::path> reports_folder_path() {
    // A stored folder is returned as it is, without a look at whether it still exists; callers
    // that need it on disk check or create it themselves.
    if (auto stored = load_settings().reports_folder) return stored;
    auto documents = documents_folder();
    if (!documents) return std::nullopt;
    return *documents / std::string(ui_texts().reports_folder_name);
}

}  // namespace quov
