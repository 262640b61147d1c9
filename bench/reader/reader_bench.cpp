// The reader child's cost per file, side by side with pdftotext on the same generated PDFs, and
// on a small text file (what starting, handing over and answering cost by themselves).
// Run by hand: build-*/bench/bench_reader (pdftotext from poppler-utils must be on the PATH).
#include "readers/extract.h"
#include "support/hand_pdf.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawnp gets it below, so the spawned
// programs run with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const quov::ReaderChild kChild{QUOV_EXECUTABLE, std::chrono::seconds(90)};

// A PDF of `pages` pages of Helvetica text, `lines` lines each, written without any library.
std::string generated_pdf(int pages, int lines) {
    // One inner vector for each page, holding that page's lines; 200 pages of 60 lines make 12,000
    // strings.
    std::vector<std::vector<std::string>> text(static_cast<std::size_t>(pages));
    for (int p = 0; p < pages; ++p) {
        for (int l = 0; l < lines; ++l) {
            text[std::size_t(p)].push_back(fmt::format(
                "Page {} line {}: the phase 2 trial met its primary endpoint at week 24.", p + 1,
                l + 1));
        }
    }
    return quov::testing::text_pdf(text);
}

// Writes every input on construction and removes the folder on destruction. The process id in the
// folder's name keeps two runs at the same time apart.
struct Files {
    Files() {
        dir = fs::temp_directory_path() / fmt::format("quov-reader-bench-{}", ::getpid());
        fs::create_directories(dir);
        write("small.txt", "Term sheet notes: phase 2, week 24.\n");
        write("one-page.pdf", generated_pdf(1, 40));
        write("twenty-pages.pdf", generated_pdf(20, 60));
        write("two-hundred-pages.pdf", generated_pdf(200, 60));
    }
    ~Files() { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// The files are made on the first call and removed when the program exits. The benchmarks ask for
// their path before their timed loop, so writing the files is not measured.
const Files& files() {
    static const Files instance;
    return instance;
}

// Runs a program with its standard output on a pipe, reads it all and waits: the same hand-over
// the reader child gets.
std::size_t run_and_read(std::vector<std::string> args) {
    int fds[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 makes as its standard
    // output, which does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // posix_spawnp wants mutable strings and a null at the end. The pointers lead into args, the
    // function's own copy, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number rather than setting errno. A bare name such as pdftotext is looked
    // up on the PATH, while /bin/true is taken as it is.
    const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::size_t total = 0;
    char buffer[65536];
    ssize_t n = 0;
    // The loop ends when no write end is left open, so the parent's own had to be closed first;
    // otherwise read would wait forever after the child exits.
    while (err == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        total += static_cast<std::size_t>(n);
    ::close(fds[0]);
    // Waiting comes after reading: a child with more output than the pipe holds would block on its
    // write and never exit. The exit status is not kept, so callers judge by the byte count.
    if (err == 0) ::waitpid(pid, nullptr, 0);
    return total;
}

void child(benchmark::State& state, const std::string& name) {
    const std::string path = files().path(name);
    for (auto _ : state) {
        const quov::Outcome outcome = quov::extract_in_child(path, kChild);
        if (!std::holds_alternative<quov::OutcomeRead>(outcome))
            state.SkipWithError(quov::outcome_json(outcome).c_str());
        benchmark::DoNotOptimize(outcome);
    }
}

void pdftotext(benchmark::State& state, const std::string& name) {
    const std::string path = files().path(name);
    for (auto _ : state) {
        // The last "-" sends the text to standard output. Zero bytes covers both a program that
        // could not start and one that wrote nothing.
        if (run_and_read({"pdftotext", "-enc", "UTF-8", path, "-"}) == 0)
            state.SkipWithError("pdftotext gave nothing");
    }
}

// The floor for the pdftotext figures: pipe, spawn and wait with no work done. The program prints
// nothing, so a count of 0 is expected here and not treated as an error.
void empty_process(benchmark::State& state) {
    for (auto _ : state) run_and_read({"/bin/true"});
}

}  // namespace

BENCHMARK(empty_process)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(child, small_text, std::string("small.txt"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(child, pdf_1_page, std::string("one-page.pdf"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pdftotext, pdf_1_page, std::string("one-page.pdf"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(child, pdf_20_pages, std::string("twenty-pages.pdf"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pdftotext, pdf_20_pages, std::string("twenty-pages.pdf"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(child, pdf_200_pages, std::string("two-hundred-pages.pdf"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pdftotext, pdf_200_pages, std::string("two-hundred-pages.pdf"))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
