// Between the PDF viewer window and its reader, quov-pdf-pages: one document per reader process,
// opened from the path in its first argument. Requests and answers are lines of text on the
// reader's standard input and output, numbers in the C locale:
//
//   reader, at start:  "open <pages> <width> <height>"   the first page's size in points (0 0
//                      when it has none), or "refused" when the file is no readable PDF
//   "find <page> <n>", then n times "<bytes>" and a line of that many bytes:
//                      "found <width> <height> <k>" and k lines "<x1> <y1> <x2> <y2>": the
//                      page's size and the matches of the first phrase found there, in points
//                      from its bottom left (size 0 0 and k 0 for no such page)
//   "draw <page> <box width> <box height> <most pixels>":
//                      "pixels <width> <height> <w> <h>" and w x h ARGB32 pixels, rows packed:
//                      the page fitted into the box and shrunk to the pixel limit (w h 0 0 for no
//                      such page)
//
// Pages are numbered from 0. The reader ends when its input ends. Here each line is written and
// read, for both sides: a line that is not exactly one of these shapes reads as nothing, and
// numbers are read and written alike whatever the process's locale.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov::pdf_pages {

inline constexpr const char* kProgram = "quov-pdf-pages";

// Cairo's largest image side.
inline constexpr int kLargestSide = 32767;

// A reader's address space: enough to decode a scanned page's images at full size, and a page
// that asks for more (one 30,000 x 30,000 image wants 3.4 GB) fails inside the reader instead of
// taking the machine's memory.
inline constexpr rlim_t kAddressSpace = rlim_t{1} << 30;

// The longest request or answer line either side reads; pixels and phrases are not lines.
inline constexpr std::size_t kLongestLine = 512;
inline constexpr std::size_t kLongestPhrase = 4096;
inline constexpr long kMostPhrases = 64;
inline constexpr long kMostMatches = 100000;

// A match on a page, in points from its bottom left.
struct Box {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// ---- requests: the window writes them, the reader reads them ----

std::string find_request(int page, const std::vector<std::string>& phrases);
std::string draw_request(int page, int box_width, int box_height, std::int64_t most_pixels);

enum class Ask { Find, Draw };

struct Request {
    Ask ask = Ask::Find;
    long page = 0;
    long phrases = 0;  // find: how many phrases follow, each a length line and its bytes
    double box_width = 0, box_height = 0, most_pixels = 0;  // draw
};

// A request line without its line end.
std::optional<Request> read_request(std::string_view line);
// The length line before a phrase.
std::optional<std::size_t> read_phrase_length(std::string_view line);

// ---- answers: the reader writes them, the window reads them ----

std::string open_answer(int pages, double width, double height);
std::string refused_answer();
std::string found_answer(double width, double height, std::size_t matches);
std::string match_line(const Box& box);
std::string pixels_answer(double width, double height, int columns, int rows);

enum class Opening { Opened, Refused, NoPages, Garbled };

struct Opened {
    Opening opening = Opening::Garbled;
    int pages = 0;
    double width = 0, height = 0;  // the first page's size, which may be 0 0
};

struct Found {
    double width = 0, height = 0;
    long matches = 0;  // match lines that follow
};

struct Pixels {
    double width = 0, height = 0;  // the page's size in points
    int columns = 0, rows = 0;     // pixels that follow, none for no such page
};

Opened read_open_answer(std::string_view line);
std::optional<Found> read_found_answer(std::string_view line);
std::optional<Box> read_match_line(std::string_view line);
// Pixels for a draw request of at most `most_pixels`: the reader rounds each side up, so a page at
// the limit may pass it by a row and a column.
std::optional<Pixels> read_pixels_answer(std::string_view line, double most_pixels);

// ---- what a draw request makes ----

// How the reader draws a page of `width` x `height` points: fitted into the box, then shrunk
// until it holds at most `most_pixels` pixels and no side is longer than cairo allows.
struct Drawn {
    double scale = 0;  // pixels per point
    int columns = 0, rows = 0;
};
double fitted_scale(double width, double height, double box_width, double box_height,
                    double most_pixels);
Drawn drawn_size(double width, double height, double box_width, double box_height,
                 double most_pixels);

}  // namespace quov::pdf_pages
