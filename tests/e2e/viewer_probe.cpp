// Under Xvfb, with the real shell module: the PDF viewer opens a generated PDF at its third page
// with the cited passage found and highlighted; seven openings leave the six newest windows and
// the readers of the closed ones end; off the main thread no window is made. Hostile files never
// hold the main loop: a file that never answers (a FIFO) keeps it ticking until written, and a
// file that is no PDF, one claiming 30,000,000 pages and one page drawing a 30,000 x 30,000 image
// each end in their window. Exit status 0 when all of it held; the failing step is printed
// otherwise. The last windows are left on screen for viewer.py to take its picture
// ("QUOV-VIEWER-READY" on standard output), until the file named by the argument exists.
#include "folders/viewer.h"
#include "platform/pdfview.h"
#include "platform/shell_module.h"
#include "platform/web.h"
#include "support/hand_pdf.h"
#include "support/viewer_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kQuote[] = "Royalty rate of eight percent\non net sales";
constexpr char kNotOpened[] = "the PDF could not be opened";

int failed(const std::string& step) {
    std::fprintf(stderr, "viewer_probe: %s\n", step.c_str());
    return 1;
}

std::string pdf_with_quote_on_page_three() {
    std::vector<std::vector<std::string>> pages;
    for (int page = 1; page <= 5; ++page) {
        std::vector<std::string> lines;
        for (int line = 0; line < 40; ++line)
            lines.push_back(fmt::format("Page {} line {}", page, line));
        if (page == 3)
            lines[20] = "The licensee pays a royalty rate of eight percent on net sales.";
        pages.push_back(lines);
    }
    return quov::testing::text_pdf(pages);
}

// 343 bytes whose page tree claims 30,000,000 pages, with a cross-reference table as large.
std::string pdf_claiming_many_pages() {
    std::string pdf = quov::testing::hand_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 30000000 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    const std::size_t size = pdf.rfind("/Size 4 ");
    return pdf.replace(size, 8, "/Size 30000002 ");
}

// One page drawing a 30,000 x 30,000 image of which 300 bytes are there: poppler sets aside
// 3.4 GB for it whatever the scale.
std::string pdf_with_huge_image() {
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    const std::string pixels(300, '\xff');
    return quov::testing::hand_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 "
         "0 R >> >> /Contents 4 0 R >>",
         fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
         fmt::format("<< /Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace "
                     "/DeviceRGB /BitsPerComponent 8 /Length {} >>\nstream\n{}\nendstream",
                     pixels.size(), pixels)});
}

using quov::testing::drawn;
using quov::testing::failure_of;
using quov::testing::kViewerWait;
using quov::testing::main_loop_ticks;
using quov::testing::viewer_watch;

quov::Result<void> show_on_main(const std::string& path, std::uint32_t page) {
    return quov::testing::show_on_main(path, quov::search_phrases(kQuote), page);
}

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The documents of the viewers' readers.
std::vector<std::string> readers() {
    std::vector<std::string> documents;
    for (const auto& reader : quov::testing::viewer_readers()) documents.push_back(reader.document);
    return documents;
}

bool reader_of(const std::string& document) {
    const std::vector<std::string> running = readers();
    return std::find(running.begin(), running.end(), document) != running.end();
}

int hostile_files(const fs::path& folder) {
    // A file that never answers: its window stays empty while the main loop runs on.
    const fs::path never = folder / "never.pdf";
    const fs::path slow = folder / "slow.pdf";
    if (::mkfifo(never.c_str(), 0600) != 0 || ::mkfifo(slow.c_str(), 0600) != 0)
        return failed("could not make the FIFOs");
    if (!show_on_main(never.string(), 1) || !show_on_main(slow.string(), 1))
        return failed("the viewer refused a FIFO");
    if (!main_loop_ticks(10)) return failed("the main loop stopped ticking on a slow PDF");
    const int writer = ::open(slow.c_str(), O_WRONLY);
    if (writer < 0 || ::write(writer, "no PDF", 6) != 6) return failed("could not write the FIFO");
    ::close(writer);
    if (const std::string reason = failure_of(slow.string()); reason != kNotOpened)
        return failed("the slow file ended with: " + reason);

    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"plain.pdf", "plain text", false},
        {"claims.pdf", pdf_claiming_many_pages(), false},
        {"huge-image.pdf", pdf_with_huge_image(), true},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        const auto shown_at = Clock::now();
        if (!show_on_main(file.string(), 1)) return failed(std::string("no window for ") + c.name);
        const bool ended =
            c.opens ? drawn(file.string(), 1) : failure_of(file.string()) != "(none)";
        std::printf("viewer_probe: %s %s after %.2f s\n", c.name, c.opens ? "drawn" : "refused",
                    std::chrono::duration<double>(Clock::now() - shown_at).count());
        if (!ended) return failed(std::string("no outcome for ") + c.name);
    }
    if (const std::string reason = failure_of((folder / "plain.pdf").string());
        reason != kNotOpened)
        return failed("a file that is no PDF ended with: " + reason);
    std::printf("viewer_probe: the longest wait of the main loop was %.3f s\n",
                viewer_watch().longest_gap_us / 1e6);
    return 0;
}

