// quov-pdf-pages: the reader behind one PDF viewer window (platform/pdf_protocol.h). poppler may
// spend minutes and gigabytes on a hostile document; here that costs this process alone, which the
// window's worker stops at its time limit and which the address-space cap ends when it asks for
// too much.
#include "base/child_process.h"
#include "platform/pdf_protocol.h"

#include <cairo.h>
#include <poppler.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quov::pdf_pages;

// Runs before the document is opened, so whatever poppler allocates for it counts against the cap.
void limit_resources() {
    quov::limit_child(kAddressSpace);
    // Killed with the program, even in the middle of a page.
    quov::die_with_parent();
    // With the signal ignored, writing to a viewer that has gone fails as an ordinary error, which
    // say or fflush reports and main turns into exit code 1.
    std::signal(SIGPIPE, SIG_IGN);
}

// The libraries may print on standard output; only answers may go there.
FILE* answers_aside() {
    // The copy has to be taken before dup2 below replaces standard output. The 3 keeps it clear of
    // the three standard descriptors.
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open(quov::kNullDevice, O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return answers < 0 ? nullptr : ::fdopen(answers, "w");
}

// True only means the stream took the bytes; they may still sit in its buffer until the caller
// flushes.
bool say(FILE* out, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The next line of input without its end; false at the end of the input. A line longer than any
// request reads as an empty one, which none is.
bool next_line(std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (line.size() == kLongestLine) {
            line.clear();
            return true;
        }
        line += char(c);
    }
    // A last line that lacks its newline still counts; only an end of input with nothing read
    // gives false.
    return c != EOF || !line.empty();
}

// The caller owns the page and must unref it. The range is checked on the long, before it is
// narrowed to int.
PopplerPage* page_at(PopplerDocument* document, long index) {
    if (index < 0 || index >= poppler_document_get_n_pages(document)) return nullptr;
    return poppler_document_get_page(document, int(index));
}

bool answer_open(FILE* out, PopplerDocument* document) {
    double width = 0, height = 0;
    const int pages = poppler_document_get_n_pages(document);
    if (PopplerPage* first = page_at(document, 0)) {
        poppler_page_get_size(first, &width, &height);
        g_object_unref(first);
    }
    return say(out, open_answer(pages, width, height));
}

// Each phrase is a length line followed directly by that many raw bytes, so a phrase may itself
// contain newlines. False means the place in the input is lost, and serve gives up.
bool read_phrases(long count, std::vector<std::string>& phrases) {
    for (long i = 0; i < count; ++i) {
        std::string line;
        const std::optional<std::size_t> length =
            next_line(line) ? read_phrase_length(line) : std::nullopt;
        if (!length) return false;
        std::string phrase(*length, '\0');
        // fread shares stdin's buffer with the getchar in next_line, so bytes already buffered
        // past the length line are not lost.
        if (std::fread(phrase.data(), 1, *length, stdin) != *length) return false;
        phrases.push_back(std::move(phrase));
    }
    return true;
}

// The matches of the first phrase that is found on the page, all of them.
std::vector<PopplerRectangle> first_found(PopplerPage* page,
                                          const std::vector<std::string>& phrases) {
    std::vector<PopplerRectangle> found;
    for (std::size_t i = 0; i < phrases.size() && found.empty(); ++i) {
        GList* matches = poppler_page_find_text_with_options(
            page, phrases[i].c_str(), PopplerFindFlags(POPPLER_FIND_MULTILINE));
        // The rectangles are copied by value, because the list and its items are freed right
        // after.
        for (GList* item = matches; item; item = item->next)
            found.push_back(*static_cast<PopplerRectangle*>(item->data));
        g_list_free_full(matches, reinterpret_cast<GDestroyNotify>(poppler_rectangle_free));
    }
    return found;
}

bool answer_find(FILE* out, PopplerDocument* document, long index, long count) {
    std::vector<std::string> phrases;
    // The phrases are read even when the page does not exist; left in the input, they would be
    // taken for the next request.
    if (!read_phrases(count, phrases)) return false;
    double width = 0, height = 0;
    std::vector<PopplerRectangle> found;
    if (PopplerPage* page = page_at(document, index)) {
        poppler_page_get_size(page, &width, &height);
        found = first_found(page, phrases);
        g_object_unref(page);
    }
    // The count goes first, since the viewer reads exactly that many match lines after it.
    bool written = say(out, found_answer(width, height, found.size()));
    for (const PopplerRectangle& r : found)
        written = written && say(out, match_line({r.x1, r.y1, r.x2, r.y2}));
    return written;
}

bool answer_draw(FILE* out, PopplerDocument* document, const Request& request) {
    PopplerPage* page = page_at(document, request.page);
    double width = 0, height = 0;
    if (page) poppler_page_get_size(page, &width, &height);
    const Drawn drawn = page ? drawn_size(width, height, request.box_width, request.box_height,
                                          request.most_pixels)
                             : Drawn{};
    // A missing page is answered here with size 0 0; a page that fits no pixels still reports its
    // own size.
    if (drawn.columns == 0) {
        if (page) g_object_unref(page);
        return say(out, pixels_answer(width, height, 0, 0));
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, drawn.columns, drawn.rows);
    cairo_t* cr = cairo_create(surface);
    // A new ARGB32 surface is transparent and a PDF page need not paint its paper, so white goes
    // down first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // poppler draws in points: at scale 2, a point 100 from the left lands on pixel column 200.
    cairo_scale(cr, drawn.scale, drawn.scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    g_object_unref(page);
    cairo_surface_flush(surface);
    bool written = false;
    // cairo returns a surface in an error state, not null, when it cannot allocate. Checking
    // before the header means the viewer is never promised pixels that do not follow.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        written = say(out, pixels_answer(width, height, drawn.columns, drawn.rows));
        const std::size_t row = std::size_t(drawn.columns);
        // Rows start stride bytes apart in memory but are sent without padding. fwrite counts
        // pixels of 4 bytes: 10 columns send 40 bytes and must return 10.
        for (int y = 0; written && y < drawn.rows; ++y)
            written = std::fwrite(data + std::size_t(y) * std::size_t(stride), 4, row, out) == row;
    }
    cairo_surface_destroy(surface);
    return written;
}

// Answers one request at a time, in order. True means the input ended normally; false means a bad
// request or a failed answer, after which the stream cannot be continued.
bool serve(FILE* out, PopplerDocument* document) {
    std::string line;
    while (next_line(line)) {
        const std::optional<Request> request = read_request(line);
        if (!request) return false;
        const bool answered = request->ask == Ask::Find
                                  ? answer_find(out, document, request->page, request->phrases)
                                  : answer_draw(out, document, *request);
        // Without the flush, an answer could stay in the buffer while the viewer waits out its
        // time limit.
        if (!answered || std::fflush(out) != 0) return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 for a failure, and 0 when the input ended or the document
// was refused.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    limit_resources();
    FILE* out = answers_aside();
    if (!out) return 1;
    GFile* file = g_file_new_for_path(argv[1]);
    PopplerDocument* document = poppler_document_new_from_gfile(file, nullptr, nullptr, nullptr);
    g_object_unref(file);
    // A refusal is a complete answer, so delivering it counts as success.
    if (!document) {
        say(out, refused_answer());
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (!answer_open(out, document) || std::fflush(out) != 0) return 1;
    const bool served = serve(out, document);
    g_object_unref(document);
    return served ? 0 : 1;
}
