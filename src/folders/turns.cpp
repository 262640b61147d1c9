/*
 * Saves an asked question with its answer and cited passages as one row, and turns stored rows
 * back into the JSON a page shows. On the way in, `store_turn` writes the sources as JSON text and
 * inserts the row in a pool task. On the way out, `turn_history` passes each row through
 * `turn_view`, which parses the sources and renders the answer, and then through
 * `write_turn_view`. The parsed and rendered parts are held in one process-wide, mutex-guarded
 * store limited by bytes, so a repeated history request can skip that work.
 */
#include "folders/turns.h"

#include "answers/answer.h"
#include "answers/blocks.h"
#include "base/strict_json.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/ui_texts.h"
#include "folders/index.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quov {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kNotAList[] = "sources are not a JSON array";
constexpr char kBadSource[] = "source {} is unreadable: {}";

// The indent of -1 puts everything on one line. With the `replace` handler, bytes that are not
// valid UTF-8 become U+FFFD; the default handler would throw instead.
std::string compact(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// No value becomes JSON null, while an empty text stays "", so a reader can still tell the two
// apart.
ordered_json optional_json(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Reads a required whole number from 0 to `most`, both included. The sign and type are checked
// before `get`, which would otherwise convert a negative or fractional number without complaint:
// -1 and 3.0 are both refused as not whole.
Result<std::uint64_t> unsigned_key(const json& object, const char* key, std::uint64_t most) {
    auto found = object.find(key);
    if (found == object.end()) return fail(fmt::format("missing `{}`", key));
    if (!found->is_number_unsigned() && !(found->is_number_integer() && *found >= 0)) {
        return fail(fmt::format("`{}` is not a whole number", key));
    }
    const auto value = found->get<std::uint64_t>();
    if (value > most) return fail(fmt::format("`{}` is out of range", key));
    return value;
}

Result<std::string> text_key(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return fail(fmt::format("missing `{}`", key));
    if (!found->is_string()) return fail(fmt::format("`{}` is not text", key));
    return found->get<std::string>();
}

// Checks the keys one after another, so the error names the first one that fails. The texts are
// moved into `source` only after all checks have passed.
Result<Source> source_of(const json& object) {
    if (!object.is_object()) return fail("not an object");
    Source source;
    auto number = unsigned_key(object, "number", std::numeric_limits<std::uint64_t>::max());
    if (!number) return number.error();
    auto file = text_key(object, "file");
    if (!file) return file.error();
    auto unit_word = text_key(object, "unit");
    if (!unit_word) return unit_word.error();
    auto unit = read_unit(*unit_word);
    if (!unit) return fail(fmt::format("unknown unit `{}`", *unit_word));
    auto page = unsigned_key(object, "page", std::numeric_limits<std::uint32_t>::max());
    if (!page) return page.error();
    auto text = text_key(object, "text");
    if (!text) return text.error();
    // `name` is the one key that may be missing or null, and both leave it unset. An empty text is
    // kept as a name, which `locator_label` then shows as it is.
    if (auto name = object.find("name"); name != object.end() && !name->is_null()) {
        if (!name->is_string()) return fail("`name` is not text");
        source.name = name->get<std::string>();
    }
    source.number = *number;
    source.file = std::move(file.value());
    source.unit = *unit;
    // The cast cannot lose bits, because `unsigned_key` has already refused a page above
    // 4294967295.
    source.page = static_cast<std::uint32_t>(*page);
    source.text = std::move(text.value());
    return source;
}

}  // namespace

std::vector<std::string> read_saved_files(std::string_view json_text) {
    auto list = parse_json_strictly(json_text);
    if (!list || !list->is_array()) return {};
    std::vector<std::string> files;
    for (const auto& entry : *list) {
        // One entry of another type drops the whole list: ["a.pdf", 3] gives no files, not one.
        if (!entry.is_string()) return {};
        files.push_back(entry.get<std::string>());
    }
    return files;
}

namespace {

// The parts of the turns shown lately that take work to make from their rows: the sources read
// from their column and the answer rendered with their count. A turn's answer and sources never
// change once stored, and the deal-folder screen asks for the same history again after every
// review; each entry keeps the texts it was made from, so a store that reuses an id never gets
// another turn's parts.
struct TurnParts {
    // `answer` and `sources_text` are what `find` compares against the row; the other fields are
    // derived from them.
    std::string answer;
    std::string sources_text;
    std::vector<Source> sources;
    std::string html;
    bool has_table = false;
};

// 16 << 20 is 16777216 bytes, measured as `size_of` counts them.
constexpr std::size_t kMostKeptBytes = 16 << 20;

class KeptTurnParts {
public:
    // A hit needs the id and both texts to match. The shared pointer keeps the parts alive for the
    // caller even if another thread drops the entry meanwhile. A hit does not move the entry in
    // `order_`, so entries leave by when they were kept, not by when they were last used.
    std::shared_ptr<const TurnParts> find(std::int64_t id, std::string_view answer,
                                          std::string_view sources_text) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || found->second.parts->answer != answer ||
            found->second.parts->sources_text != sources_text)
            return nullptr;
        return found->second.parts;
    }

    void keep(std::int64_t id, std::shared_ptr<const TurnParts> parts) {
        const std::size_t size = size_of(*parts);
        // Parts larger than the whole limit are turned away first, since the loop below would
        // empty the store and still not make room.
        if (size > kMostKeptBytes) return;
        std::lock_guard lock(mutex_);
        // Takes the id's earlier entry out of `bytes_` before the new size is added; otherwise a
        // replaced entry would be counted twice.
        forget(id);
        while (bytes_ + size > kMostKeptBytes && !order_.empty()) {
            // A copy, not a reference, because `pop_front` destroys the element.
            const auto [oldest, kept_as] = order_.front();
            order_.pop_front();
            // `forget` leaves the id's place in `order_`, so a place may be outdated. If id 7 was
            // kept as 1 and again as 2, the queue holds (7, 1) and (7, 2); popping (7, 1) finds
            // `kept_as` 2 and leaves the newer entry alone.
            if (auto found = entries_.find(oldest);
                found != entries_.end() && found->second.kept_as == kept_as)
                forget(oldest);
        }
        bytes_ += size;
        order_.emplace_back(id, ++kept_);
        entries_.insert_or_assign(id, Entry{std::move(parts), kept_});
    }

private:
    struct Entry {
        std::shared_ptr<const TurnParts> parts;
        std::uint64_t kept_as = 0;  // which of `order_`'s places for its id is its own
    };

    // The read sources hold about as much text as their column.
    static std::size_t size_of(const TurnParts& parts) {
        // An answer of 1000 bytes, a sources column of 3000 and HTML of 2000 count as 1000 + 6000
        // + 2000 = 9000.
        return parts.answer.size() + 2 * parts.sources_text.size() + parts.html.size();
    }

    // The caller must already hold `mutex_`, which cannot be locked twice by one thread. The size
    // is subtracted before the erase, while the parts are still reachable.
    void forget(std::int64_t id) {
        auto found = entries_.find(id);
        if (found == entries_.end()) return;
        bytes_ -= size_of(*found->second.parts);
        entries_.erase(found);
    }

    std::mutex mutex_;
    std::unordered_map<std::int64_t, Entry> entries_;
    std::deque<std::pair<std::int64_t, std::uint64_t>> order_;  // oldest first
    std::uint64_t kept_ = 0;
    std::size_t bytes_ = 0;
};

