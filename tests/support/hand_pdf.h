// PDFs written by hand, without any library, for the reader's tests and benchmarks: the object
// list with its cross-reference table, and pages of Helvetica text lines.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quov::testing {

// Objects are numbered from 1 in the order given; object 1 is the catalog.
inline std::string hand_pdf(const std::vector<std::string>& objects,
                            std::string_view trailer_extra = "") {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R {} >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, trailer_extra, xref);
    return pdf;
}

// One page per entry, each line a PDF string body (parentheses and backslashes escaped).
inline std::string text_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto& lines : pages) {
        std::string content = "BT /F1 10 Tf 12 TL 50 800 Td\n";
        for (const std::string& line : lines) content += "(" + line + ") '\n";
        content += "ET";
        const std::size_t page_object = objects.size() + 1;
        objects.push_back(
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                        "<< /F1 3 0 R >> >> /Contents {} 0 R >>",
                        page_object + 1));
        objects.push_back(
            fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
        kids += fmt::format("{} 0 R ", page_object);
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
    return hand_pdf(objects);
}

}  // namespace quov::testing
