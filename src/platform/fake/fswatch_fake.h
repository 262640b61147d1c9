// Test controls of the fake file-system watcher: which paths are watched, and a change fired by
// hand on every live watcher of a path.
#pragma once

#include <string>
#include <vector>

namespace quov::fswatch_fake {

std::vector<std::string> watched_paths();
// Calls the handler of every live watcher of `path`; answers how many were called.
int fire(const std::string& path);
// While set, watch_tree refuses every path.
void refuse_all(bool refuse);

}  // namespace quov::fswatch_fake
