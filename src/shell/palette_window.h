// The small windows over other apps (the menu bar panel, the look-up panel): built hidden on
// their page the first time they are wanted and styled as palettes.
#pragma once

#include <string>
#include <string_view>

namespace quov {

struct PaletteWindow {
    std::string label;
    std::string_view page;
    std::string title;
    int width = 0;
    int height = 0;
};

// True when the window exists, built now if it did not; a failure is logged under `target` as
// "could not <what>: <error>".
bool prepare_palette_window(const PaletteWindow& window, std::string_view target,
                            std::string_view what);

bool palette_shown(const std::string& label);

}  // namespace quov
