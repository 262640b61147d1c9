#include "base/strict_json.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quov {

namespace {

constexpr char kDuplicateKey[] = "duplicate key `{}`";

}  // namespace

Result<nlohmann::json> parse_json_strictly(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    auto watch = [&](int, Event event, nlohmann::json& parsed) {
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!open_objects.back().insert(key).second && !repeated) repeated = key;
        }
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text, watch);
        if (repeated) return fail(fmt::format(kDuplicateKey, *repeated));
        return value;
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

bool json_nests_deeper_than(std::string_view text, std::size_t depth) {
    std::size_t open = 0;
    bool in_text = false;
    bool escaped = false;
    for (char c : text) {
        if (in_text) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++open > depth) return true;
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return false;
}

}  // namespace quov
