// The PDF viewer's line protocol: what each side writes reads back the same, and an answer or a
// request that is not exactly one of its shapes reads as nothing.
#include "platform/pdf_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quov::pdf_pages {
namespace {

constexpr double kMostPixels = 16e6;

enum class Shape { Open, Found, Match, Pixels };

struct AnswerCase {
    Shape shape;
    const char* line;
    bool read;  // for Open: read as Opened, Refused or NoPages rather than Garbled
};

bool reads(const AnswerCase& c) {
    switch (c.shape) {
    case Shape::Open:
        return read_open_answer(c.line).opening != Opening::Garbled;
    case Shape::Found:
        return read_found_answer(c.line).has_value();
    case Shape::Match:
        return read_match_line(c.line).has_value();
    case Shape::Pixels:
        return read_pixels_answer(c.line, kMostPixels).has_value();
    }
    return false;
}

TEST(PdfProtocol, AnswersOfAnyOtherShapeReadAsNothing) {
    const std::vector<AnswerCase> cases = {
        {Shape::Open, "open 3 612 792", true},
        {Shape::Open, "refused", true},
        {Shape::Open, "open 0 0 0", true},
        {Shape::Open, "open 2147483647 612 792", true},
        {Shape::Open, "", false},
        {Shape::Open, "open 3 612", false},              // short
        {Shape::Open, "open 3 612 792 1", false},        // extra words
        {Shape::Open, "open 3 612 792 ", false},         // an empty word at the end
        {Shape::Open, "refused now", false},
        {Shape::Open, "open 3 nan 792", false},          // non-finite
        {Shape::Open, "open 3 612 inf", false},
        {Shape::Open, "open -1 612 792", false},         // negative
        {Shape::Open, "open 2147483648 612 792", false}, // more pages than a window counts
        {Shape::Open, "open 3.5 612 792", false},
        {Shape::Open, "open 3 612,5 792", false},        // another locale's number
        {Shape::Open, "found 3 612 792", false},
        {Shape::Found, "found 612 792 2", true},
        {Shape::Found, "found 0 0 0", true},
        {Shape::Found, "found 612 792 100000", true},
        {Shape::Found, "found 612 792", false},
        {Shape::Found, "found 612 792 2 2", false},
        {Shape::Found, "found nan 792 2", false},
        {Shape::Found, "found 612 792 -1", false},
        {Shape::Found, "found 612 792 100001", false},
        {Shape::Match, "72.5 700 144 712.25", true},
        {Shape::Match, "-1 -2 3 4", true},  // a match may stick out of the page
        {Shape::Match, "72.5 700 144", false},
        {Shape::Match, "72.5 700 144 712 1", false},
        {Shape::Match, "72.5 700 -inf 712", false},
        {Shape::Match, "72.5 700 0x10 712", false},
        {Shape::Pixels, "pixels 612 792 868 1123", true},
        {Shape::Pixels, "pixels 0 0 0 0", true},
        // Each side rounded up at the limit: a row and a column over it.
        {Shape::Pixels, "pixels 612 792 4001 4001", true},
        {Shape::Pixels, "pixels 612 792 868", false},
        {Shape::Pixels, "pixels 612 792 868 1123 4", false},
        {Shape::Pixels, "pixels 612 nan 868 1123", false},
        {Shape::Pixels, "pixels 612 792 -868 1123", false},
        {Shape::Pixels, "pixels 612 792 32768 1", false},      // wider than cairo draws
        {Shape::Pixels, "pixels 612 792 32767 32767", false},  // w*h far over the limit
        {Shape::Pixels, "pixels 612 792 4010 4010", false},
    };
    for (const AnswerCase& c : cases) EXPECT_EQ(reads(c), c.read) << '"' << c.line << '"';
}

TEST(PdfProtocol, OpenAnswersTellRefusedAndEmptyDocumentsApart) {
    EXPECT_EQ(read_open_answer("refused").opening, Opening::Refused);
    EXPECT_EQ(read_open_answer("open 0 612 792").opening, Opening::NoPages);
    const Opened opened = read_open_answer("open 1000 595.275574 841.889764");
    EXPECT_EQ(opened.opening, Opening::Opened);
    EXPECT_EQ(opened.pages, 1000);
    EXPECT_EQ(opened.width, 595.275574);
    EXPECT_EQ(opened.height, 841.889764);
}

// Each line as the reader writes it, without its line end.
std::string line_of(const std::string& written) {
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
    return written.substr(0, written.size() - 1);
}

TEST(PdfProtocol, WhatTheReaderWritesTheWindowReads) {
    const Opened opened = read_open_answer(line_of(open_answer(7, 595.275574, 841.889764)));
    EXPECT_EQ(opened.opening, Opening::Opened);
    EXPECT_EQ(opened.pages, 7);
    EXPECT_EQ(opened.width, 595.275574);
    EXPECT_EQ(read_open_answer(line_of(open_answer(-3, 0, 0))).opening, Opening::NoPages);
    EXPECT_EQ(read_open_answer(line_of(refused_answer())).opening, Opening::Refused);

    const std::optional<Found> found = read_found_answer(line_of(found_answer(612, 792, 3)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->matches, 3);
    const std::optional<Box> box = read_match_line(line_of(match_line({72.125, 700, 144, 712.5})));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->x1, 72.125);
    EXPECT_EQ(box->y2, 712.5);
    // Nine significant digits, as "%.9g".
    EXPECT_EQ(match_line({1.0 / 3, 1e-7, 0, -2}), "0.333333333 1e-07 0 -2\n");

    const std::optional<Pixels> pixels =
        read_pixels_answer(line_of(pixels_answer(612, 792, 868, 1123)), kMostPixels);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->columns, 868);
    EXPECT_EQ(pixels->rows, 1123);
}

