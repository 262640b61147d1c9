/*
 * Writes and reads the lines of a text protocol for finding phrases in PDF pages and drawing them,
 * and works out the pixel size of a drawn page. Writers end each line with a newline; readers
 * expect it already removed, since a number followed by anything else is refused. Each reader
 * splits its line into words and accepts only the exact word count, the right keyword and numbers
 * within range. Phrases are the exception to the line form: their raw bytes follow a line with
 * their length.
 */
#include "platform/pdf_protocol.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace quov::pdf_pages {
namespace {

constexpr std::string_view kOpen = "open";
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kFind = "find";
constexpr std::string_view kFound = "found";
constexpr std::string_view kDraw = "draw";
constexpr std::string_view kPixels = "pixels";

// Nine significant digits, as "%.9g" in the C locale: a page's size in points survives the trip.
constexpr int kDigits = 9;

// Splits at every single space, so a doubled space gives an empty word and an empty line gives one
// empty word, which the number readers refuse. The words point into the line and must not outlive
// it.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    for (;;) {
        const std::size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) return words;
        line.remove_prefix(space + 1);
    }
}

bool number(std::string_view word, double& value) {
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    // from_chars also reads "inf" and "nan", hence the finite check; the comparison with the end
    // refuses trailing text such as "12x".
    return !word.empty() && error == std::errc() && stop == end && std::isfinite(value);
}

// A whole number in [least, most].
template <typename Int>
bool whole(std::string_view word, Int least, Int most, Int& value) {
    const char* end = word.data() + word.size();
    // A number too large for the type is an error here, not a wrapped value. The output may be
    // written even when the range check then fails, so callers must go by the result.
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    return !word.empty() && error == std::errc() && stop == end && value >= least &&
           value <= most;
}

// 841.88976378 is written as "841.889764".
void append_number(std::string& out, double value) {
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, kDigits);
    out.append(text, error == std::errc() ? end : text);
}

// Callers convert to int64_t explicitly, because a plain int would be ambiguous between this
// overload and the one for double.
void append_number(std::string& out, std::int64_t value) {
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}

// "<word> <n1> <n2> ...\n"
template <typename... Numbers>
std::string line_of(std::string_view word, Numbers... numbers) {
    std::string line(word);
    ((line += ' ', append_number(line, numbers)), ...);
    line += '\n';
    return line;
}

}  // namespace

// The length counts bytes and nothing separates a phrase from the next length, so phrases may hold
// spaces and newlines. Page 3 with "ab" and "c d" gives "find 3 2", newline, "2", newline, "ab1",
// newline, "3", newline, "c d".
std::string find_request(int page, const std::vector<std::string>& phrases) {
    std::string request = line_of(kFind, std::int64_t{page}, std::int64_t(phrases.size()));
    for (const std::string& phrase : phrases) {
        append_number(request, std::int64_t(phrase.size()));
        request += '\n';
        request += phrase;
    }
    return request;
}

std::string draw_request(int page, int box_width, int box_height, std::int64_t most_pixels) {
    return line_of(kDraw, std::int64_t{page}, std::int64_t{box_width}, std::int64_t{box_height},
                   most_pixels);
}

// The page is only checked to fit a long, negative values included; whether the document has it is
// left to the caller.
std::optional<Request> read_request(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    Request request;
    if (words.size() == 3 && words[0] == kFind &&
        whole(words[1], LONG_MIN, LONG_MAX, request.page) &&
        whole(words[2], 0L, kMostPhrases, request.phrases)) {
        request.ask = Ask::Find;
        return request;
    }
    if (words.size() == 5 && words[0] == kDraw &&
        whole(words[1], LONG_MIN, LONG_MAX, request.page) &&
        number(words[2], request.box_width) && number(words[3], request.box_height) &&
        number(words[4], request.most_pixels)) {
        request.ask = Ask::Draw;
        return request;
    }
    return std::nullopt;
}

// The limit applies before any phrase bytes are read; a length of 0 is accepted.
std::optional<std::size_t> read_phrase_length(std::string_view line) {
    std::size_t length = 0;
    if (!whole(line, std::size_t{0}, kLongestPhrase, length)) return std::nullopt;
    return length;
}

