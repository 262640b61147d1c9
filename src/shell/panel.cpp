/*
 * Drops the menu bar panel under the clicked icon and hides it again. A released left click first
 * makes sure that the window exists, then hides it if visible, or else places, shows, focuses and
 * refreshes it. Hiding records a time that the next click is measured against, so a click that has
 * just dismissed the panel does not bring it back.
 */
#include "shell/panel.h"

#include "base/log.h"
#include "base/tasks.h"
#include "platform/palettes.h"
#include "shell/palette_window.h"
#include "shell/windows.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::panel";
constexpr std::string_view kPanelPage = "panel.html";
constexpr std::string_view kTitle = "QUOV";
constexpr double kPanelWidth = 360;
constexpr double kPanelHeight = 600;
constexpr double kEdgeMargin = 8;
constexpr double kIconGap = 6;
constexpr auto kReopenGuard = std::chrono::milliseconds(400);
constexpr std::string_view kRefreshScript = "window.quovPanel && window.quovPanel.refresh()";

constexpr std::string_view kPlaceStep = "place the menu bar panel";
constexpr std::string_view kShowStep = "show the menu bar panel";
constexpr std::string_view kFocusStep = "focus the menu bar panel";
constexpr std::string_view kRefreshStep = "refresh the menu bar panel";
constexpr std::string_view kHideStep = "hide the menu bar panel";

const std::string panel_label(kPanelWindow);
// When the panel was last hidden, as the loops' clock counts (so tests move it).
std::atomic<Clock::duration::rep> panel_hidden_at{0};

Clock::duration since_start() {
    return clock().now().time_since_epoch();
}

// Monitor bounds are held in points, so a physical position is compared with bounds multiplied by
// the scale: at scale 2, x 1920 and width 1920 cover 3840 up to, but not including, 7680.
// Neighbouring monitors therefore never both claim a shared edge.
bool contains(const web::Monitor& m, double x, double y, bool logical) {
    double s = logical ? 1 : m.scale;
    return x >= m.x * s && x < (m.x + m.width) * s && y >= m.y * s && y < (m.y + m.height) * s;
}

const web::Monitor* monitor_of(const IconRect& icon, const std::vector<web::Monitor>& monitors) {
    for (const auto& m : monitors)
        if (contains(m, icon.x, icon.y, icon.logical)) return &m;
    // An icon position outside every monitor falls back to the primary one.
    for (const auto& m : monitors)
        if (m.primary) return &m;
    return nullptr;
}

// Nearest integer, halves away from zero, within the 32-bit range; not a number is 0.
int to_pixel(double value) {
    // This test has to come first: clamp would hand a NaN through, and converting it to int is
    // undefined.
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return int(std::clamp(rounded, lo, hi));
}

Result<void> place(const IconEvent& event) {
    auto at = place_panel(event.icon, web::monitors());
    if (!at) return {};  // no monitor: the panel keeps its last place
    return web::move_to(panel_label, at->first, at->second);
}

}  // namespace

std::optional<std::pair<int, int>> place_panel(const IconRect& icon,
                                               const std::vector<web::Monitor>& monitors) {
    const web::Monitor* m = monitor_of(icon, monitors);
    if (!m) return std::nullopt;
    const double s = m->scale;
    const double to_physical = icon.logical ? s : 1;
    const double ix = icon.x * to_physical, iy = icon.y * to_physical;
    const double iw = icon.width * to_physical, ih = icon.height * to_physical;
    const double mx = m->x * s, my = m->y * s, mw = m->width * s, mh = m->height * s;

    const double lo = mx + kEdgeMargin * s;
    // The lower bound wins when the monitor is too narrow, because clamp needs lo <= hi: 300
    // points at scale 1 from x 0 give 300 - 360 - 8 = -68, raised to 8.
    const double hi = std::max(mx + mw - kPanelWidth * s - kEdgeMargin * s, lo);
    // With a 1440-point monitor at scale 2 and an icon at logical x 1400, width 24, the centred
    // position is 2800 + 24 - 360 = 2464, which is pulled back to hi = 2144.
    const double x = std::clamp(ix + iw / 2 - kPanelWidth / 2 * s, lo, hi);
    const double y =
        iy < my + mh / 2 ? iy + ih + kIconGap * s : iy - kPanelHeight * s - kIconGap * s;
    return std::pair{to_pixel(x), to_pixel(y)};
}

void toggle_panel(const IconEvent& event) {
    if (event.kind != IconEventKind::Click || event.button != MouseButton::Left || !event.released)
        return;
    if (!prepare_panel()) return;
    if (palette_shown(panel_label)) {
        hide_panel();
        return;
    }
    // The click that hides the panel takes its focus first, so it arrives here just after.
    if (since_start() - Clock::duration(panel_hidden_at.load()) < kReopenGuard) return;
    // A step that fails is only logged and the next one still runs, so a panel that could not be
    // placed is shown all the same.
    log_failure(kPlaceStep, place(event));
    log_failure(kShowStep, web::show(panel_label));
    log_failure(kFocusStep, web::present(panel_label, event.time));
    log_failure(kRefreshStep, web::run_script(panel_label, std::string(kRefreshScript)));
}

bool prepare_panel() {
    PaletteWindow window{panel_label, kPanelPage, std::string(kTitle), int(kPanelWidth),
                         int(kPanelHeight)};
    return prepare_palette_window(window, kTarget, "open the menu bar panel");
}

void hide_panel() {
    // Returning early for a hidden panel also leaves the recorded time alone, so repeated calls do
    // not lengthen the reopen guard.
    if (!web::window_exists(panel_label) || !palette_shown(panel_label)) return;
    panel_hidden_at.store(since_start().count());
    log_failure(kHideStep, web::hide(panel_label));
}

}  // namespace quov