// The static local is built once, on first use, even when several threads arrive together.
KeptTurnParts& kept_turn_parts() {
    static KeptTurnParts kept;
    return kept;
}

// On a miss this moves `answer` and `sources` out of `turn`, so callers must not read those two
// fields afterwards.
std::shared_ptr<const TurnParts> parts_of(Turn& turn) {
    if (auto kept = kept_turn_parts().find(turn.id, turn.answer, turn.sources)) return kept;
    auto parts = std::make_shared<TurnParts>();
    parts->answer = std::move(turn.answer);
    parts->sources_text = std::move(turn.sources);
    // An unreadable column leaves the list empty, and the answer is then rendered with a count of
    // 0, so one bad row does not fail the whole history.
    if (auto sources = read_sources(parts->sources_text))
        parts->sources = std::move(sources.value());
    parts->html = render_answer(parts->answer, parts->sources.size());
    parts->has_table = has_answer_table(parts->answer);
    kept_turn_parts().keep(turn.id, parts);
    return parts;
}

}  // namespace

ordered_json write_source(const Source& source) {
    return ordered_json{{"number", source.number},
                        {"file", source.file},
                        {"unit", write_unit(source.unit)},
                        {"page", source.page},
                        {"name", optional_json(source.name)},
                        {"text", source.text}};
}

std::string write_sources(const std::vector<Source>& sources) {
    ordered_json list = ordered_json::array();
    for (const Source& source : sources) list.push_back(write_source(source));
    return compact(list);
}

