// Reading time against part size for Word and Excel: each doubling of the part should double the
// time, never quadruple it. Google Benchmark fits the complexity over the sizes (the "BigO" and
// "RMS" lines). The parts are read in-process, so the child's start does not blur the curve;
// child/large_workbook reads the 20,000 x 40 workbook the way the folder index does.
// Run by hand: build-*/bench/bench_reader --benchmark_filter='part|large'
#include "office/zip.h"
#include "readers/extract.h"
#include "readers/read_office.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kCellsPerRow = 40;

struct Generated {
    std::string zip;
    std::size_t part_bytes = 0;
};

Generated workbook(int rows) {
    std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    for (int r = 1; r <= rows; ++r) {
        sheet += fmt::format(R"(<row r="{}">)", r);
        for (int c = 0; c < kCellsPerRow; ++c)
            sheet += fmt::format(R"(<c r="A{}"><v>{}</v></c>)", r, r * 1000 + c);
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    const std::size_t part_bytes = sheet.size();
    const quov::Result<std::string> zip = quov::write_zip({
        {"xl/workbook.xml",
         R"(<workbook xmlns:r="r"><sheets><sheet name="Data" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", std::move(sheet)},
    });
    return {zip ? *zip : std::string(), part_bytes};
}

Generated document(int paragraphs) {
    std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="w"><w:body>)";
    for (int p = 1; p <= paragraphs; ++p) {
        doc += fmt::format(
            "<w:p><w:r><w:t>Paragraph {} of the term sheet and its notes.</w:t></w:r></w:p>", p);
    }
    doc += "</w:body></w:document>";
    const std::size_t part_bytes = doc.size();
    const quov::Result<std::string> zip = quov::write_zip({{"word/document.xml", std::move(doc)}});
    return {zip ? *zip : std::string(), part_bytes};
}

void read_part(benchmark::State& state, quov::FileKind kind, const Generated& file) {
    for (auto _ : state) {
        auto sections = quov::read_office_bytes(kind, file.zip);
        if (!sections || sections->empty()) state.SkipWithError("nothing was read");
        benchmark::DoNotOptimize(sections);
    }
    state.SetComplexityN(static_cast<std::int64_t>(file.part_bytes));
    state.counters["part_MB"] = static_cast<double>(file.part_bytes) / 1e6;
}

void excel_part(benchmark::State& state) {
    read_part(state, quov::FileKind::Excel, workbook(static_cast<int>(state.range(0))));
}

void word_part(benchmark::State& state) {
    read_part(state, quov::FileKind::Word, document(static_cast<int>(state.range(0))));
}

// The whole workbook of 20,000 rows of 40 numbers (about 3 MB zipped)
// through the reader child, as the folder index reads it.
void child_large_workbook(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path path =
        fs::temp_directory_path() / fmt::format("quov-bench-workbook-{}.xlsx", ::getpid());
    std::ofstream(path, std::ios::binary) << workbook(20'000).zip;
    const quov::ReaderChild child{QUOV_EXECUTABLE, std::chrono::seconds(90)};
    for (auto _ : state) {
        const quov::Outcome outcome = quov::extract_in_child(path.string(), child);
        if (!std::holds_alternative<quov::OutcomeRead>(outcome))
            state.SkipWithError(quov::outcome_json(outcome).c_str());
    }
    fs::remove(path);
}

}  // namespace

BENCHMARK(excel_part)
    ->RangeMultiplier(2)
    ->Range(1'250, 20'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(word_part)
    ->RangeMultiplier(2)
    ->Range(12'500, 200'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(child_large_workbook)->Iterations(3)->Unit(benchmark::kMillisecond);
