// Opening the service's own site in the `web` window: its sign-in page, or one of its pages by
// path, for the region stored in the settings.
#pragma once

#include <string_view>

#include "base/result.h"

namespace quov {

// Open the stored region's sign-in page, or the site page for the path, in the `web` window. The
// settings are read at every call. Errors: "choose a region first", "not a QUOV page: <path>".
Result<void> open_sign_in();
Result<void> open_site_page(std::string_view path);

}  // namespace quov