// Waits for `done`, checked every 100 ms.
template <typename Done>
bool within_the_wait(Done done) {
    const auto deadline = Clock::now() + kViewerWait;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Whether the windows v2.pdf to v7.pdf are listed, and no other of the probe's.
bool newest_six_windows_listed() {
    const std::string tree = command_output("xwininfo -root -tree");
    for (int i = 1; i <= 7; ++i) {
        const bool listed = tree.find(fmt::format("\"v{}.pdf\"", i)) != std::string::npos;
        if (listed != (i > 1)) return false;
    }
    for (const char* gone : {"never.pdf", "slow.pdf", "plain.pdf", "claims.pdf", "huge-image.pdf"})
        if (tree.find(fmt::format("\"{}\"", gone)) != std::string::npos) return false;
    return true;
}

int probe(const fs::path& folder, const char* picture_taken) {
    if (int status = hostile_files(folder); status != 0) return status;
    for (int i = 1; i <= 7; ++i) {
        const fs::path file = folder / fmt::format("v{}.pdf", i);
        std::ofstream(file, std::ios::binary) << pdf_with_quote_on_page_three();
        if (auto shown = show_on_main(file.string(), 3); !shown)
            return failed("the viewer did not open " + file.string() + ": " + shown.error_text());
    }
    auto off_main = quov::pdfview::show_pdf((folder / "v1.pdf").string(), {}, 1);
    if (off_main || off_main.error_text() != "not on the main thread")
        return failed("showing a PDF off the main thread did not fail as it should");
    for (int i = 2; i <= 7; ++i) {
        if (!drawn((folder / fmt::format("v{}.pdf", i)).string(), 3))
            return failed(fmt::format("page 3 of v{}.pdf was never drawn", i));
    }
    // The readers of closed windows end, the one stuck on a file that never answers among them.
    const std::string never = (folder / "never.pdf").string();
    within_the_wait([&] { return !reader_of(never) && readers().size() <= 6; });
    if (reader_of(never)) return failed("the reader of a closed window still runs");
    if (readers().size() > 6) return failed(fmt::format("{} readers run", readers().size()));

    if (!within_the_wait(newest_six_windows_listed))
        return failed("not only the six newest windows are open:\n" +
                      command_output("xwininfo -root -tree"));
    std::printf("QUOV-VIEWER-READY\n");
    std::fflush(stdout);
    // The windows stay until the picture of them is taken.
    if (picture_taken && !within_the_wait([&] { return fs::exists(picture_taken); }))
        return failed("no picture was taken of the windows");
    std::printf("viewer_probe: page 3 shown in six windows, the oldest closed, failures refused\n");
    return 0;
}

}  // namespace

// With a path, the last windows stay until a file is made there.
int main(int argc, char** argv) {
    const fs::path folder =
        fs::temp_directory_path() / ("quov-viewer-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (auto loaded = quov::load_shell_module(); !loaded) return failed(loaded.error_text());
    quov::testing::watch_viewers();
    auto ran = quov::testing::run_viewer_steps(
        "com.quov.desktop.probe", [&] { return probe(folder, argc > 1 ? argv[1] : nullptr); });
    fs::remove_all(folder);
    if (!ran) return failed(ran.error_text());
    return *ran;
}
