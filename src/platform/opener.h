// Handing things to the desktop: a URL to the default handler of its scheme (browser, mail
// program, phone handler), a file to its default application, a file shown selected in the file
// manager. Callable from any thread; the GTK module carries the work to the main loop.
#pragma once

#include "base/result.h"

#include <string>

namespace quov::opener {

Result<void> open_uri(const std::string& uri);
Result<void> open_file(const std::string& path);
// The file manager's ShowItems over D-Bus; without one, the file's folder is opened.
Result<void> reveal_file(const std::string& path);

}  // namespace quov::opener
