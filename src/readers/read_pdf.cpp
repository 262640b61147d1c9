#include "readers/read_pdf.h"

#include "base/unicode_text.h"
#include "readers/read_text.h"

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <iconv.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace quov {

namespace {

constexpr std::string_view kLockedMessage = "the document is encrypted";
constexpr std::string_view kNoMessage = "the document could not be loaded";
constexpr std::string_view kTooLargeMessage = "the document is too large";
constexpr int kMostUnloadablePagesInARow = 100;

// Poppler reports its errors through one process-wide function; the last one tells why a load
// failed. The reader child reads one file on one thread, so a plain static serves.
std::string& last_poppler_error() {
    static std::string message;
    return message;
}

void keep_poppler_error(const std::string& message, void*) {
    last_poppler_error() = message;
}

Error pdf_error(std::string_view message) {
    std::string lower(message);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("encrypt") != std::string::npos) return fail(std::string(kReasonPdfLocked));
    return fail(fmt::format(fmt::runtime(kReasonPdfUnreadable), message));
}

// The library ends every page's text with a form feed.
constexpr char16_t kPageEnd = u'\f';

// Code points of a word's text; a character beyond the BMP is one glyph but two code units.
std::size_t code_points(const poppler::ustring& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](auto unit) { return unit < 0xDC00 || unit > 0xDFFF; }));
}

// The library hands each word's text over as a C string, so a word holding a NUL character has
// fewer code points than glyphs: past its end a glyph's box is still there.
bool word_was_cut(const poppler::text_box& word) {
    const poppler::rectf glyph = word.char_bbox(code_points(word.text()));
    return glyph.x() != 0 || glyph.y() != 0 || glyph.width() != 0 || glyph.height() != 0;
}

// What stood between two words in reading order: a line end when the next one starts below the
// line or back to its left, else a blank where the library saw a space.
char16_t word_gap(const poppler::text_box& word, const poppler::text_box& next) {
    const poppler::rectf a = word.bbox();
    const poppler::rectf b = next.bbox();
    const double middle = b.y() + b.height() / 2;
    const bool same_line = word.rotation() != 0 || next.rotation() != 0 ||
                           (middle >= a.y() && middle <= a.y() + a.height() && b.x() >= a.x());
    if (!same_line) return u'\n';
    return word.has_space_after() ? u' ' : 0;
}

// The page's text after the first NUL character, which ends the text the library hands over for
// the whole page: the words after the one that holds it, in the same reading order. Only that
// word's own rest is lost.
std::u16string words_after_first_nul(const poppler::page* page) {
    const std::vector<poppler::text_box> words = page->text_list();
    std::u16string rest;
    bool after_cut = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (after_cut) {
            const poppler::ustring text = words[i].text();
            rest.append(text.begin(), text.end());
        } else if (!word_was_cut(words[i])) {
            continue;
        }
        after_cut = true;
        if (i + 1 < words.size()) {
            const char16_t gap = word_gap(words[i], words[i + 1]);
            if (gap != 0) rest += gap;
        }
    }
    return rest;
}

// The page's text, tidied. Its UTF-16 goes straight to the normalisation rather than through
// the library's own conversion to UTF-8, which goes through iconv and loads a converter module on
// the first page. A text that does not end as every page's does was cut at a NUL character.
std::string page_text(const poppler::page* page) {
    if (page == nullptr) return {};
    const poppler::ustring text =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
    std::u16string whole(text.begin(), text.end());
    if (!whole.ends_with(kPageEnd)) whole += words_after_first_nul(page);
    return tidy_normal_text(nfkc_utf16(whole));
}

// A converter of the kind the library's strings go through, open for the life of the process.
struct KeptConverter {
    KeptConverter() : handle(::iconv_open("UTF-16", "UTF-8")) {}
    ~KeptConverter() {
        if (handle != reinterpret_cast<iconv_t>(-1)) ::iconv_close(handle);
    }
    KeptConverter(const KeptConverter&) = delete;
    KeptConverter& operator=(const KeptConverter&) = delete;
    iconv_t handle;
};

}  // namespace

Result<std::vector<Section>> read_pdf_bytes(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return pdf_error(kTooLargeMessage);
    last_poppler_error().clear();
    poppler::set_debug_error_function(keep_poppler_error, nullptr);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc)
        return pdf_error(last_poppler_error().empty() ? kNoMessage
                                                      : std::string_view(last_poppler_error()));
    if (doc->is_locked()) return pdf_error(kLockedMessage);

    // A page tree may claim millions of pages a few bytes can hold (one page listed again and
    // again) or that are not there at all. Blank pages give no section, every page counts as at
    // least one character of the text budget, and a run of pages that cannot be loaded ends the
    // document.
    std::vector<Section> sections;
    std::size_t spent = 0;
    int unloadable = 0;
    const int pages = doc->pages();
    for (int i = 0; i < pages && spent < kTextBudget; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            if (++unloadable >= kMostUnloadablePagesInARow) break;
            ++spent;
            continue;
        }
        unloadable = 0;
        std::string text = page_text(page.get());
        spent += std::max<std::size_t>(count_chars(text), 1);
        if (text.empty()) continue;
        sections.push_back(
            Section{Unit::Page, static_cast<std::uint32_t>(i + 1), std::nullopt, std::move(text)});
    }
    return sections;
}

bool keep_pdf_library_ready() {
    // The smallest document the library opens: one empty page, its cross-reference table left
    // for the library to rebuild.
    static constexpr std::string_view kEmptyPdf =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n";
    poppler::set_debug_error_function(keep_poppler_error, nullptr);
    static const std::unique_ptr<poppler::document> kept(poppler::document::load_from_raw_data(
        kEmptyPdf.data(), static_cast<int>(kEmptyPdf.size())));
    if (!kept) return false;
    // What the library sets up on a page's first text is set up here too, as is the normalisation
    // the text goes through (process-wide, so every kind's child finds it made), and the
    // converter the library's strings go through (a module of the C library's) stays loaded while
    // one of its kind is open.
    const std::unique_ptr<poppler::page> page(kept->create_page(0));
    (void)page_text(page.get());
    static const KeptConverter kept_converter;
    return true;
}

Result<std::vector<Section>> read_pdf(const std::string& path) {
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes) return bytes.error();
    return read_pdf_bytes(*bytes);
}

}  // namespace quov
