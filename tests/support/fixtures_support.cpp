#include "support/fixtures_support.h"

#include "readers/reader_modules.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <zip.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quov::testing {

// These tests read files in their own process, with the readers linked in.
const bool kReadersInProcess = (use_in_process_readers(), true);

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quov-reader-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + path);
}

void write_zip(const std::string& path, const ZipParts& parts) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : parts) {
        // libzip reads the sources only at zip_close, so each keeps a copy of its own.
        void* copy = std::malloc(content.size() + 1);
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
        if (source == nullptr ||
            zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

void draw_pdf(const std::string& path, const std::vector<std::vector<std::string>>& pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    for (const auto& lines : pages) {
        double y = 80;
        for (const std::string& line : lines) {
            cairo_move_to(cr, 60, y);
            cairo_show_text(cr, line.c_str());
            y += 24;
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

}  // namespace

// Drawn in a short-lived child: cairo and fontconfig keep caches for the life of a process, and
// cairo's font subsetter loses a little memory, none of which is ours to answer for.
void write_cairo_pdf(const std::string& path, const std::vector<std::vector<std::string>>& pages) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        draw_pdf(path, pages);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || status != 0)
        throw std::runtime_error("could not draw " + path);
}

}  // namespace quov::testing
