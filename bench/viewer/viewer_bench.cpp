// The PDF viewer, measured by hand under an X display (see README): the time from show_pdf to
// the first page of a 1,000-page PDF painted, against pdftoppm drawing that page at the same size
// in the same run; and the memory of six open viewers against one bare viewer window (a file
// that is no PDF: the window, its note and no pages).
#include "platform/pdfview.h"
#include "platform/shell_module.h"
#include "platform/web.h"
#include "support/hand_pdf.h"
#include "support/viewer_watch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Writes one large PDF, then opens copies of it through the shared viewer_watch() record, which
// notes when each path was first drawn. main loads the shell module, starts the watch and runs
// bench as viewer steps; bench measures memory first and opening time second. Results go to
// standard output and failures to standard error. Paths are the keys of the watch, so every viewer
// gets its own copy of the file.
constexpr int kPages = 1000;
// Odd, so the median is one measured run and not a value between two.
constexpr int kRuns = 7;
// The width the viewer draws an A4 page at in its 900-pixel window, for pdftoppm.
constexpr int kPageWidth = 868;

using quov::testing::viewer_watch;

// Sixty lines a page, each naming its page and line, so 60,000 different lines in all.
std::string thousand_pages() {
    std::vector<std::vector<std::string>> pages;
    for (int page = 1; page <= kPages; ++page) {
        std::vector<std::string> lines;
        for (int line = 0; line < 60; ++line)
            lines.push_back(
                fmt::format("Page {} line {}: the licensee pays a royalty", page, line));
        pages.push_back(lines);
    }
    return quov::testing::text_pdf(pages);
}

// A failure is only printed; the caller carries on and has to notice the missing page itself.
void show_on_main(const std::string& path) {
    if (auto shown = quov::testing::show_on_main(path, {}, 1); !shown)
        std::fprintf(stderr, "bench_viewer: %s\n", shown.error_text().c_str());
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; with 7 values it
// returns index 3, the fourth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Takes the number after "VmRSS:"; stol skips the blanks before it and stops at the unit. Gives 0
// when the file cannot be read, as for a process that has ended.
long rss_kb(const std::string& status_file) {
    std::ifstream in(status_file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Memory shared between readers counts once for each of them, so the sum can exceed what they
// really occupy.
long readers_rss_kb() {
    long total = 0;
    for (const auto& reader : quov::testing::viewer_readers())
        total += rss_kb("/proc/" + std::to_string(reader.pid) + "/status");
    return total;
}

// The time includes starting the shell and the program and writing the image. A height of -1 keeps
// the page's proportions.
double pdftoppm_seconds(const fs::path& pdf, const fs::path& out) {
    const std::string command =
        fmt::format("pdftoppm -f 1 -l 1 -scale-to-x {} -scale-to-y -1 '{}' '{}'", kPageWidth,
                    pdf.string(), (out / "ref").string());
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_viewer: pdftoppm failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void first_page(const fs::path& folder, const fs::path& pdf) {
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        // Both are timed in each round, so a change in the machine's load touches both medians.
        theirs.push_back(pdftoppm_seconds(pdf, folder));
        const fs::path copy = folder / fmt::format("run-{}.pdf", run);
        fs::copy_file(pdf, copy);
        // The clock starts after the copy, so copying is not counted.
        const auto start = Clock::now();
        show_on_main(copy.string());
        if (!quov::testing::first_drawn(copy.string())) {
            std::fprintf(stderr, "bench_viewer: the first page never came\n");
            return;
        }
        // The map of drawing times is shared with the watch, so it is read under its lock.
        std::lock_guard guard(viewer_watch().lock);
        ours.push_back(
            std::chrono::duration<double>(viewer_watch().first_drawn[copy.string()] - start)
                .count());
    }
    const double a = median(ours), b = median(theirs);
    std::printf(
        "open to first page, 1,000 pages (median of %d): viewer %.1f ms, "
        "pdftoppm -f 1 -l 1 %.1f ms, ratio %.2f\n",
        kRuns, a * 1e3, b * 1e3, a / b);
}

void memory(const fs::path& folder, const fs::path& pdf) {
    const long before = rss_kb("/proc/self/status");
    const fs::path bare = folder / "bare.pdf";
    std::ofstream(bare) << "no PDF";
    show_on_main(bare.string());
    quov::testing::failure_of(bare.string());
    std::this_thread::sleep_for(1s);
    // The bare window is not closed here, so it is in this figure and the next, and their
    // difference is the six viewers alone.
    const long bare_rss = rss_kb("/proc/self/status");
    for (int i = 0; i < 6; ++i) {
        const fs::path copy = folder / fmt::format("six-{}.pdf", i);
        fs::copy_file(pdf, copy);
        show_on_main(copy.string());
        quov::testing::first_drawn(copy.string());
    }
    std::this_thread::sleep_for(1s);
    const long six = rss_kb("/proc/self/status");
    const long readers = readers_rss_kb();
    const std::size_t reader_count = quov::testing::viewer_readers().size();
    std::printf(
        "memory: program %.1f MB before any viewer, %.1f MB with one bare "
        "window, %.1f MB with six viewers of 1,000 pages at page 1 (%.1f MB each over "
        "the bare window); their %zu readers %.1f MB (%.1f MB each)\n",
        before / 1024.0, bare_rss / 1024.0, six / 1024.0, (six - bare_rss) / 6 / 1024.0,
        reader_count, readers / 1024.0, readers / 1024.0 / std::max<std::size_t>(1, reader_count));
    // Idle readers are stopped; the windows keep their pages.
    std::this_thread::sleep_for(12s);
    std::printf("after 12 s idle: program %.1f MB, %zu readers %.1f MB\n",
                rss_kb("/proc/self/status") / 1024.0, quov::testing::viewer_readers().size(),
                readers_rss_kb() / 1024.0);
}

int bench(const fs::path& folder) {
    const fs::path pdf = folder / "thousand.pdf";
    // The temporary stream closes at the end of this statement, so the size read next is the whole
    // file's.
    std::ofstream(pdf, std::ios::binary) << thousand_pages();
    std::printf("a PDF of %d pages, %.1f MB\n", kPages, fs::file_size(pdf) / 1e6);
    // Must come before first_page, whose viewers would otherwise raise the starting figure.
    memory(folder, pdf);
    first_page(folder, pdf);
    std::printf("the longest wait of the main loop: %.1f ms\n",
                viewer_watch().longest_gap_us / 1e3);
    return 0;
}

}  // namespace

int main() {
    const fs::path folder =
        fs::temp_directory_path() / ("quov-viewer-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (auto loaded = quov::load_shell_module(); !loaded) {
        std::fprintf(stderr, "bench_viewer: %s\n", loaded.error_text().c_str());
        return 1;
    }
    quov::testing::watch_viewers();
    auto ran =
        quov::testing::run_viewer_steps("com.quov.desktop.bench", [&] { return bench(folder); });
    // Only after the steps have returned, since the viewers' files lie in this folder.
    fs::remove_all(folder);
    return ran ? *ran : 1;
}
