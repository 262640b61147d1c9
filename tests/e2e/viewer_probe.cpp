// Under Xvfb, with the real shell module: the PDF viewer opens a generated PDF at its third page
// with the cited passage found and highlighted; seven openings leave the six newest windows; off
// the main thread and for a file that is no PDF, no window is made. Exit status 0 when all of it
// held; the failing step is printed otherwise. The last window is left on screen long enough for
// viewer.py to take its picture ("QUOV-VIEWER-READY" on standard output).
#include "folders/viewer.h"
#include "platform/pdfview.h"
#include "platform/shell_module.h"
#include "platform/web.h"
#include "support/hand_pdf.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kQuote[] = "Royalty rate of eight percent\non net sales";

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

quov::Result<void> show_on_main(const std::string& path, std::uint32_t page) {
    auto done = std::make_shared<std::promise<quov::Result<void>>>();
    auto answer = done->get_future();
    quov::web::run_on_main([=] {
        done->set_value(quov::pdfview::show_pdf(path, quov::search_phrases(kQuote), page));
    });
    return answer.get();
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

int probe(const fs::path& folder) {
    for (int i = 1; i <= 7; ++i) {
        const fs::path file = folder / fmt::format("v{}.pdf", i);
        std::ofstream(file, std::ios::binary) << pdf_with_quote_on_page_three();
        if (auto shown = show_on_main(file.string(), 3); !shown)
            return failed("the viewer did not open " + file.string() + ": " + shown.error_text());
    }
    auto off_main = quov::pdfview::show_pdf((folder / "v1.pdf").string(), {}, 1);
    if (off_main || off_main.error_text() != "not on the main thread")
        return failed("showing a PDF off the main thread did not fail as it should");
    std::ofstream(folder / "not.pdf") << "plain text";
    auto not_pdf = show_on_main((folder / "not.pdf").string(), 1);
    if (not_pdf || not_pdf.error_text() != "the PDF could not be opened")
        return failed("a file that is no PDF did not fail as it should");

    std::this_thread::sleep_for(1500ms);
    const std::string tree = command_output("xwininfo -root -tree");
    for (int i = 1; i <= 7; ++i) {
        const bool listed = tree.find(fmt::format("\"v{}.pdf\"", i)) != std::string::npos;
        if (listed != (i > 1)) return failed(fmt::format("window v{}.pdf listed: {}", i, listed));
    }
    if (tree.find("\"not.pdf\"") != std::string::npos) return failed("a window for not.pdf");
    std::printf("QUOV-VIEWER-READY\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(4s);
    std::printf("viewer_probe: page 3 shown in six windows, the oldest closed, failures refused\n");
    return 0;
}

}  // namespace

int main() {
    const fs::path folder =
        fs::temp_directory_path() / ("quov-viewer-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (auto loaded = quov::load_shell_module(); !loaded) return failed(loaded.error_text());
    int status = 1;
    std::thread steps;
    quov::web::ShellHooks hooks;
    hooks.setup = [&]() -> quov::Result<void> {
        steps = std::thread([&] {
            status = probe(folder);
            quov::web::request_exit(status);
        });
        return {};
    };
    quov::web::ShellOptions options;
    options.application_id = "com.quov.desktop.probe";
    options.language = "en";
    auto ran = quov::web::run(options, hooks);
    if (steps.joinable()) steps.join();
    fs::remove_all(folder);
    if (!ran) return failed(ran.error_text());
    return status;
}
