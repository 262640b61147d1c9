// The updater's network and file steps: the feed read over HTTP(S), the archive downloaded into
// a private file beside the program folder, checked against the built-in key and installed.
#pragma once

#include "base/result.h"
#include "shell/updates.h"

#include <filesystem>
#include <string>

namespace quov {

Result<FeedAnswer> fetch_update_feed(const std::string& url);
Result<void> install_update(const UpdateOffer& offer);

// The running executable's path (what a restart starts) and its folder.
Result<std::filesystem::path> running_executable();

}  // namespace quov
