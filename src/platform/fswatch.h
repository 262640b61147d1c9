// Recursive file-system watching: one watcher per folder tree, sub-folders included as they
// appear. The handler runs on the watcher's own thread for every change anywhere in the tree;
// what changed is not reported. Dropping the watcher stops it.
#pragma once

#include "base/result.h"

#include <functional>
#include <memory>
#include <string>

namespace quov::fswatch {

class Watcher {
public:
    virtual ~Watcher() = default;
};

using EventHandler = std::function<void()>;

// The path is resolved to its canonical form first; a missing path or one that is not a folder
// cannot be watched.
Result<std::unique_ptr<Watcher>> watch_tree(const std::string& path, EventHandler on_event);

}  // namespace quov::fswatch
