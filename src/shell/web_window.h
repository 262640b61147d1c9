// The `web` window, which shows the service's own site (and its sign-in): showing a URL there,
// building the window on the worker pool when it is missing. Requests made while it is being
// built only replace the URL it ends up showing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quov {

inline constexpr std::string_view kWebWindow = "web";

void open_web_window(const std::string& url);

// Builds the window on `url`, then shows the newest URL asked for meanwhile.
void create_web_window(const std::string& url);

// The URL waiting for the window being built (for tests).
std::optional<std::string> pending_web_url();

}  // namespace quov
