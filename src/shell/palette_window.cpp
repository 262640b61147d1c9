/*
 * Creates palette windows on demand and reports whether one is there to use. A window is created,
 * hidden, only when none with its label exists, and then styled as a palette; an error from either
 * step is logged in the caller's words.
 */
#include "shell/palette_window.h"

#include "base/log.h"
#include "platform/palettes.h"
#include "platform/web.h"
#include "shell/windows.h"

namespace quov {
namespace {

Result<void> build_palette_window(const PaletteWindow& window) {
    web::WindowSpec spec;
    spec.label = window.label;
    spec.url = page_url(window.page);
    spec.title = window.title;
    spec.width = window.width;
    spec.height = window.height;
    spec.visible = false;
    if (auto built = web::create_window(std::move(spec)); !built) return built;
    return web::make_palette(window.label);
}

}  // namespace

bool prepare_palette_window(const PaletteWindow& window, std::string_view target,
                            std::string_view what) {
    if (web::window_exists(window.label)) return true;
    auto built = build_palette_window(window);
    if (!built) log_error(target, "could not {}: {}", what, built.error_text());
    return bool(built);
}

bool palette_shown(const std::string& label) {
    // A label that yields no geometry counts as not shown.
    auto geometry = web::geometry(label);
    return geometry && geometry->visible;
}

}  // namespace quov
