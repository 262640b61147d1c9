/*
 * Builds menu items as plain values, turns a menu tree into JSON, and passes chosen ids to one
 * stored handler. The builder functions fill a MenuItem and leave the other fields at their
 * defaults; menu_json then walks the tree recursively. Delivery is separate from the data:
 * set_item_handler and item_chosen share one function object under a mutex.
 */
#include "platform/menu.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace quov::menu {
namespace {

std::mutex handler_lock;
// Built at first use, so a call during another file's static initialisation still finds it
// constructed.
ItemHandler& handler() {
    static ItemHandler h;
    return h;
}

const char* kind_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Item:
            return "item";
        case ItemKind::Check:
            return "check";
        case ItemKind::Separator:
            return "separator";
        case ItemKind::Submenu:
            return "submenu";
        case ItemKind::Standard:
            return "standard";
    }
    return "item";
}

// Writes all fields for every kind, so the kind decides which ones mean anything: a separator also
// carries "standard": "about" and "enabled": true from the defaults.
nlohmann::json item_json(const MenuItem& item) {
    nlohmann::json out = {{"kind", kind_name(item.kind)},
                          {"id", item.id},
                          {"label", item.label},
                          {"enabled", item.enabled},
                          {"checked", item.checked},
                          {"accelerator", item.accelerator},
                          {"standard", standard_name(item.standard)}};
    // An explicit array, so an item without children gives [] and not null.
    nlohmann::json children = nlohmann::json::array();
    for (const auto& child : item.children) children.push_back(item_json(child));
    out["children"] = std::move(children);
    return out;
}

}  // namespace

MenuItem item(std::string id, std::string label, std::string accelerator) {
    MenuItem made;
    made.id = std::move(id);
    made.label = std::move(label);
    made.accelerator = std::move(accelerator);
    return made;
}

MenuItem check_item(std::string id, std::string label, bool checked) {
    MenuItem made = item(std::move(id), std::move(label));
    made.kind = ItemKind::Check;
    made.checked = checked;
    return made;
}

// The empty id marks an item without an action.
MenuItem disabled_item(std::string label) {
    MenuItem made = item({}, std::move(label));
    made.enabled = false;
    return made;
}

MenuItem separator() {
    MenuItem made;
    made.kind = ItemKind::Separator;
    return made;
}

MenuItem submenu(std::string label, Menu children) {
    MenuItem made = item({}, std::move(label));
    made.kind = ItemKind::Submenu;
    made.children = std::move(children);
    return made;
}

MenuItem standard(Standard which, std::string label) {
    MenuItem made;
    made.kind = ItemKind::Standard;
    made.standard = which;
    made.label = std::move(label);
    return made;
}

const char* standard_name(Standard which) {
    switch (which) {
        case Standard::About:
            return "about";
        case Standard::Quit:
            return "quit";
        case Standard::Undo:
            return "undo";
        case Standard::Redo:
            return "redo";
        case Standard::Cut:
            return "cut";
        case Standard::Copy:
            return "copy";
        case Standard::Paste:
            return "paste";
        case Standard::SelectAll:
            return "select-all";
        case Standard::ToggleFullScreen:
            return "fullscreen";
        case Standard::Minimize:
            return "minimize";
        case Standard::Zoom:
            return "zoom";
        case Standard::CloseWindow:
            return "close-window";
    }
    return "about";
}

std::string menu_json(const Menu& menu) {
    // Starts as an array so that an empty menu gives "[]"; a default json value would give "null".
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : menu) out.push_back(item_json(entry));
    // Labels come from our texts and ids from our code: a text that is no UTF-8 is replaced
    // rather than refused, so a menu is always drawn.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_item_handler(ItemHandler h) {
    std::lock_guard guard(handler_lock);
    // Replaces the earlier handler; an empty function turns delivery off.
    handler() = std::move(h);
}

void item_chosen(const std::string& id) {
    ItemHandler h;
    {
        std::lock_guard guard(handler_lock);
        // Copied under the lock but called after its release: the handler may itself call
        // set_item_handler without deadlocking on this non-recursive mutex, and a replacement made
        // meanwhile doesn't destroy the function that is running.
        h = handler();
    }
    if (h) h(id);
}

}  // namespace quov::menu
