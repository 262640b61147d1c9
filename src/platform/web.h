// The desktop shell as the rest of the program sees it: windows by label, each with one web view.
// Every function may be called from any thread; work that needs the GTK main loop is carried there.
// The real implementation (linux/) forwards to the GTK shell module; tests link fake/.
#pragma once

#include "base/result.h"

#include <functional>
#include <string>

namespace quov::web {

// Runs `job` on the main thread (the GLib main loop) and returns at once.
void run_on_main(std::function<void()> job);

// Runs a one-line script in the window's web view. Fails when the window does not exist.
Result<void> run_script(const std::string& window, const std::string& script);

}  // namespace quov::web
