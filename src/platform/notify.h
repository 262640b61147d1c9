// System notifications through the desktop's notification server: a title and a body shown
// under the program's own numeric id, and the user's click reported back with that id. Shown
// without waiting for the server; what it answered reaches `done` later, on any thread.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quov::notify {

// The action the click on a notification's body reports.
inline constexpr std::string_view kClickAction = "tap";

struct Action {
    std::string action;              // "tap" for a click on the notification itself
    std::optional<std::int32_t> id;  // our id, when the server's id is still known
};

using ActionHandler = std::function<void(const Action&)>;
using ShownFn = std::function<void(Result<void>)>;

// Listens for clicks from now on; called on the main thread.
void set_action_handler(ActionHandler handler);
void show(std::int32_t id, const std::string& title, const std::string& body, ShownFn done);

}  // namespace quov::notify
