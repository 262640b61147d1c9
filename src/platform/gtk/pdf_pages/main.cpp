// quov-pdf-pages: the reader behind one PDF viewer window (protocol.h). poppler may spend minutes
// and gigabytes on a hostile document; here that costs this process alone, which the window's
// worker stops at its time limit and which the address-space cap ends when it asks for too much.
#include "platform/gtk/pdf_pages/protocol.h"

#include <cairo.h>
#include <poppler.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quov::pdf_pages;

constexpr std::size_t kLongestPhrase = 4096;

// The sanitizers reserve terabytes of address space up front; a sanitizer build goes without the
// cap.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

void limit_resources() {
    if (!kSanitized) {
        const rlimit space{kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &space);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Killed with the program, even in the middle of a page.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
}

// The libraries may print on standard output; only answers may go there.
FILE* answers_aside() {
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return answers < 0 ? nullptr : ::fdopen(answers, "w");
}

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
    return std::fprintf(out, "%s %d %.9g %.9g\n", kOpen, std::max(pages, 0), width, height) > 0;
}

bool read_phrases(long count, std::vector<std::string>& phrases) {
    for (long i = 0; i < count; ++i) {
        std::size_t length = 0;
        if (std::scanf("%zu", &length) != 1 || std::getchar() != '\n' || length > kLongestPhrase)
            return false;
        std::string phrase(length, '\0');
        if (std::fread(phrase.data(), 1, length, stdin) != length) return false;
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
        for (GList* item = matches; item; item = item->next)
            found.push_back(*static_cast<PopplerRectangle*>(item->data));
        g_list_free_full(matches, reinterpret_cast<GDestroyNotify>(poppler_rectangle_free));
    }
    return found;
}

bool answer_find(FILE* out, PopplerDocument* document, long index, long count) {
    std::vector<std::string> phrases;
    if (count < 0 || count > 64 || !read_phrases(count, phrases)) return false;
    double width = 0, height = 0;
    std::vector<PopplerRectangle> found;
    if (PopplerPage* page = page_at(document, index)) {
        poppler_page_get_size(page, &width, &height);
        found = first_found(page, phrases);
        g_object_unref(page);
    }
    std::fprintf(out, "%s %.9g %.9g %zu\n", kFound, width, height, found.size());
    for (const PopplerRectangle& r : found)
        std::fprintf(out, "%.9g %.9g %.9g %.9g\n", r.x1, r.y1, r.x2, r.y2);
    return !std::ferror(out);
}

// The page's scale: fitted into the box, then shrunk until it holds at most `most` pixels and
// no side is longer than cairo allows.
double fitted_scale(double width, double height, double box_width, double box_height, double most) {
    double scale = std::min(box_width / width, box_height / height);
    if (width * height * scale * scale > most) scale = std::sqrt(most / (width * height));
    return std::min({scale, kLargestSide / width, kLargestSide / height});
}

bool answer_draw(FILE* out, PopplerDocument* document, long index, double box_width,
                 double box_height, double most) {
    PopplerPage* page = page_at(document, index);
    double width = 0, height = 0;
    if (page) poppler_page_get_size(page, &width, &height);
    if (!page || !(width > 0 && height > 0 && box_width > 0 && box_height > 0 && most >= 1)) {
        if (page) g_object_unref(page);
        return std::fprintf(out, "%s %.9g %.9g 0 0\n", kPixels, width, height) > 0;
    }
    const double scale = fitted_scale(width, height, box_width, box_height, most);
    const int w = std::clamp(int(std::ceil(width * scale)), 1, kLargestSide);
    const int h = std::clamp(int(std::ceil(height * scale)), 1, kLargestSide);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    g_object_unref(page);
    cairo_surface_flush(surface);
    bool written = false;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        written = std::fprintf(out, "%s %.9g %.9g %d %d\n", kPixels, width, height, w, h) > 0;
        for (int y = 0; written && y < h; ++y)
            written = std::fwrite(data + std::size_t(y) * std::size_t(stride), 4, std::size_t(w),
                                  out) == std::size_t(w);
    }
    cairo_surface_destroy(surface);
    return written;
}

bool serve(FILE* out, PopplerDocument* document) {
    char word[16];
    while (std::scanf("%15s", word) == 1) {
        long index = 0, count = 0;
        double box_width = 0, box_height = 0, most = 0;
        bool answered = false;
        if (std::strcmp(word, kFind) == 0 && std::scanf("%ld %ld", &index, &count) == 2 &&
            std::getchar() == '\n') {
            answered = answer_find(out, document, index, count);
        } else if (std::strcmp(word, kDraw) == 0 &&
                   std::scanf("%ld %lf %lf %lf", &index, &box_width, &box_height, &most) == 4) {
            answered = answer_draw(out, document, index, box_width, box_height, most);
        }
        if (!answered || std::fflush(out) != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    limit_resources();
    FILE* out = answers_aside();
    if (!out) return 1;
    GFile* file = g_file_new_for_path(argv[1]);
    PopplerDocument* document = poppler_document_new_from_gfile(file, nullptr, nullptr, nullptr);
    g_object_unref(file);
    if (!document) {
        std::fprintf(out, "%s\n", kRefused);
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (!answer_open(out, document) || std::fflush(out) != 0) return 1;
    const bool served = serve(out, document);
    g_object_unref(document);
    return served ? 0 : 1;
}
