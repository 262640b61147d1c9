// Files dragged from other programs onto the main window. The shell takes such drags before the
// web view does (the page never navigates to a dropped file) and reports them here; drags inside
// a page stay the page's own. Hooks are called on the main thread.
#pragma once

#include <functional>
#include <string>

namespace quov::drops {

struct DropHooks {
    // Files entered (true) or left (false) the window.
    std::function<void(bool inside)> hovering;
    // Files were dropped: the drop's text/uri-list as it came.
    std::function<void(const std::string& uri_list)> dropped;
};

// Set before the shell module is loaded, attached once it is.
void set_drop_hooks(DropHooks hooks);
void attach_drop_hooks();

}  // namespace quov::drops
