// The costs of a streamed chat answer in the program: rendering the Markdown so far, and cutting
// and handling the event stream.
#include "answers/answer_commands.h"
#include "core/commands.h"
#include "online/chat_stream.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <future>
#include <string>

namespace {

// Streamed answer text: paragraphs with emphasis, lists and a table, cut to `size` characters
// (a streamed answer is mostly cut in the middle of something).
std::string streamed_markdown(std::size_t size) {
    std::string text;
    for (int part = 1; text.size() < size; ++part) {
        text += fmt::format(
            "### Part {}\n\nThe asset **QX-{}** leads in *NSCLC*; the partner paid "
            "$120M upfront [1].\n\n- Phase 2, 48 patients\n- Readout in Q3\n\n"
            "| Company | Stage |\n|---|---|\n| Alpha | Phase 2 |\n\n",
            part, part);
    }
    text.resize(size);
    return text;
}

void BM_ChatRender(benchmark::State& state) {
    quov::register_answer_commands();
    const std::string args =
        nlohmann::json{{"markdown", streamed_markdown(static_cast<std::size_t>(state.range(0)))}}
            .dump();
    for (auto _ : state) {
        std::promise<quov::CommandAnswer> answered;
        quov::call_command(
            quov::Caller{"main", "quov://localhost"}, "chat_render", args,
            [&](quov::CommandAnswer answer) { answered.set_value(std::move(answer)); });
        benchmark::DoNotOptimize(answered.get_future().get());
    }
}
BENCHMARK(BM_ChatRender)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_CutChatStream(benchmark::State& state) {
    std::string stream;
    for (int i = 1; i <= 2000; ++i)
        stream += fmt::format(
            "id: {}\ndata: {{\"seq\":{},\"type\":\"chunk\",\"content\":\"word {} "
            "and 词语 \"}}\n\n",
            i, i, i);
    constexpr std::size_t kPiece = 1400;
    for (auto _ : state) {
        quov::ChatEventCutter cutter;
        std::uint64_t since = 0;
        for (std::size_t at = 0; at < stream.size(); at += kPiece) {
            auto cut = cutter.feed(std::string_view(stream).substr(at, kPiece));
            benchmark::DoNotOptimize(quov::handle_chat_frames(cut.frames, since));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutChatStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
