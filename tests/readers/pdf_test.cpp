// PDF files: pages drawn with cairo (Latin and CJK text), and hand-written edge cases.
#include "readers/extract.h"
#include "readers/read_pdf.h"
#include "support/fixtures_support.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

using testing::hand_pdf;
using testing::TempDir;

// For any outcome other than a failure this returns the whole JSON, so a mismatched EXPECT_EQ
// prints what came out instead of an empty string.
std::string reason(const Outcome& outcome) {
    const auto* failed = std::get_if<OutcomeFailed>(&outcome);
    return failed ? failed->reason : outcome_json(outcome);
}

TEST(ReadPdf, PagesKeepTheirPositions) {
    TempDir dir;
    // Each inner list is one page and each string one drawn line. The empty second page yields no
    // section, yet the third still reports number 3. The Latin lines stay separated by a newline,
    // while the break between the two CJK lines disappears, giving 临床试验 in one run.
    testing::write_cairo_pdf(
        dir.file("deck.pdf"),
        {{"Phase 2 results", "second line"}, {}, {"\u4e34\u5e8a", "\u8bd5\u9a8c done"}});
    const Outcome outcome = extract_file(dir.file("deck.pdf"));
    EXPECT_EQ(
        outcome_json(outcome),
        R"({"result":"read","sections":[{"unit":"page","number":1,"name":null,"text":"Phase 2 results\nsecond line"},)"
        R"({"unit":"page","number":3,"name":null,"text":"临床试验 done"}]})");
}

TEST(ReadPdf, NoTextAndFailures) {
    TempDir dir;
    testing::write_cairo_pdf(dir.file("blank.pdf"), {{}, {}});
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(extract_file(dir.file("blank.pdf"))));

    // Objects are numbered by their place in the list, starting at 1, which is why the catalog in
    // first place points to the page tree as 2 0 R.
    testing::write_file(dir.file("empty.pdf"), hand_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
    EXPECT_TRUE(std::holds_alternative<OutcomeNoText>(extract_file(dir.file("empty.pdf"))));

    // A standard security handler whose empty user password does not open the document.
    const std::string o(32, 'o'), u(32, 'u');
    testing::write_file(
        dir.file("locked.pdf"),
        hand_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                  "<< /Filter /Standard /V 1 /R 2 /O (" + o + ") /U (" + u + ") /P -4 >>"},
                 "/Encrypt 3 0 R /ID [<00112233445566778899aabbccddeeff> "
                 "<00112233445566778899aabbccddeeff>]"));
    // This document has no pages either, so had it opened it would have ended as no text, like
    // empty.pdf. The failure shows that the password is what decides here.
    EXPECT_EQ(reason(extract_file(dir.file("locked.pdf"))), "the PDF is password-protected");

    testing::write_file(dir.file("junk.pdf"), "this is not a PDF at all");
    // Only the fixed prefix is compared; the detail after the colon is left open.
    EXPECT_TRUE(
        reason(extract_file(dir.file("junk.pdf"))).starts_with("the PDF could not be read: "))
        << reason(extract_file(dir.file("junk.pdf")));
}

TEST(ReadPdf, LibraryKeptReadyReadsAsBefore) {
    TempDir dir;
    testing::write_cairo_pdf(dir.file("deck.pdf"), {{"kept ready"}});
    testing::write_file(dir.file("junk.pdf"), "this is not a PDF at all");
    // Both baselines must be taken before keep_pdf_library_ready runs, since they record the
    // behaviour that the later reads are compared with.
    const std::string read_before = outcome_json(extract_file(dir.file("deck.pdf")));
    const std::string junk_before = reason(extract_file(dir.file("junk.pdf")));
    ASSERT_TRUE(keep_pdf_library_ready());
    EXPECT_EQ(outcome_json(extract_file(dir.file("deck.pdf"))), read_before);
    // The kept document's own complaints are not taken for a later file's.
    EXPECT_EQ(reason(extract_file(dir.file("junk.pdf"))), junk_before);
    // Equal strings alone would also pass if both reads had failed in the same way, so this
    // confirms that the baseline really held the page's text.
    EXPECT_NE(read_before.find("kept ready"), std::string::npos);
}

TEST(ReadPdf, BlankAndMissingPagesCostNothing) {
    // Blank pages give no section; the others keep their numbers.
    const auto spaced = read_pdf_bytes(testing::text_pdf({{"first"}, {}, {"third"}}));
    ASSERT_TRUE(spaced.ok()) << spaced.error_text();
    ASSERT_EQ(spaced->size(), 2u);
    EXPECT_EQ((*spaced)[1].number, 3u);

    // A page tree that claims a million pages of which one is there: reading stops soon after.
    const std::string claims = hand_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1000000 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << "
         "/Font << /F1 5 0 R >> >> >>",
         "<< /Length 36 >>\nstream\nBT /F1 10 Tf 50 800 Td (only) Tj ET\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        "/Size 2000000");
    // The content stream is 35 characters plus its closing newline, which makes the declared
    // /Length of 36; a change to the drawn text has to change that number too.
    const auto claimed = read_pdf_bytes(claims);
    ASSERT_TRUE(claimed.ok()) << claimed.error_text();
    // The claimed pages that do not exist add no sections and do not turn the read into an error.
    ASSERT_EQ(claimed->size(), 1u);
    EXPECT_EQ((*claimed)[0].text, "only");
}

}  // namespace
}  // namespace quov
