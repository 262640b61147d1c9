// Rendering a 20,000-character answer and writing each document from it, and the render beside
// md4c's own HTML renderer on the same text in the same run.
// Goals: render within 5x of md4c's HTML renderer, each document under 20 ms.
// Then hostile answers at the chat answer's cap, rendered as chat_render renders them on the main
// thread, beside md4c's renderer on the same text. Goal: each under 100 ms.
#include "answers/answer.h"
#include "answers/blocks.h"
#include "office/docx.h"
#include "office/pptx.h"
#include "office/xlsx.h"

#include "answers/markdown_text.h"
#include "online/chat_stream.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <md4c-html.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kAnswerCharacters = 20000;

// An answer shaped like the service's: sections with paragraphs, lists, citations, links, code
// and a table, repeated until it reaches the size.
std::string sample_answer() {
    std::string answer;
    for (int section = 1; answer.size() < kAnswerCharacters; ++section) {
        answer += fmt::format("## Section {}: asset landscape\n\n", section);
        answer += fmt::format(
            "The lead asset **QX-{}** is a *bispecific* antibody in Phase 2 for solid tumours "
            "[L{}, L{}]. "
            "Its partner disclosed an upfront of $120M and milestones up to $1.1B (see "
            "https://example.org/deals/{}). "
            "Competing programs remain earlier, with `IC50` values above 10 nM [L3].\n\n",
            section, section % 9 + 1, section % 7 + 1, section);
        answer +=
            "- Mechanism: dual blockade of PD-1 and VEGF\n- Indication: NSCLC, second line\n"
            "  - Cohort A: 48 patients\n  - Cohort B: 52 patients\n1. Next readout: Q3\n2. Filing: "
            "2027\n\n";
        answer += "> Management expects the partnership to close this quarter.\n\n";
        answer +=
            "| Company | Asset | Stage | Deal value |\n|---|---|---|---|\n"
            "| Alpha Bio | QX-101 | Phase 2 | 1,100 |\n| Beta Thera | BT-7 | Phase 1 | 450 |\n"
            "| 中文公司 | ZH-3 | Preclinical | 80 |\n\n";
    }
    return answer;
}

const std::string& answer() {
    static const std::string text = sample_answer();
    return text;
}

const std::vector<std::string> kSources = {"[L1] deck.pdf, p. 3", "[L2] model.xlsx, sheet 2",
                                           "[L3] memo.docx, part 1"};

void BM_RenderAnswer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quov::render_answer(answer(), 9));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

void append_html(const MD_CHAR* text, MD_SIZE size, void* out) {
    static_cast<std::string*>(out)->append(text, size);
}

std::string md4c_html(const std::string& markdown) {
    std::string out;
    md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), append_html, &out,
            quov::kMarkdownFlags, 0);
    return out;
}

void BM_RenderMd4cHtml(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(md4c_html(answer()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

// Milliseconds per call of each, as the median of rounds that take turns, so a busy moment of
// the machine weighs on both alike.
void print_render_vs_md4c() {
    constexpr int kRounds = 31;
    constexpr int kCallsPerRound = 20;
    using Clock = std::chrono::steady_clock;
    const auto time_calls = [](const auto& call) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCallsPerRound; ++i) benchmark::DoNotOptimize(call());
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
               kCallsPerRound;
    };
    std::vector<double> ours;
    std::vector<double> md4c;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(time_calls([] { return quov::render_answer(answer(), 9); }));
        md4c.push_back(time_calls([] { return md4c_html(answer()); }));
    }
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const double ours_ms = median(ours);
    const double md4c_ms = median(md4c);
    fmt::print("render-vs-md4c: ours {:.3f} ms, md4c {:.3f} ms, ratio {:.1f}\n", ours_ms, md4c_ms,
               ours_ms / md4c_ms);
}

std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    while (out.size() + piece.size() <= size) out += piece;
    return out;
}

// Markdown that makes the parser work hardest per byte: quotes and lists nested on one line and
// on every line, lists of one-letter items, and nesting built up by indentation over lines, then
// held open by blank lines. An ordinary answer of the same size is the first row; one-letter
// paragraphs, which nest nothing, show what a block per line costs.
std::vector<std::pair<std::string, std::string>> hostile_answers() {
    const std::size_t size = quov::kLargestChatAnswer;
    std::string indented;
    for (std::size_t line = 0; indented.size() < size / 2; ++line)
        indented += std::string(64 * line, ' ') + repeated("- ", 128) + "x\n";
    return {
        {"ordinary answer", repeated(answer(), size)},
        {"quotes on one line", repeated("> ", size - 1) + "x"},
        {"lists on one line", repeated("- ", size - 1) + "x"},
        {"quotes and lists on one line", repeated("> - ", size - 1) + "x"},
        {"lines of 2000 lists", repeated(repeated("- ", 2000) + "x\n", size)},
        {"lines of 32 lists", repeated(repeated("- ", 32) + "x\n", size)},
        {"lines of 8 lists", repeated(repeated("- ", 8) + "x\n", size)},
        {"lines of 16 quotes and lists", repeated(repeated("> - ", 16) + "x\n", size)},
        {"32 lists, then a blank line", repeated(repeated("- ", 32) + "x\n\n", size)},
        {"lines of 32 quotes", repeated(repeated("> ", 32) + "x\n", size)},
        {"one-letter list items", repeated("- x\n", size)},
        {"empty list items", repeated("-\n", size)},
        {"one-letter paragraphs", repeated("x\n\n", size)},
        {"lists of one item, taking turns", repeated("- x\n+ y\n", size)},
        {"quotes between blank lines", repeated("> x\n\n", size)},
        {"indented nesting, blank lines", indented + repeated("\n", size - indented.size())},
        {"indented nesting, lazy lines", indented + repeated("y\n", size - indented.size())},
    };
}

void print_hostile_vs_md4c() {
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](const auto& call) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(call());
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (const auto& [name, markdown] : hostile_answers()) {
        // The best of three: a busy moment of the machine is not the renderer's.
        double ours = 1e9;
        for (int round = 0; round < 3; ++round)
            ours = std::min(ours, milliseconds([&] { return quov::render_answer(markdown, 0); }));
        const double md4c = milliseconds([&] { return md4c_html(markdown); });
        fmt::print("hostile {:<32} {:>8} bytes: ours {:8.1f} ms, md4c {:8.1f} ms\n", name,
                   markdown.size(), ours, md4c);
    }
}

void BM_WriteDocx(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            quov::write_docx("QUOV answer", "Asked today", answer(), kSources, "Sources"));
}

void BM_WritePptx(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            quov::write_pptx("QUOV answer", "Asked today", answer(), kSources, "Sources"));
}

// The spreadsheet export includes finding the tables in the answer, as a save does.
void BM_WriteXlsx(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(quov::write_xlsx(quov::answer_tables(answer()), "QUOV table"));
}

BENCHMARK(BM_RenderAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMd4cHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDocx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePptx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXlsx)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_render_vs_md4c();
    print_hostile_vs_md4c();
    return 0;
}
