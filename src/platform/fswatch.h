// Recursive file-system watching: one watcher per folder tree, sub-folders included as they
// appear. The handler runs on the watching thread for every change anywhere in the tree; what
// changed is not reported. Dropping the watcher stops it: once the drop has returned, its handlers
// are not called again.
//
// All watchers of the process share one inotify instance and one thread, which also does every
// walk of a tree, so a slow or hung folder never holds up the caller.
#pragma once

#include "base/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quov::fswatch {

class Watcher {
public:
    virtual ~Watcher() = default;
};

using EventHandler = std::function<void()>;
// Why the tree cannot be watched (with its path); called at most once per time the root is lost.
using ErrorHandler = std::function<void(const std::string& error)>;
// Sub-folders of these names are neither walked nor watched.
using SkipFolder = std::function<bool(std::string_view name)>;

// Starts watching and returns at once; the tree is walked on the watching thread, and changes are
// seen from the moment it is armed there, shortly after (a caller that must miss nothing scans
// the tree after this call, as the folder index does). The path is
// resolved to its canonical form there. A root that is missing, is no folder or goes away later
// (a drive ejected) is reported through `on_error` and looked for again now and then; once it is
// back it is watched again and a change is reported. Fails only when no watching can be had at
// all.
Result<std::unique_ptr<Watcher>> watch_tree(const std::string& path, EventHandler on_event,
                                            ErrorHandler on_error = {}, SkipFolder skip = {});

// How often a lost root is looked for, and how often a tree that the system's limit of watches
// keeps from being fully seen is reported as changed (one minute; tests shorten it).
void set_recheck_interval(std::chrono::milliseconds interval);

}  // namespace quov::fswatch
