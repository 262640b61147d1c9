#include "base/strict_json.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quov {

bool parse_without_duplicate_keys(std::string_view text, nlohmann::json& out) {
    using Json = nlohmann::json;
    std::vector<std::vector<std::string>> keys;
    bool duplicate = false;
    auto watch = [&](int, Json::parse_event_t event, Json& value) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& key = value.get_ref<const std::string&>();
                auto& seen = keys.back();
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) duplicate = true;
                seen.push_back(key);
                break;
            }
            default:
                break;
        }
        return true;
    };
    out = Json::parse(text.begin(), text.end(), watch, false);
    return !out.is_discarded() && !duplicate;
}

}  // namespace quov
