/*
 * Carries one deck's first-look review from the request to the alert. start_deck_review claims the
 * deck in the shared list and spawns review_deck, which runs run_review, releases the claim and
 * announces the result. run_review reads the passages, asks about them, stores the turn and saves
 * the document, and the first failing step ends it. ReviewChunker joins the passages while the
 * store is still handing them over, so its refusal also stops the reading. Failures travel as
 * text, and announce uses that text to choose between an alert and a quiet log line.
 */
#include "folders/review.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/ui_texts.h"
#include "folders/asking.h"
#include "folders/reviews_state.h"
#include "folders/saved_answers.h"
#include "shell/alerts.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string_view>

namespace quov {
namespace {

constexpr char kReviewTarget[] = "quov_desktop::folders::review";
constexpr char kNotReviewed[] = "deck not reviewed: answers from files are not available";
constexpr char kReviewStopped[] = "deck review stopped: {}";
constexpr char kNotOffered[] = "new decks not offered for review: answers from files unavailable";
constexpr std::string_view kSeparator = "\n\n";
constexpr std::string_view kNameField = "{name}";

// The saved document's full path, or the text that ended the review.
Result<std::string> run_review(FolderId folder, const std::string& deck_path) {
    // Read before any other work and passed to both the question and the stored turn, so a folder
    // removed and added again under the same id during the review can be told from this one.
    auto added_at = wait_on_blocking_pool([folder] { return read_folder_added_at(folder); });
    if (!added_at) return added_at.error();
    auto sources = wait_on_blocking_pool(
        [folder, deck_path] { return read_review_sources(folder, deck_path); });
    if (!sources) return sources.error();
    if (sources->empty()) return fail(kReviewNoText);

    const UiTexts& texts = ui_texts();
    const std::string name(file_name_of(deck_path));
    const std::string question = fill_field(texts.first_look_prompt, kNameField, name);
    const std::string logged_question = fill_field(texts.first_look_name, kNameField, name);
    auto outcome =
        ask_with_passages(std::nullopt, question, logged_question, *sources, folder, *added_at);
    // Only the code goes on, because announce compares the text with kRejectNotAvailable.
    if (!outcome) return fail(outcome.error().code);

    // A review turn keeps the deck path as its question; save_answer later builds the title from
    // it.
    auto turn = store_turn(NewTurn{folder, kTurnKindReview, deck_path, outcome->answer, *sources,
                                   outcome->conversation_id, outcome->conversation_url,
                                   outcome->partial, *added_at});
    if (!turn) return turn.error();
    // The turn has to be stored first, since the document is recorded under its id. The false
    // leaves the file unopened; the alert points to it instead.
    auto saved = wait_on_blocking_pool([stored = std::move(turn.value()), deck_path] {
        return save_answer_document(stored, kFormatWord, first_look_title(deck_path), false);
    });
    if (!saved) return saved.error();

    // The save answers a path relative to the deal folder, while the alert needs the full one, so
    // the folder's path is looked up again.
    auto known = wait_on_blocking_pool([folder]() -> Result<std::string> {
        auto db = folder_index();
        if (!db) return db.error();
        auto found = folder_by_id(db->get(), folder);
        if (!found) return found.error();
        if (!*found) return fail(kUnknownFolder);
        return std::move((*found)->path);
    });
    if (!known) return known.error();
    return (std::filesystem::path(*known) / *saved).string();
}

void announce(const std::string& deck_path, const Result<std::string>& outcome) {
    const UiTexts& texts = ui_texts();
    const std::string name(file_name_of(deck_path));
    if (outcome) {
        show_alert(std::string(texts.first_look_ready), name, AlertTarget::saved_file(*outcome));
        return;
    }
    if (outcome.error_text() == kRejectNotAvailable) {
        log_info(kReviewTarget, kNotReviewed);
        return;
    }
    log_warn(kReviewTarget, kReviewStopped, outcome.error_text());
    show_alert(std::string(texts.review_failed), name, AlertTarget::deal_folders());
}

// Names a source only when it spans several pages or slides: pages 3 to 5 fill pages_a_b with 3
// and 5, while a single page or any other unit gets none.
std::optional<std::string> range_name(Unit unit, std::uint32_t first, std::uint32_t last) {
    if (first == last) return std::nullopt;
    const UiTexts& texts = ui_texts();
    if (unit == Unit::Page) return fill_range(texts.pages_a_b, first, last);
    if (unit == Unit::Slide) return fill_range(texts.slides_a_b, first, last);
    return std::nullopt;
}

}  // namespace

bool ReviewChunker::take(const DeckPassage& passage) {
    const std::size_t length = count_chars(passage.text);
    // A passage that would pass the budget is refused whole, and the open chunk waits for finish.
    // With 23,000 characters taken, 1,000 more still fit and 1,001 do not.
    if (total_chars_ + length > kReviewPassageChars) return false;
    total_chars_ += length;
    // The separator counts towards the chunk: 1,200 + 2 + 1,198 makes exactly 2,400 and is joined,
    // while a passage of 1,199 starts a new chunk.
    if (open_ && open_->unit == passage.unit &&
        open_->chars + kSeparator.size() + length <= kReviewChunkChars) {
        open_->text += kSeparator;
        open_->text += passage.text;
        open_->chars += kSeparator.size() + length;
        open_->last = passage.number;
        return true;
    }
    if (open_) {
        close_open_chunk();
        // Closing the sixteenth source ends the review's input. This passage is dropped and no
        // chunk is open, so finish adds nothing.
        if (sources_.size() == kReviewChunks) return false;
    }
    // An overlong passage is cut, not split: one of 3,000 characters keeps its first 2,400, yet
    // all 3,000 have counted towards the budget.
    const std::string_view kept = first_chars(passage.text, kReviewChunkChars);
    open_ = ReviewChunk{passage.unit, passage.number, passage.number, std::string(kept),
                        std::min(length, kReviewChunkChars)};
    return true;
}

// Call it once, after the last take, as it moves the sources out. With no passages taken the list
// is empty, which run_review reports as kReviewNoText.
std::vector<Source> ReviewChunker::finish() {
    if (open_ && sources_.size() < kReviewChunks) close_open_chunk();
    open_.reset();
    return std::move(sources_);
}

void ReviewChunker::close_open_chunk() {
    ReviewChunk chunk = std::move(*open_);
    open_.reset();
    // The number is the list's size before the append plus one, so numbering follows deck order
    // from 1.
    sources_.push_back(Source{sources_.size() + 1, deck_path_, chunk.unit, chunk.first,
                              range_name(chunk.unit, chunk.first, chunk.last),
                              std::move(chunk.text)});
}

Result<std::vector<Source>> read_review_sources(FolderId folder, const std::string& deck_path) {
    auto db = folder_index();
    if (!db) return db.error();
    ReviewChunker chunker(deck_path);
    auto read = read_deck_passages(db->get(), folder, deck_path, [&chunker](DeckPassage passage) {
        return chunker.take(passage);
    });
    if (!read) return read.error();
    return chunker.finish();
}

void start_deck_review(FolderId folder, const std::string& deck_path) {
    // The claim is made before the task is spawned, so a second request is turned away even if the
    // first task has not started yet.
    if (!reviews_begin(folder, deck_path)) return;
    spawn([folder, deck_path] { review_deck(folder, deck_path); });
}

void review_deck(FolderId folder, const std::string& deck_path) {
    // Preset so that an exception of unknown type, whose handler assigns nothing, still leaves a
    // failure to announce.
    Result<std::string> outcome = fail(kBlockingTaskFailed);
    try {
        outcome = run_review(folder, deck_path);
    } catch (const std::exception& error) {
        outcome = fail(error.what());
    } catch (...) {
        // The entry must go whatever ended the task, or the deck could never be reviewed again.
    }
    // Released before the announcement, so the deck can be reviewed again by the time an alert
    // shows.
    reviews_end(folder, deck_path);
    announce(deck_path, outcome);
}

void offer_new_decks(std::size_t decks, const std::string& folder_name) {
    spawn([decks, folder_name] { offer_new_decks_now(decks, folder_name); });
}

void offer_new_decks_now(std::size_t decks, const std::string& folder_name) {
    if (!passages_available()) {
        log_info(kReviewTarget, kNotOffered);
        return;
    }
    const UiTexts& texts = ui_texts();
    // The count goes in before the folder name, so filling the count never touches text that came
    // from the name.
    show_alert(fill_field(fill_count(texts.new_decks, decks), kNameField, folder_name),
               std::string(texts.review_hint), AlertTarget::deal_folders());
}

DeckReviewHooks deck_review_hooks() {
    return DeckReviewHooks{
        [](FolderId folder, const std::string& deck) { start_deck_review(folder, deck); },
        [](const std::string& folder_name, std::size_t decks) {
            // The hook receives name and count in the opposite order to offer_new_decks.
            offer_new_decks(decks, folder_name);
        }};
}

}  // namespace quov
