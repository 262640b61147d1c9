// How long a dropped file holds the main thread: the copy into a new file of the folder (clone,
// else copy_file_range, else read/write) against `cp --reflink=auto` of the same file in the same
// run (goal: within 1.2x). Run by hand: bench_drop [work folder] [MiB, 1024 by default].
#include "core/files.h"
#include "folders/drop.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// main sets both globals from the arguments before the benchmarks run, and removes this folder
// with all it holds at the end, so a folder given by hand must hold nothing worth keeping.
fs::path work = fs::temp_directory_path() / "quov-drop-bench";
std::size_t mebibytes = 1024;

fs::path source_file() {
    const fs::path source = work / "source.bin";
    // A source of the right size is reused, so both benchmarks copy the same file and write it
    // once. Only the size is compared: 1024 MiB is 1024 << 20 = 1,073,741,824 bytes.
    if (fs::exists(source) && fs::file_size(source) == mebibytes << 20) return source;
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
    for (std::size_t i = 0; i < mebibytes; ++i)
        out.write(chunk.data(), std::streamsize(chunk.size()));
    return source;
}

void BM_DroppedCopy(benchmark::State& state) {
    const fs::path source = source_file();
    const fs::path target_folder = work / "deal";
    for (auto _ : state) {
        // Emptying the folder frees the name source.bin for each round. It is inside the timed
        // loop, as it is in the cp benchmark, so both carry that cost.
        fs::remove_all(target_folder);
        fs::create_directories(target_folder);
        const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        auto target = quov::create_new_file(target_folder);
        if (from < 0 || !target) {
            state.SkipWithError("could not open the files");
            break;
        }
        auto copied = quov::copy_file_data(from, target->fd);
        ::close(from);
        // The new file gets its name only once all its data is in; after a failed copy it is
        // dropped instead.
        if (!copied) {
            quov::drop_new_file(*target);
            state.SkipWithError(copied.error_text().c_str());
        } else if (auto named = quov::name_new_file(*target, "source.bin"); !named) {
            state.SkipWithError(named.error_text().c_str());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(mebibytes << 20));
}

void BM_CpReflinkAuto(benchmark::State& state) {
    const fs::path source = source_file();
    const fs::path target_folder = work / "cp";
    const std::string command = "cp --reflink=auto '" + source.string() + "' '" +
                                (target_folder / "source.bin").string() + "'";
    for (auto _ : state) {
        fs::remove_all(target_folder);
        fs::create_directories(target_folder);
        // The time includes starting the shell and cp, since std::system runs the command through
        // a shell and waits for it.
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(mebibytes << 20));
}

BENCHMARK(BM_DroppedCopy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpReflinkAuto)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken its own flags out of argv, so only the folder and the size are
    // left. An argument of 256 makes a source of 268,435,456 bytes.
    if (argc > 1) work = argv[1];
    if (argc > 2) mebibytes = std::size_t(std::strtoul(argv[2], nullptr, 10));
    fs::create_directories(work);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(work);
    return 0;
}
