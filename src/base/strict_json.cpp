#include "base/strict_json.h"

#include <fmt/format.h>

#include <set>
#include <string>

namespace quov {

namespace {

constexpr char kDuplicateKey[] = "duplicate key `{}`";
constexpr char kTooDeep[] = "nested deeper than {} levels";

// One open array or object.
struct Level {
    bool object = false;
    bool on_path = false;  // reached through the kept array's path so far
    bool kept = false;     // the kept array itself
    std::size_t elements = 0;
    std::set<std::string> keys;  // read strictly only
    std::string key;             // the member being read, for an object on the path
};

// nlohmann's own reader with the bounds put between it and the value it builds. Its reader with a
// callback could do the same, but it looks through an array's elements at the end of each object
// in it: a list of 184,000 objects took twenty seconds.
template <typename Json>
class BoundedReader {
public:
    BoundedReader(Json& result, bool strict, const std::optional<KeptArray>& kept)
        : build_(result), strict_(strict), kept_(kept) {}

    bool null() { return !builds_element() || build_.null(); }
    bool boolean(bool value) { return !builds_element() || build_.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) {
        return !builds_element() || build_.number_integer(value);
    }
    bool number_unsigned(typename Json::number_unsigned_t value) {
        return !builds_element() || build_.number_unsigned(value);
    }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
        return !builds_element() || build_.number_float(value, text);
    }
    bool string(typename Json::string_t& value) {
        return !builds_element() || build_.string(value);
    }
    bool binary(typename Json::binary_t& value) {
        return !builds_element() || build_.binary(value);
    }

    bool start_object(std::size_t size) {
        return open(true) && (dropped_levels_ > 0 || build_.start_object(size));
    }
    bool start_array(std::size_t size) {
        return open(false) && (dropped_levels_ > 0 || build_.start_array(size));
    }
    bool end_object() { return close() || build_.end_object(); }
    bool end_array() { return close() || build_.end_array(); }

    bool key(typename Json::string_t& key) {
        Level& object = levels_.back();
        if (object.on_path) object.key = key;
        if (strict_ && !object.keys.insert(key).second && !repeated_) repeated_ = key;
        return dropped_levels_ > 0 || build_.key(key);
    }

    template <typename Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& error) {
        return build_.parse_error(at, token, error);
    }

    bool too_deep() const { return too_deep_; }
    const std::optional<std::string>& repeated() const { return repeated_; }

private:
    // Whether the value that starts here is built: not inside a dropped element, nor an element
    // of the kept array past its count.
    bool builds_element() {
        if (dropped_levels_ > 0) return false;
        if (levels_.empty()) return true;
        Level& around = levels_.back();
        return !around.kept || ++around.elements <= kept_->most;
    }

    // False, which ends the reading, past the deepest level. An array or object that is dropped
    // is still read, to its end, but counted in dropped_levels_ instead of built.
    bool open(bool object) {
        if (levels_.size() >= kDeepestJson) {
            too_deep_ = true;
            return false;
        }
        if (dropped_levels_ > 0 || !builds_element()) ++dropped_levels_;
        Level level;
        level.object = object;
        if (kept_) {
            level.on_path = levels_.empty() || continues_path();
            level.kept = level.on_path && !object && levels_.size() == kept_->path.size();
        }
        levels_.push_back(std::move(level));
        return true;
    }

    bool continues_path() const {
        const Level& parent = levels_.back();
        const std::size_t step = levels_.size() - 1;
        if (!parent.object || !parent.on_path || step >= kept_->path.size()) return false;
        return kept_->path[step] == "*" || kept_->path[step] == parent.key;
    }

    // True when the value closed was dropped, so the builder never saw it.
    bool close() {
        levels_.pop_back();
        if (dropped_levels_ == 0) return false;
        --dropped_levels_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> build_;
    const bool strict_;
    const std::optional<KeptArray>& kept_;
    std::vector<Level> levels_;
    std::size_t dropped_levels_ = 0;
    bool too_deep_ = false;
    std::optional<std::string> repeated_;
};

template <typename Json>
Result<Json> read_bounded(std::string_view text, bool strict,
                          const std::optional<KeptArray>& kept) {
    Json value;
    BoundedReader<Json> reader(value, strict, kept);
    try {
        const bool read = Json::sax_parse(text, &reader);
        if (reader.too_deep()) return fail(fmt::format(kTooDeep, kDeepestJson));
        if (!read) return fail("the text is no JSON value");
        if (reader.repeated()) return fail(fmt::format(kDuplicateKey, *reader.repeated()));
        return value;
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

Result<nlohmann::json> parse_json_strictly(std::string_view text,
                                           const std::optional<KeptArray>& kept) {
    return read_bounded<nlohmann::json>(text, true, kept);
}

Result<nlohmann::ordered_json> parse_json_in_order(std::string_view text) {
    return read_bounded<nlohmann::ordered_json>(text, false, std::nullopt);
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
