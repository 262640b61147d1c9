// The files compiled into the program: pages (served from quov://localhost/), the window
// allow-lists and icons. Names are "pages/index.html", "capabilities/app-shell.json", ...
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quov {

struct EmbeddedAsset {
    const char* name;
    const char* data;
    std::size_t size;
};

// The generated table, ended by an entry whose name is null.
const EmbeddedAsset* embedded_assets();

std::optional<std::string_view> find_asset(std::string_view name);

}  // namespace quov
