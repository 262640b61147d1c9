// Opening the service's own site in the `web` window: its sign-in page, or one of its pages by
// path, for the region stored in the settings.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"

namespace quov {

// Open the stored region's sign-in page, or the site page for the path, in the `web` window. The
// settings are read at every call. Errors: "choose a region first", "not a QUOV page: <path>".
Result<void> open_sign_in();
Result<void> open_site_page(std::string_view path);

// Record paths ("/companies/Acme") open as the program's record screen, which lives in a layer
// above this one: it hands its opener down at start-up. The opener answers whether it took the
// path; without one nothing is taken, and the caller opens the site page.
using RecordPageOpener = std::function<bool(std::string_view path)>;
void set_record_page_opener(RecordPageOpener opener);
bool open_record_page(std::string_view path);

}  // namespace quov
