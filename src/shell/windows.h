// The main window and the screens it shows: building it on the page that fits the settings,
// showing it again, opening one of the nine screens or the region picker in it, hiding it after
// it left full screen, raising a kept size below its minimum, and the one log line for a failed
// window operation. The shell (platform/web.h) carries each window operation out.
#pragma once

#include "base/result.h"
#include "base/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quov {

inline constexpr std::string_view kMainWindow = "main";

// The process arguments, program path included; create_main_window looks for `--background`.
void set_process_arguments(std::vector<std::string> arguments);

// quov://localhost/<page>
std::string page_url(std::string_view page);
// A URL of the program's own pages: the local origin's scheme.
bool is_app_url(std::string_view url);
// One of the nine pages that open as screens of the main window.
bool is_screen(std::string_view page);

// The first page of the main window by the settings: region picker, setup or Today.
std::string first_page();

Result<void> create_main_window();
void show_main_window();
void open_screen(std::string_view page, const QueryPairs& pairs);
void open_region_picker();
// Hides the main window 0.9 s from now, on the worker pool.
void hide_main_window_later();
void enforce_main_min_size();
// The logical size a window of this logical size is raised to, when it is below the minimum in
// either dimension.
std::optional<std::pair<double, double>> raised_to_min_size(double width, double height);
void log_failure(std::string_view step, const Result<void>& result);

}  // namespace quov