// A negative page count is sent as 0, which read_open_answer reports as NoPages.
std::string open_answer(int pages, double width, double height) {
    return line_of(kOpen, std::int64_t{std::max(pages, 0)}, width, height);
}

std::string refused_answer() {
    return line_of(kRefused);
}

std::string found_answer(double width, double height, std::size_t matches) {
    return line_of(kFound, width, height, std::int64_t(matches));
}

// Has no keyword, so it can't use line_of, which puts a space before every number.
std::string match_line(const Box& box) {
    std::string line;
    append_number(line, box.x1);
    for (double value : {box.y1, box.x2, box.y2}) {
        line += ' ';
        append_number(line, value);
    }
    line += '\n';
    return line;
}

std::string pixels_answer(double width, double height, int columns, int rows) {
    return line_of(kPixels, width, height, std::int64_t{columns}, std::int64_t{rows});
}

// A malformed line leaves opening at its default, though pages or width may already be filled in;
// opening is the field to go by.
Opened read_open_answer(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    Opened opened;
    if (words.size() == 1 && words[0] == kRefused) {
        opened.opening = Opening::Refused;
    } else if (words.size() == 4 && words[0] == kOpen &&
               whole(words[1], 0, INT32_MAX, opened.pages) && number(words[2], opened.width) &&
               number(words[3], opened.height)) {
        opened.opening = opened.pages == 0 ? Opening::NoPages : Opening::Opened;
    }
    return opened;
}

std::optional<Found> read_found_answer(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    Found found;
    if (words.size() == 4 && words[0] == kFound && number(words[1], found.width) &&
        number(words[2], found.height) && whole(words[3], 0L, kMostMatches, found.matches))
        return found;
    return std::nullopt;
}

std::optional<Box> read_match_line(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    Box box;
    if (words.size() == 4 && number(words[0], box.x1) && number(words[1], box.y1) &&
        number(words[2], box.x2) && number(words[3], box.y2))
        return box;
    return std::nullopt;
}

// The product is taken in double so it can't overflow an int. The allowance of two largest sides
// covers rounding up in drawn_size: 99.5 x 100.5, just under 10,000 pixels, becomes 100 x 101, or
// 10,100.
std::optional<Pixels> read_pixels_answer(std::string_view line, double most_pixels) {
    const std::vector<std::string_view> words = words_of(line);
    Pixels pixels;
    if (words.size() == 5 && words[0] == kPixels && number(words[1], pixels.width) &&
        number(words[2], pixels.height) && whole(words[3], 0, kLargestSide, pixels.columns) &&
        whole(words[4], 0, kLargestSide, pixels.rows) &&
        double(pixels.columns) * pixels.rows <= most_pixels + 2.0 * kLargestSide)
        return pixels;
    return std::nullopt;
}

// Needs positive page sizes, which drawn_size checks. A page of 100 x 200 in a box of 1000 x 1000
// gets scale 5, or 500,000 pixels; with a limit of 125,000 the scale drops to sqrt(6.25) = 2.5,
// giving 250 x 500. The cap on each side comes last and can only shrink it further.
double fitted_scale(double width, double height, double box_width, double box_height,
                    double most_pixels) {
    double scale = std::min(box_width / width, box_height / height);
    if (width * height * scale * scale > most_pixels)
        scale = std::sqrt(most_pixels / (width * height));
    return std::min({scale, kLargestSide / width, kLargestSide / height});
}

Drawn drawn_size(double width, double height, double box_width, double box_height,
                 double most_pixels) {
    // Written as a negation so that NaN in any argument also gives the default, empty result.
    if (!(width > 0 && height > 0 && box_width > 0 && box_height > 0 && most_pixels >= 1))
        return {};
    const double scale = fitted_scale(width, height, box_width, box_height, most_pixels);
    // Rounding up keeps a partly covered last column or row. The clamp catches a product that
    // lands just above kLargestSide through floating-point error, and keeps at least one pixel.
    return {scale, std::clamp(int(std::ceil(width * scale)), 1, kLargestSide),
            std::clamp(int(std::ceil(height * scale)), 1, kLargestSide)};
}

}  // namespace quov::pdf_pages
