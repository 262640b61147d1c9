// The look-up palette: the global shortcut's handler, opening it over another program filled
// with that program's selected text (or empty from inside the program), hiding it and giving the
// focus back, its window `lookup`, its commands, and `clip_words`, the one tidying of look-up
// texts, queries and questions.
#pragma once

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/palettes.h"
#include "shell/menu_hooks.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quov {

inline constexpr std::string_view kLookupWindow = "lookup";
// The look-up hot-key as the hot-key service grabs it (kLookupShortcut, in menu_hooks.h, is how
// the user sees it).
inline constexpr std::string_view kLookupAccelerator = "<Alt><Shift>b";
inline constexpr std::size_t kLookupTextLimit = 200;
inline constexpr std::size_t kQuestionLimit = 2000;
// A clipboard text longer than this (after tidying) is never offered without a search.
inline constexpr std::size_t kClipboardOfferLimit = 80;

// The text's words (split at Unicode white space) joined by single blanks, cut to its first
// `limit` characters.
std::string clip_words(std::string_view text, std::size_t limit);

enum class LookupSource { Selection, NeedsPermission, None };
std::string_view lookup_source_word(LookupSource source);

// What the newest look-up opened with.
struct LookupState {
    std::string text;
    LookupSource source = LookupSource::None;
    bool opened_over_other_app = false;
    web::ForeignWindow previous_window = 0;  // the program it was opened over
    std::uint32_t event_time = 0;            // the press's X time; 0 from a menu or a button
};
std::optional<LookupState> lookup_state_now();
// Back to no look-up yet, as at start; for tests.
void forget_lookup_state();

// The state a finished selection read gives.
LookupState state_from_selection(const selection::SelectionRead& read);

// Setup: grabs Alt+Shift+B; a refusal is a warning and the look-up stays reachable from the menus.
void register_lookup_shortcut();
void on_lookup_shortcut(const hotkey::Press& press);

// Opens the look-up, or closes it when it is in front. Main thread; it only decides and starts
// lookup_task.
void toggle_lookup(std::uint32_t event_time = 0);
// Reads the selection (not when the program had the focus), stores the state and hands the
// showing to the main thread. Runs on the worker pool.
void lookup_task(bool had_focus, std::uint32_t event_time, web::ForeignWindow previous);
void show_lookup_window();
// Builds the hidden window and loads its page ahead of the first look-up, so that one shows at
// once; false when it could not be built (logged), and the look-up tries again when it opens.
bool prepare_lookup_window();
// With `restore` and a look-up opened over another program, that program gets the focus back.
void hide_lookup(bool restore);

// The permission the look-up would need to read the selection: always granted on X11; logs so.
bool can_read_selection();
void ask_selection_permission();

void register_lookup_commands();

}  // namespace quov
