// First-look reviews of decks: a deck's passages joined into at most 16 sources, asked about
// through the deal-folder question path, kept as a "review" turn, saved as a Word document and
// announced by a notification. Reviews run as tasks; a deck is reviewed once at a time. Also the
// offer to review when many new decks arrive at once, and the hooks the folder index hands new
// decks to.
#pragma once

#include "base/result.h"
#include "folders/index.h"
#include "folders/records.h"
#include "folders/turns.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quov {

inline constexpr std::size_t kReviewChunkChars = 2'400;
inline constexpr std::size_t kReviewChunks = 16;
inline constexpr std::size_t kReviewPassageChars = 24'000;
inline constexpr char kRejectNotADeck[] = "not_a_deck";
inline constexpr char kReviewNoText[] = "no_text";

// Consecutive passages of one unit joined for the service; each becomes one source.
struct ReviewChunk {
    Unit unit = Unit::Section;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::string text;
    std::size_t chars = 0;
};

// Takes a deck's passages in order and joins them into sources.
class ReviewChunker {
public:
    explicit ReviewChunker(std::string deck_path) : deck_path_(std::move(deck_path)) {}
    // False once no further passage can be used: the budget or the number of sources is reached.
    bool take(const DeckPassage& passage);
    // Closes the open chunk; the sources numbered from 1.
    std::vector<Source> finish();

private:
    void close_open_chunk();

    std::string deck_path_;
    std::size_t total_chars_ = 0;
    std::optional<ReviewChunk> open_;
    std::vector<Source> sources_;
};

// The review's sources from the store, read with a connection of its own (blocking pool).
Result<std::vector<Source>> read_review_sources(FolderId folder, const std::string& deck_path);

// Starts the review task unless the deck's review is under way already.
void start_deck_review(FolderId folder, const std::string& deck_path);
// The review task itself: it ends the deck's entry in ReviewsInProgress and announces the outcome,
// whatever happened. The caller has made the entry.
void review_deck(FolderId folder, const std::string& deck_path);
// Starts the task that offers to review several new decks when the account may send passages.
void offer_new_decks(std::size_t decks, const std::string& folder_name);
// The same offer, run on the calling thread.
void offer_new_decks_now(std::size_t decks, const std::string& folder_name);

// Where the folder index hands new decks.
DeckReviewHooks deck_review_hooks();

}  // namespace quov
