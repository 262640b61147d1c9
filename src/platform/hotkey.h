// The global hot-key service: key combinations grabbed on the whole X display, every press of any
// of them handed to one handler. The real one (linux/) goes to the shell module, which grabs with
// keybinder and its lock-key variants, so NumLock and CapsLock are no modifiers; tests link fake/.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quov::hotkey {

struct Press {
    std::string accelerator;  // as registered, "<Alt><Shift>b"
    std::uint32_t time = 0;   // the key event's X server time; 0 when unknown
};

// The one handler of every registered shortcut's presses, called on the main thread.
void set_handler(std::function<void(const Press&)> handler);

// Grabs the combination; fails when the display refuses the grab (another program holds it).
Result<void> register_shortcut(const std::string& accelerator);

}  // namespace quov::hotkey
