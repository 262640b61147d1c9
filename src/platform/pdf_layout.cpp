/*
 * Computes page positions by arithmetic from one slot size, without a table of pages.
 * document_layout gives the slots in points; the scale and area width have to be filled in before
 * the pixel functions mean anything. Page tops, the visible range and scroll targets all rest on
 * the same stride, one slot plus one gap. pages_to_forget works separately, on a list of kept
 * pages and a visible range.
 */
#include "platform/pdf_layout.h"

#include <algorithm>
#include <cmath>

namespace quov::pdf_layout {
namespace {

constexpr double kTallestSlot = 30000;
constexpr double kPassageLead = 120;  // space kept above a passage scrolled to
constexpr double kLetterWidth = 612;
constexpr double kLetterHeight = 792;

bool laid_out(const Layout& layout) {
    return layout.pages > 0 && layout.width > 0;
}

double slot_pixels(const Layout& layout) {
    return layout.slot_height * layout.scale;
}

double page_stride(const Layout& layout) {
    return slot_pixels(layout) + kPageGap;
}

}  // namespace

// Width and height are replaced together: 0 x 500 gives 612 x 792. The area width stays 0, so the
// layout doesn't count as laid out yet.
Layout document_layout(int pages, double width, double height) {
    const bool sane = std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
    return {pages, sane ? width : kLetterWidth, sane ? height : kLetterHeight};
}

double slot_scale(int area_width, double slot_width, double slot_height) {
    // The floor of one pixel keeps the scale positive in an area narrower than its margins. An
    // area of 632 pixels and a slot 612 wide give 600 / 612, about 0.98.
    return std::min(std::max(1.0, area_width - 2 * kPageMargin) / slot_width,
                    kTallestSlot / slot_height);
}

double total_height(const Layout& layout) {
    if (!laid_out(layout)) return 0;
    // The last page has no gap below it: three slots of 100 pixels give 32 + 3 * 112 - 12 = 356.
    return 2 * kPageMargin + layout.pages * page_stride(layout) - kPageGap;
}

double page_top(const Layout& layout, int index) {
    return kPageMargin + index * page_stride(layout);
}

PageRange pages_in_view(const Layout& layout, double position, double height) {
    if (!laid_out(layout)) return {};
    const double top = position - kPageMargin;
    const double bottom = top + height;
    // Clamped before the conversion: a position past the end names no page.
    const double first =
        std::clamp(std::floor(top / page_stride(layout)), 0.0, double(layout.pages));
    // The gap below a page counts as part of that page. With a stride of 112, position 0 and
    // height 200, top is -16 and bottom 184, giving pages 0 to 1.
    const double last = std::min(double(layout.pages - 1), std::floor(bottom / page_stride(layout)));
    return {int(first), int(std::max(last, -1.0))};
}

Placed place(const Layout& layout, double width, double height, double y) {
    // Negated so that NaN also takes the slot's size.
    if (!(width > 0 && height > 0)) {
        width = layout.slot_width;
        height = layout.slot_height;
    }
    const double slot_width = layout.slot_width * layout.scale;
    const double free_width = layout.width - 2 * kPageMargin;
    const double scale = std::min(slot_width / width, slot_pixels(layout) / height);
    const double x = kPageMargin + std::max(0.0, (free_width - width * scale) / 2);
    return {x, y, width * scale, height * scale, scale};
}

double position_of(const Layout& layout, int page, double width, double height,
                   std::optional<double> passage_top) {
    if (page >= layout.pages) return 0;
    double y = page_top(layout, page) - kPageMargin;
    if (passage_top) {
        const Placed placed = place(layout, width, height, page_top(layout, page));
        // The passage is measured from the page's bottom, so it is flipped first: on page 0 at
        // scale 1, height 792 and passage 392 give 16 + 400 - 120 = 296.
        y = placed.y + (height - *passage_top) * placed.scale - kPassageLead;
    }
    return std::max(0.0, y);
}

std::vector<int> pages_to_forget(std::vector<Kept> kept, PageRange in_view,
                                 std::size_t most_bytes, std::size_t most_pages) {
    // The order settles ties: of two pages equally far from the middle, the lower number goes
    // first, because only a greater distance replaces the choice.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.page < b.page; });
    std::size_t bytes = 0;
    for (const Kept& page : kept) bytes += page.bytes;
    const double middle = (in_view.first + in_view.last) / 2.0;
    std::vector<int> forgotten;
    while (bytes > most_bytes || kept.size() > most_pages) {
        auto farthest = kept.end();
        double distance = -1;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->page >= in_view.first && it->page <= in_view.last) continue;
            if (std::abs(it->page - middle) > distance) {
                distance = std::abs(it->page - middle);
                farthest = it;
            }
        }
        // Only pages in view are left, so the limits may stay exceeded.
        if (farthest == kept.end()) break;
        bytes -= farthest->bytes;
        forgotten.push_back(farthest->page);
        kept.erase(farthest);
    }
    return forgotten;
}

}  // namespace quov::pdf_layout
