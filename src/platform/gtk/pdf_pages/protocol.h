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
// Pages are numbered from 0. The reader ends when its input ends.
#pragma once

#include <sys/resource.h>

namespace quov::pdf_pages {

inline constexpr const char* kProgram = "quov-pdf-pages";
inline constexpr const char* kOpen = "open";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kFind = "find";
inline constexpr const char* kFound = "found";
inline constexpr const char* kDraw = "draw";
inline constexpr const char* kPixels = "pixels";

// Cairo's largest image side.
inline constexpr int kLargestSide = 32767;

// A reader's address space: enough to decode a scanned page's images at full size, and a page
// that asks for more (one 30,000 x 30,000 image wants 3.4 GB) fails inside the reader instead of
// taking the machine's memory.
inline constexpr rlim_t kAddressSpace = rlim_t{1} << 30;

}  // namespace quov::pdf_pages
