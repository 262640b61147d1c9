// The program's own texts (menus, dialogs, notifications, folder names, prompts) in English and
// Chinese, chosen by the system language at each call, and the two fills for texts with numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quov {

// One field per text; a "|" separates the singular form from the plural one (see fill_count).
struct UiTexts {
    std::string_view check_for_updates;
    std::string_view switch_region;
    std::string_view open_page_in_browser;
    std::string_view reload;
    std::string_view back;
    std::string_view forward;
    std::string_view menu_file;
    std::string_view menu_edit;
    std::string_view menu_view;
    std::string_view menu_window;
    std::string_view update_available;
    std::string_view update_ready;
    std::string_view install_and_restart;
    std::string_view later;
    std::string_view up_to_date;
    std::string_view latest_version;
    std::string_view update_check_failed;
    std::string_view check_connection;
    std::string_view install_failed;
    std::string_view choose_region_first;
    std::string_view download_failed;
    std::string_view save_failed;
    std::string_view lookup_title;
    std::string_view reports_folder_name;
    std::string_view report_title;
    std::string_view report_ready;
    std::string_view saved_in;
    std::string_view reports_ready;
    std::string_view report_needs_attention;
    std::string_view morning_brief_title;
    std::string_view deal_updates;
    std::string_view new_signals;
    std::string_view catalysts_this_week;
    std::string_view still_running;
    std::string_view still_running_tip;
    std::string_view look_up;
    std::string_view today;
    std::string_view ask_quov;
    std::string_view website;
    std::string_view open_app;
    std::string_view reports;
    std::string_view report_running;
    std::string_view report_ready_item;
    std::string_view report_attention_item;
    std::string_view no_recent_reports;
    std::string_view all_reports;
    std::string_view open_reports_folder;
    std::string_view morning_brief;
    std::string_view settings;
    std::string_view save_finished_reports;
    std::string_view change_reports_folder;
    std::string_view morning_brief_alert;
    std::string_view open_at_login;
    std::string_view quit;
    std::string_view choose_reports_folder_prompt;
    std::string_view choose_deal_folder_prompt;
    std::string_view deal_folders;
    std::string_view page_n;
    std::string_view slide_n;
    std::string_view part_n;
    std::string_view pages_a_b;
    std::string_view slides_a_b;
    std::string_view answers_folder_name;
    std::string_view sources_from_files;
    std::string_view table_title;
    std::string_view first_look_title;
    std::string_view first_look_prompt;
    std::string_view first_look_name;
    std::string_view first_look_ready;
    std::string_view review_failed;
    std::string_view reviews_unavailable;
    std::string_view new_decks;
    std::string_view review_hint;
    std::string_view meeting_prep_menu;
    std::string_view meeting_briefs_folder_name;
    std::string_view meeting_prompt;
    std::string_view meeting_brief_title;
    std::string_view meeting_brief_ready;
    std::string_view meeting_prep_on;
    std::string_view meeting_prep_explained;
    std::string_view calendar_unreadable;
    std::string_view calendar_permission_hint;
    // The desktop's own menu items, which the shell carries out, in the program's language.
    std::string_view about_app;
    std::string_view quit_app;
    std::string_view undo;
    std::string_view redo;
    std::string_view cut;
    std::string_view copy;
    std::string_view paste;
    std::string_view select_all;
    std::string_view toggle_full_screen;
    std::string_view minimize;
    std::string_view zoom;
    std::string_view close_window;
    // The folder pickers' buttons, "_" before the access key.
    std::string_view picker_cancel;
    std::string_view picker_choose;
};

const UiTexts& english_ui_texts();
const UiTexts& chinese_ui_texts();

// The instance for the system language at the moment of the call; nothing is cached.
const UiTexts& ui_texts();

// True when the locale text is present and, lower-cased, begins with "zh".
bool is_chinese_locale(std::optional<std::string_view> locale);

// The preferred language: the first set of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> system_locale();
bool system_language_is_chinese();

// Keeps the singular form for 1 and the plural form otherwise, then puts the count for "{n}".
std::string fill_count(std::string_view text, std::uint64_t count);
// Puts `value` for every `field` ("{version}", "{name}").
std::string fill_field(std::string_view text, std::string_view field, std::string_view value);
// Puts a for "{a}", then b for "{b}".
std::string fill_range(std::string_view text, std::uint32_t a, std::uint32_t b);

}  // namespace quov