Result<std::vector<Source>> read_sources(std::string_view json_text) {
    auto list = parse_json_strictly(json_text);
    if (!list) return list.error();
    if (!list->is_array()) return fail(kNotAList);
    std::vector<Source> sources;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto source = source_of((*list)[i]);
        // Positions in the message count from 1, so a fault in the first element is reported as
        // source 1.
        if (!source) return fail(fmt::format(kBadSource, i + 1, source.error_text()));
        sources.push_back(std::move(source.value()));
    }
    return sources;
}

std::string locator_label(Unit unit, std::uint32_t number, const std::optional<std::string>& name) {
    if (name) return *name;
    const UiTexts& texts = ui_texts();
    switch (unit) {
        case Unit::Page:
            return fill_count(texts.page_n, number);
        case Unit::Slide:
            return fill_count(texts.slide_n, number);
        // Without a name, a sheet or section gets the general part label below.
        case Unit::Sheet:
        case Unit::Section:
            break;
    }
    return fill_count(texts.part_n, number);
}

// The result points into `rel_path`, so that text must outlive it. "a/b.pdf" gives "b.pdf", and
// "a/" gives an empty view.
std::string_view file_name_of(std::string_view rel_path) {
    const auto slash = rel_path.rfind('/');
    return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

std::optional<std::string> relative_saved_path(const std::optional<std::filesystem::path>& rel) {
    if (!rel) return std::nullopt;
    std::string joined;
    for (const auto& component : *rel) {
        if (!joined.empty()) joined += '/';
        joined += utf8_replacing_subparts(component.native());
    }
    return joined;
}

Result<Turn> store_turn(const NewTurn& turn) {
    Turn stored;
    stored.folder_id = turn.folder_id;
    // Taken before the task is queued, so waiting for a pool thread does not shift the time.
    stored.asked_at = unix_now();
    stored.kind = turn.kind;
    stored.question = turn.question;
    stored.answer = turn.answer;
    stored.sources = write_sources(turn.sources);
    stored.conversation_id = turn.conversation_id;
    stored.conversation_url = turn.conversation_url;
    stored.partial = turn.partial;
    stored.saved_files = "[]";
    // The task owns its copy of the turn and opens the connection itself, because a connection
    // must stay on the thread that opened it.
    return wait_on_blocking_pool(
        [stored = std::move(stored), added_at = turn.folder_added_at]() mutable -> Result<Turn> {
            auto db = folder_index();
            if (!db) return db.error();
            auto id = insert_turn(db->get(), stored, added_at);
            if (!id) return id.error();
            stored.id = *id;
            return std::move(stored);
        });
}

TurnView turn_view(Turn turn) {
    const auto parts = parts_of(turn);
    TurnView view;
    // Copied rather than moved, since the parts are const and may be shared with the kept entry
    // and other threads.
    view.sources = parts->sources;
    view.html = parts->html;
    view.has_table = parts->has_table;
    view.files = read_saved_files(turn.saved_files);
    view.id = turn.id;
    view.kind = std::move(turn.kind);
    view.question = std::move(turn.question);
    view.conversation_id = std::move(turn.conversation_id);
    view.conversation_url = std::move(turn.conversation_url);
    view.partial = turn.partial;
    view.asked_at = turn.asked_at;
    return view;
}

ordered_json write_turn_view(TurnView view) {
    ordered_json sources = ordered_json::array();
    for (const Source& source : view.sources) sources.push_back(write_source(source));
    return ordered_json{{"id", view.id},
                        {"kind", std::move(view.kind)},
                        {"question", std::move(view.question)},
                        {"html", std::move(view.html)},
                        {"sources", std::move(sources)},
                        {"conversation_id", optional_json(view.conversation_id)},
                        {"conversation_url", optional_json(view.conversation_url)},
                        {"partial", view.partial},
                        {"has_table", view.has_table},
                        {"files", std::move(view.files)},
                        {"asked_at", view.asked_at}};
}

Result<ordered_json> turn_history(sqlite3* db, FolderId folder) {
    auto turns = latest_turns(db, folder, kHistoryTurns);
    if (!turns) return turns.error();
    // The rows arrive newest first, as the limit has to select the latest ones; reversing gives
    // reading order.
    std::reverse(turns->begin(), turns->end());
    // Starting from an explicit array makes a folder without turns answer [] rather than null.
    ordered_json list = ordered_json::array();
    for (Turn& turn : *turns) list.push_back(write_turn_view(turn_view(std::move(turn))));
    return list;
}

}  // namespace quov
