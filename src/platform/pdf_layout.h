// Where the PDF viewer puts its pages. Every page has a slot of the first page's size, one under
// another between margins: the layout needs no page but the first to be read, a document of
// millions of pages scrolls as easily as one of ten, and a page of another size is fitted into its
// slot once read. Sizes are in points, positions in the window's pixels from the top of the whole
// document.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace quov::pdf_layout {

inline constexpr double kPageMargin = 16;
inline constexpr double kPageGap = 12;

struct Layout {
    int pages = 0;  // none until the document is open
    double slot_width = 0, slot_height = 0;
    double scale = 1;  // pixels per point of a slot
    int width = 0;     // of the window's page area; 0 until it has one
};

// A document of `pages` whose first page is `width` x `height` points, before its first layout; a
// first page of no usable size gives slots of US Letter.
Layout document_layout(int pages, double width, double height);

// The scale of a slot in an area `area_width` pixels wide. A slot is never taller than 30,000
// pixels, so a page of absurd proportions still lies within the coordinates cairo draws exactly.
double slot_scale(int area_width, double slot_width, double slot_height);

// The height of the whole document; 0 while it has no pages or no area.
double total_height(const Layout& layout);
double page_top(const Layout& layout, int index);

// The first and last page (0-based) in a view `height` pixels tall at `position`; first > last
// when none is.
struct PageRange {
    int first = 0, last = -1;
};
PageRange pages_in_view(const Layout& layout, double position, double height);

// A page of `width` x `height` points fitted into its slot at `y`, centred across the area; a page
// of no usable size takes the slot's.
struct Placed {
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;  // pixels per point of this page
};
Placed place(const Layout& layout, double width, double height, double y);

// Where the view scrolls to show `page` of `width` x `height` points: a little above the top of
// a passage `passage_top` points from its bottom, else at the page's top.
double position_of(const Layout& layout, int page, double width, double height,
                   std::optional<double> passage_top);

// The pages whose pixels to forget, in that order, so that at most `most_pages` pages and
// `most_bytes` stay: those farthest from the middle of the view first, never one in view.
struct Kept {
    int page = 0;
    std::size_t bytes = 0;
};
std::vector<int> pages_to_forget(std::vector<Kept> kept, PageRange in_view,
                                 std::size_t most_bytes, std::size_t most_pages);

}  // namespace quov::pdf_layout
