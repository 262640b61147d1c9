// Stand-ins for palettes.h, hotkey.h and clipboard.h. Window operations are recorded in the fake
// shell's calls ("make_palette lookup", "present lookup 42", "move panel 16,40",
// "activate_foreign 7"), under its lock. A test sets which window has the focus, the desktop's
// active window, the pointer's monitor, the selection to answer and a grab to refuse.
#pragma once

#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/palettes.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quov::fake_palettes {

struct State {
    std::optional<std::string> focused;            // our window with the focus
    web::ForeignWindow active_foreign = 0;         // the desktop's active window, when not ours
    std::set<web::ForeignWindow> foreign_windows;  // those that still exist
    std::optional<web::Monitor> pointer_monitor{web::Monitor{0, 0, 1920, 1080, 1, true}};
    std::function<void(const std::string&)> focus_lost;

    std::function<void(const hotkey::Press&)> hotkey_handler;
    std::vector<std::string> registered;     // accelerators grabbed
    std::optional<std::string> refuse_grab;  // error text of a refused grab

    selection::SelectionRead selection;          // what read_selection answers
    std::vector<std::uint32_t> selection_reads;  // the event time of each read
};

State& state();  // read or change under fake_web::lock()
void reset();

// What the desktop would do: the window loses the focus (the handler runs on this thread).
void lose_focus(const std::string& window);

}  // namespace quov::fake_palettes
