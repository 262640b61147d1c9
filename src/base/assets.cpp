/*
 * Finds an embedded file by a linear, case-sensitive walk; the first match wins.
 */
#include "base/assets.h"

namespace quov {

std::optional<std::string_view> find_asset(std::string_view name) {
    for (const EmbeddedAsset* a = embedded_assets(); a->name != nullptr; ++a) {
        if (name == a->name) return std::string_view(a->data, a->size);
    }
    return std::nullopt;
}

}  // namespace quov
