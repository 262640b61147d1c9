// Random Markdown through the answer renderer, whose HTML must always pass the strict checker,
// and through the document blocks, whose invariants must hold.
#include "support/html_checker.h"
#include "answers/answer.h"
#include "answers/blocks.h"
#include "answers/markdown_text.h"

#include <md4c.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void check_html(std::string_view markdown, std::size_t sources) {
    std::string html = quov::render_answer(markdown, sources);
    std::string problem = quov::testing::html_problem(html);
    if (!problem.empty()) {
        std::fprintf(stderr, "unsafe HTML (%s):\n%s\n", problem.c_str(), html.c_str());
        std::abort();
    }
}

void check_blocks(std::string_view markdown) {
    for (const quov::DocBlock& block : quov::markdown_blocks(markdown)) {
        const auto* paragraph = std::get_if<quov::DocParagraph>(&block);
        if (paragraph == nullptr) continue;
        if (quov::runs_text(paragraph->runs).empty()) std::abort();
        for (const quov::DocRun& run : paragraph->runs)
            if (run.text.empty()) std::abort();
    }
}

// md4c is not built with the sanitizers, so a read past the text's end would go unseen: parse
// the text as the renderer hands it over, placed right before an unreadable page.
void check_parser_stays_inside(std::string_view markdown) {
    static const long page = sysconf(_SC_PAGESIZE);
    std::string text = quov::markdown_parser_text(markdown);
    std::size_t span = (text.size() / page + 2) * page;
    auto* memory = static_cast<char*>(
        mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED) return;
    mprotect(memory + span - page, page, PROT_NONE);
    char* start = memory + span - page - text.size();
    std::memcpy(start, text.data(), text.size());
    MD_PARSER parser{};
    parser.flags = quov::kMarkdownFlags;
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
    md_parse(start, static_cast<MD_SIZE>(text.size()), &parser, nullptr);
    munmap(memory, span);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view markdown(reinterpret_cast<const char*>(data), size);
    check_html(markdown, 0);
    check_html(markdown, 9);
    check_blocks(markdown);
    check_parser_stays_inside(markdown);
    return 0;
}
