/*
 * Builds, raises and navigates the main window. open_screen and open_region_picker go through
 * show_main_window first and navigate afterwards, so a window that had to be rebuilt starts on its
 * first page and is then sent on. Settings are read afresh where they are needed; the state kept
 * here is the process arguments, which must be set before the window is built. Failed window
 * operations are logged, and create_main_window alone hands its error back.
 */
#include "shell/windows.h"

#include "base/log.h"
#include "base/switches.h"
#include "base/tasks.h"
#include "core/region.h"
#include "core/settings.h"
#include "platform/local_pages.h"
#include "platform/web.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::windows";
constexpr std::string_view kTitle = "QUOV";
constexpr int kMainWidth = 1360;
constexpr int kMainHeight = 860;
constexpr int kMainMinWidth = 960;
constexpr int kMainMinHeight = 640;
constexpr auto kHideDelay = std::chrono::milliseconds(900);

constexpr std::string_view kRegionPickerPage = "index.html";
constexpr std::string_view kSetupPage = "setup.html";
constexpr std::string_view kTodayPage = "app.html";
constexpr std::array<std::string_view, 9> kScreens = {
    "app.html",  "deals.html",  "reports.html", "meetings.html", "setup.html",
    "chat.html", "report.html", "brief.html",   "entity.html",
};

constexpr std::string_view kOpenScreen = "open the screen";
constexpr std::string_view kUnminimizeMain = "unminimize the main window";
constexpr std::string_view kShowMain = "show the main window";
constexpr std::string_view kFocusMain = "focus the main window";
constexpr std::string_view kHideMain = "hide the main window";

std::mutex arguments_lock;
std::vector<std::string> process_arguments;

// Matches a whole argument exactly. Before set_process_arguments has run the list is empty and the
// answer is false, which makes the window visible.
bool started_in_background() {
    std::lock_guard guard(arguments_lock);
    return std::find(process_arguments.begin(), process_arguments.end(), background_flag) !=
           process_arguments.end();
}

const std::string main_label(kMainWindow);

// Expects a URL without a query of its own, since the question mark is added here; with no pairs
// the URL stays as it is.
std::string with_query(std::string url, const QueryPairs& pairs) {
    if (!pairs.empty()) url += "?" + form_encode(pairs);
    return url;
}

// The main window's first URL. A test build may name another start page of ours (a page file
// with its query) for the program test; the shipped program reads no such variable.
std::string first_url() {
#ifdef QUOV_TEST_BUILD
    if (const char* start = std::getenv("QUOV_TEST_START_PAGE"); start && *start)
        return page_url(start);
#endif
    return page_url(first_page());
}

}  // namespace

void set_process_arguments(std::vector<std::string> arguments) {
    std::lock_guard guard(arguments_lock);
    process_arguments = std::move(arguments);
}

std::string page_url(std::string_view page) {
    return std::string(kLocalOrigin) + "/" + std::string(page);
}

bool is_app_url(std::string_view url) {
    auto parts = split_url(url);
    return parts && parts->scheme == kLocalScheme;
}

bool is_screen(std::string_view page) {
    return std::find(kScreens.begin(), kScreens.end(), page) != kScreens.end();
}

// The region comes first: without one the picker is chosen even if setup_done is set.
std::string first_page() {
    Settings settings = load_settings();
    if (!settings.region) return std::string(kRegionPickerPage);
    return std::string(settings.setup_done ? kTodayPage : kSetupPage);
}

Result<void> create_main_window() {
    web::WindowSpec spec;
    spec.label = main_label;
    spec.url = first_url();
    spec.title = kTitle;
    spec.width = kMainWidth;
    spec.height = kMainHeight;
    spec.min_width = kMainMinWidth;
    spec.min_height = kMainMinHeight;
    spec.zoom_keys = true;
    spec.transparent_title_bar = true;
    spec.visible = !started_in_background();
    // Navigation filter and new-window handler of the main window: attached here when the
    // navigation rules land.
    auto built = web::create_window(std::move(spec));
    if (!built) return built;
    // Asked for only once the window exists, because the check reads its size and scale and gives
    // up when it cannot get them.
    web::run_on_main(enforce_main_min_size);
    // The drag-and-drop window-event handler of dropped files: attached here when it lands.
    return {};
}

void show_main_window() {
    if (web::window_exists(main_label)) {
        // A failed step is logged and the next one is still tried, so a window that cannot be
        // unminimized may yet be shown and focused.
        log_failure(kUnminimizeMain, web::unminimize(main_label));
        log_failure(kShowMain, web::show(main_label));
        log_failure(kFocusMain, web::focus(main_label));
        return;
    }
    if (auto built = create_main_window(); !built)
        log_error(kTarget, "could not reopen the QUOV window: {}", built.error_text());
}

void open_screen(std::string_view page, const QueryPairs& pairs) {
    // Refused before any window is touched. index.html is refused too, as the region picker has
    // its own function.
    if (!is_screen(page)) {
        log_warn(kTarget, "not an app screen: {}", page);
        return;
    }
    std::string url = with_query(page_url(page), pairs);
    // Without a region the picker takes the place of the screen; page and pairs are not remembered
    // for later.
    if (!load_settings().region) {
        open_region_picker();
        return;
    }
    show_main_window();
    // show_main_window reports no error, so whether it managed to build a missing window is asked
    // here.
    if (web::window_exists(main_label)) log_failure(kOpenScreen, web::navigate(main_label, url));
}

void open_region_picker() {
    show_main_window();
    if (!web::window_exists(main_label)) return;
    QueryPairs pairs;
    if (auto region = load_settings().region)
        pairs.emplace_back("current", std::string(region_word(*region)));
    auto opened = web::navigate(main_label, with_query(page_url(kRegionPickerPage), pairs));
    if (!opened) log_error(kTarget, "could not open the region picker: {}", opened.error_text());
}

void hide_main_window_later() {
    spawn([] {
        sleep_for(kHideDelay);
        log_failure(kHideMain, web::hide(main_label));
    });
}

// Each dimension is raised by itself: 800 x 700 gives 960 x 700, while 960 x 640 gives nullopt.
// Comparing doubles with == is exact here, because max returns one of its arguments unchanged.
std::optional<std::pair<double, double>> raised_to_min_size(double width, double height) {
    double wanted_width = std::max(width, double(kMainMinWidth));
    double wanted_height = std::max(height, double(kMainMinHeight));
    if (wanted_width == width && wanted_height == height) return std::nullopt;
    return std::pair{wanted_width, wanted_height};
}

void enforce_main_min_size() {
    auto size = web::inner_size(main_label);
    auto scale = web::scale_factor(main_label);
    if (!size || !scale || *scale <= 0) return;
    // The minimum is in logical units, so the size is divided by the scale first: 1200 x 1500 at
    // scale 1.5 is 800 x 1000 and is raised to 960 x 1000.
    auto wanted = raised_to_min_size(size->width / *scale, size->height / *scale);
    if (!wanted) return;
    int width = int(std::lround(wanted->first));
    int height = int(std::lround(wanted->second));
    if (auto set = web::set_size(main_label, width, height); !set)
        log_warn(kTarget, "could not enlarge the window to its minimum size: {}", set.error_text());
}

// The step completes "could not ...", so it starts with a verb, as in "show the main window". A
// success logs nothing.
void log_failure(std::string_view step, const Result<void>& result) {
    if (!result) log_warn(kTarget, "could not {}: {}", step, result.error_text());
}

}  // namespace quov
