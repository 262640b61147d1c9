/*
 * Binds the deal-folder commands to their handlers and turns results into the JSON that the page
 * receives. Each handler takes its arguments by name, passes them to the code that does the work
 * and returns either its JSON or its error. The handlers keep no state of their own: history and
 * find open the folder index for the one call, while the others leave storage to the functions
 * they call. None of them looks at the caller.
 */
#include "folders/ask_commands.h"

#include "core/commands.h"
#include "folders/asking.h"
#include "folders/index.h"
#include "folders/passage_search.h"
#include "folders/records.h"
#include "folders/review.h"
#include "folders/reviews_state.h"
#include "folders/saved_answers.h"
#include "folders/turns.h"

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kFindHits = 20;

// An absent value becomes an explicit null, so every hit in the list has the same keys.
ordered_json optional_json(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

Result<ordered_json> ask(const CommandArgs& args, const Caller&) {
    return ask_deal_folder(args.integer("id"), args.text("question"),
                           args.optional_text("conversationId"));
}

Result<ordered_json> history(const CommandArgs& args, const Caller&) {
    auto db = folder_index();
    if (!db) return db.error();
    return turn_history(db->get(), args.integer("id"));
}

Result<ordered_json> find(const CommandArgs& args, const Caller&) {
    auto db = folder_index();
    if (!db) return db.error();
    // A failed search is returned as an error, while a search without hits gives an empty array,
    // so the page can tell the two apart.
    auto hits = search_passages(db->get(), args.integer("id"), args.text("query"), kFindHits);
    if (!hits) return hits.error();
    ordered_json list = ordered_json::array();
    for (const PassageHit& hit : *hits) {
        list.push_back(ordered_json{{"passage_id", hit.passage_id},
                                    {"file", hit.file},
                                    {"kind", optional_json(hit.kind)},
                                    {"unit", write_unit(hit.unit)},
                                    {"number", hit.number},
                                    {"name", optional_json(hit.name)},
                                    {"text", hit.text},
                                    {"score", hit.score}});
    }
    return list;
}

Result<ordered_json> save(const CommandArgs& args, const Caller&) {
    auto saved = save_answer(args.integer("turnId"), args.text("format"));
    if (!saved) return saved.error();
    return ordered_json(*saved);
}

// The review runs on; the page is told at once that it started.
Result<ordered_json> review(const CommandArgs& args, const Caller&) {
    const std::string path = args.text("path");
    // Checked before the review starts, so a path that is not a deck is rejected by this very
    // call. Once the review is running, the null returned here says nothing about how it ends.
    if (!is_deck(path)) return fail(kRejectNotADeck);
    start_deck_review(args.integer("id"), path);
    return ordered_json(nullptr);
}

}  // namespace

// The names must match those the page calls.
void register_ask_commands() {
    attach_command_body("deals_ask", ask);
    attach_command_body("deals_history", history);
    attach_command_body("deals_find", find);
    attach_command_body("deals_save_answer", save);
    attach_command_body("deals_review", review);
}

}  // namespace quov