TEST(PdfProtocol, WhatTheWindowAsksTheReaderReads) {
    const std::string find = find_request(4, {"a quote", "line\nbreak", ""});
    const std::size_t end = find.find('\n');
    const std::optional<Request> asked = read_request(find.substr(0, end));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->ask, Ask::Find);
    EXPECT_EQ(asked->page, 4);
    EXPECT_EQ(asked->phrases, 3);
    EXPECT_EQ(find.substr(end + 1), "7\na quote10\nline\nbreak0\n");

    const std::optional<Request> draw = read_request(line_of(draw_request(9, 868, 1123, 16000000)));
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->ask, Ask::Draw);
    EXPECT_EQ(draw->page, 9);
    EXPECT_EQ(draw->box_width, 868);
    EXPECT_EQ(draw->box_height, 1123);
    EXPECT_EQ(draw->most_pixels, 16e6);

    for (const char* line : {"", "find 1", "find 1 2 3", "find 1 65", "find 1 -1", "find x 1",
                             "draw 1 868 1123", "draw 1 868 1123 16000000 0",
                             "draw 1 868 nan 16000000", "stop"})
        EXPECT_FALSE(read_request(line)) << '"' << line << '"';
    EXPECT_EQ(read_phrase_length("4096"), std::size_t{4096});
    for (const char* line : {"", "4097", "-1", "12 ", "1e3"})
        EXPECT_FALSE(read_phrase_length(line)) << '"' << line << '"';
}

// What the reader draws for a request is what the window accepts for it.
TEST(PdfProtocol, DrawnPagesStayWithinTheLimitsTheWindowReads) {
    struct Case {
        double width, height, box_width, box_height;
        int columns, rows;  // 0 0: none drawn
    };
    const std::vector<Case> cases = {
        {612, 792, 868, 1123, 868, 1123},  // fitted into the box
        {612, 792, 868, 500, 387, 500},    // each side rounded up
        {30000, 30000, 32767, 32767, 4000, 4000},  // shrunk to the pixel limit
        {1, 100000, 1000, 1e9, 1, 32767},          // no side longer than cairo draws
        {612, 792, 0, 1123, 0, 0},
        {612, 792, 868, -1, 0, 0},
        {0, 792, 868, 1123, 0, 0},
        {612, 792, 868, 1123, 0, 0},  // most_pixels below 1, below
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const double most = i + 1 == cases.size() ? 0.5 : kMostPixels;
        const Drawn drawn = drawn_size(c.width, c.height, c.box_width, c.box_height, most);
        EXPECT_EQ(drawn.columns, c.columns) << "case " << i;
        EXPECT_EQ(drawn.rows, c.rows) << "case " << i;
        if (drawn.columns == 0) continue;
        EXPECT_TRUE(read_pixels_answer(
            line_of(pixels_answer(c.width, c.height, drawn.columns, drawn.rows)), most))
            << "case " << i;
    }
}

}  // namespace
}  // namespace quov::pdf_pages
