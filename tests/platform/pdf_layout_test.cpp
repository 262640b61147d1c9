// The PDF viewer's layout: documents of one page, of ten and of the most pages a window counts lay
// out, scroll and place alike, and the page cache forgets the pages farthest from the view.
#include "platform/pdf_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace quov::pdf_layout {
namespace {

constexpr int kAreaWidth = 900;
constexpr double kViewHeight = 1000;

// An A4 document laid out in the area.
Layout laid_out(int pages) {
    Layout layout = document_layout(pages, 595, 842);
    layout.scale = slot_scale(kAreaWidth, layout.slot_width, layout.slot_height);
    layout.width = kAreaWidth;
    return layout;
}

TEST(PdfLayout, DocumentsOfOneTenAndTheMostPagesScrollFromFirstToLast) {
    for (const int pages : {1, 10, INT_MAX}) {
        SCOPED_TRACE(pages);
        const Layout layout = laid_out(pages);
        const double slot = layout.slot_height * layout.scale;
        EXPECT_NEAR(layout.slot_width * layout.scale, kAreaWidth - 2 * kPageMargin, 1e-9);
        const double total = total_height(layout);
        EXPECT_NEAR(total, 2 * kPageMargin + pages * (slot + kPageGap) - kPageGap, total * 1e-15);
        // The last page ends a margin above the end.
        EXPECT_NEAR(page_top(layout, pages - 1) + slot + kPageMargin, total, total * 1e-15);

        const PageRange start = pages_in_view(layout, 0, kViewHeight);
        EXPECT_EQ(start.first, 0);
        EXPECT_EQ(start.last, 0);  // a page is taller than the view

        const PageRange end = pages_in_view(layout, std::max(0.0, total - kViewHeight), kViewHeight);
        EXPECT_EQ(end.last, pages - 1);
        EXPECT_GE(end.first, std::max(0, pages - 2));
        EXPECT_LE(end.first, end.last);

        const PageRange past = pages_in_view(layout, total * 4, kViewHeight);
        EXPECT_GT(past.first, past.last);

        // The last page shows at its top when cited without a passage.
        EXPECT_NEAR(position_of(layout, pages - 1, 0, 0, std::nullopt),
                    page_top(layout, pages - 1) - kPageMargin, total * 1e-15);
        EXPECT_EQ(position_of(layout, pages, 0, 0, std::nullopt), 0);  // past the end: the start
    }
}

TEST(PdfLayout, NothingIsLaidOutBeforeTheDocumentAndTheArea) {
    Layout no_area = document_layout(10, 595, 842);
    EXPECT_EQ(total_height(no_area), 0);
    EXPECT_GT(pages_in_view(no_area, 0, kViewHeight).first,
              pages_in_view(no_area, 0, kViewHeight).last);
    Layout no_pages = laid_out(10);
    no_pages.pages = 0;
    EXPECT_EQ(total_height(no_pages), 0);
}

TEST(PdfLayout, PagesFitTheirSlotsCentredAcross) {
    const Layout layout = laid_out(10);
    const Placed slot = place(layout, layout.slot_width, layout.slot_height, 40);
    EXPECT_NEAR(slot.x, kPageMargin, 1e-9);
    EXPECT_EQ(slot.y, 40);
    EXPECT_NEAR(slot.width, kAreaWidth - 2 * kPageMargin, 1e-9);

    // A landscape page is as wide as its slot and centred down to its width's share of height.
    const Placed wide = place(layout, 842, 595, 0);
    EXPECT_NEAR(wide.width, slot.width, 1e-9);
    EXPECT_LT(wide.height, slot.height);
    // A narrow page keeps the slot's height and is centred across.
    const Placed narrow = place(layout, 300, 842, 0);
    EXPECT_NEAR(narrow.height, slot.height, 1e-9);
    EXPECT_NEAR(narrow.x + narrow.width / 2, kAreaWidth / 2.0, 1e-9);
    // A page of no usable size takes the slot's.
    const Placed unread = place(layout, 0, -1, 0);
    EXPECT_EQ(unread.width, slot.width);
    EXPECT_EQ(unread.height, slot.height);
}

TEST(PdfLayout, SlotsOfUnusableOrAbsurdPages) {
    const std::vector<std::pair<double, double>> unusable = {
        {0, 0}, {-5, 842}, {NAN, 842}, {595, INFINITY}};
    for (const auto& [width, height] : unusable) {
        const Layout layout = document_layout(3, width, height);
        EXPECT_EQ(layout.slot_width, 612);  // US Letter
        EXPECT_EQ(layout.slot_height, 792);
    }
    // A sliver a million points tall is no taller than 30,000 pixels, however wide the area.
    EXPECT_NEAR(1e6 * slot_scale(kAreaWidth, 10, 1e6), 30000, 1e-6);
    // An area narrower than its margins still shows a pixel of width.
    EXPECT_NEAR(slot_scale(20, 595, 842) * 595, 1, 1e-9);
}

TEST(PdfLayout, ACitedPassageIsShownALittleBelowTheTop) {
    const Layout layout = laid_out(10);
    const double top = page_top(layout, 3);
    const Placed page = place(layout, 595, 842, top);
    // A passage whose top is 100 points below the page's top.
    const double at = position_of(layout, 3, 595, 842, 742);
    EXPECT_NEAR(at, top + 100 * page.scale - 120, 1e-9);
    // Near the document's start the position is never negative.
    EXPECT_EQ(position_of(layout, 0, 595, 842, 842), 0);
}

TEST(PdfLayout, TheCacheForgetsThePagesFarthestFromTheView) {
    std::vector<Kept> kept;
    for (int page = 0; page < 20; ++page) kept.push_back({page, 10});
    // Ten pages at most: the ten farthest from pages 8-9, the lower first of two as far.
    EXPECT_EQ(pages_to_forget(kept, {8, 9}, 1000, 10),
              (std::vector<int>{19, 18, 0, 17, 1, 16, 2, 15, 3, 14}));
    // By bytes: the farthest go until the rest fit.
    kept[0].bytes = 500;
    EXPECT_EQ(pages_to_forget(kept, {8, 9}, 400, 48), (std::vector<int>{19, 18, 0}));
    // Pages in view stay even past the limits.
    EXPECT_EQ(pages_to_forget({{5, 100}, {6, 100}}, {5, 6}, 10, 1), std::vector<int>{});
    EXPECT_EQ(pages_to_forget({}, {0, -1}, 0, 0), std::vector<int>{});
}

}  // namespace
}  // namespace quov::pdf_layout
