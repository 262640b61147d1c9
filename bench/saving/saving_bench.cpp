// Saving a stored answer as each document, and reading a large deck for a review.
// Goals: each save under 50 ms; the review's read and chunking under 20 ms.
#include "folders/index.h"
#include "folders/records.h"
#include "folders/review.h"
#include "folders/saved_answers.h"
#include "folders/turns.h"
#include "support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quov;
namespace fs = std::filesystem;

// A lower limit in bytes, not an exact length: sample_answer checks the size only before it starts
// a section, so the text ends somewhat past 20,000.
constexpr std::size_t kAnswerCharacters = 20000;
constexpr int kSources = 10;
constexpr int kDeckPages = 1000;

std::string sample_answer() {
    std::string answer;
    // Sections are added whole, so the answer does not end in the middle of a table or a list.
    for (int section = 1; answer.size() < kAnswerCharacters; ++section) {
        answer += fmt::format("## Section {}\n\n", section);
        // The citation number runs from 1 to kSources: section 9 gives [L10], section 10 gives
        // [L1]. Setup numbers its sources 1 to 10, so each citation has a source to resolve to.
        answer += fmt::format(
            "The lead asset **QX-{}** is a bispecific antibody in Phase 2 [L{}]. Its partner "
            "disclosed an upfront of $120M and milestones up to $1.1B.\n\n",
            section, section % kSources + 1);
        answer += "- Mechanism: dual blockade\n- Indication: NSCLC\n\n";
        answer += "| Company | Asset | Stage |\n|---|---|---|\n| Alpha | QX-101 | Phase 2 |\n\n";
    }
    return answer;
}

// Holds the state the benchmarks share. The two temporary folders are members, so they exist
// before the constructor body runs. The body must start the index before it asks for
// folder_index(), and needs the folder's row before it can store a turn or a deck under that id.
struct Setup {
    Setup() {
        start_folder_index_in(data.str(), {});
        fs::create_directories(deal.path() / "Deal");
        auto db = folder_index();
        folder = add_folder_row(db->get(), (deal.path() / "Deal").string())->id;
        std::vector<Source> sources;
        for (int n = 1; n <= kSources; ++n) {
            sources.push_back(Source{static_cast<std::uint64_t>(n), "decks/Deck.pdf", Unit::Page,
                                     static_cast<std::uint32_t>(n), std::nullopt,
                                     std::string(1200, 'p')});
        }
        Turn stored;
        stored.folder_id = folder;
        stored.kind = kTurnKindQuestion;
        stored.question = "What are the milestone terms of the deal?";
        stored.answer = sample_answer();
        stored.sources = write_sources(sources);
        stored.saved_files = "[]";
        turn = *insert_turn(db->get(), stored);
        add_deck(db.value().get());
    }

    // Writes the rows directly, with no PDF on disk. The 1000 in the INSERT repeats kDeckPages, so
    // the two must change together.
    void add_deck(sqlite3* db) {
        auto file = Statement::prepare(db,
                                       "INSERT INTO files (folder_id, rel_path, kind, size, "
                                       "modified, status, passages) VALUES (?1, "
                                       "'Big.pdf', 'pdf', 1, 1, 'read', 1000) RETURNING id");
        file->bind(1, folder);
        (void)file->step();
        // RETURNING makes the insert yield a row, so the id is read after the step and while that
        // row is current.
        const std::int64_t file_id = *file->int64(0);
        auto passage = Statement::prepare(db,
                                          "INSERT INTO passages (file_id, unit, number, "
                                          "ordinal, text) VALUES (?1, 'page', ?2, ?2, ?3)");
        const std::string text(1100, 'w');
        // One prepared statement serves all pages; it has to be reset before it can take new
        // values. The page number fills both the number and the ordinal.
        for (int page = 1; page <= kDeckPages; ++page) {
            passage->reset();
            passage->bind(1, file_id).bind(2, std::int64_t{page}).bind(3, std::string_view(text));
            (void)passage->run();
        }
    }

    // Each save makes a new file; clearing them keeps every run on the first free name.
    void clear_saved() {
        // The files go first, then the turn's record of them is emptied, so the next save starts
        // from the same state as the first.
        fs::remove_all(deal.path() / "Deal" / "QUOV answers");
        auto db = folder_index();
        (void)save_turn_files(db->get(), turn, {});
    }

    testing_support::TempFolder data;
    testing_support::TempFolder deal;
    FolderId folder = 0;
    std::int64_t turn = 0;
};

// Built on the first call and kept until the process ends. Callers fetch it before their timed
// loop, so building it is not measured.
Setup& setup() {
    static Setup* instance = new Setup;
    return *instance;
}

void save_in(benchmark::State& state, const char* format) {
    Setup& s = setup();
    for (auto _ : state) {
        auto saved = save_answer(s.turn, format);
        if (!saved) state.SkipWithError(saved.error_text().c_str());
        // Clearing up happens with the clock stopped, so only save_answer and the check of its
        // result count.
        state.PauseTiming();
        s.clear_saved();
        state.ResumeTiming();
    }
}

void BM_SaveWord(benchmark::State& state) {
    save_in(state, kFormatWord);
}
void BM_SavePowerPoint(benchmark::State& state) {
    save_in(state, kFormatPowerPoint);
}
void BM_SaveExcel(benchmark::State& state) {
    save_in(state, kFormatExcel);
}

void BM_ReviewSourcesOfALargeDeck(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto sources = read_review_sources(s.folder, "Big.pdf");
        // An empty result counts as a failure; otherwise a lookup that found nothing would pass as
        // a very fast read.
        if (!sources || sources->empty()) state.SkipWithError("no sources");
        benchmark::DoNotOptimize(sources);
    }
}

BENCHMARK(BM_SaveWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePowerPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveExcel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewSourcesOfALargeDeck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
