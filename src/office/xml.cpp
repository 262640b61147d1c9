/*
 * Builds the XML text shared by the package writers: escaping goes code point by code point, and
 * the two list parts are put together by wrapping one formatted element per entry in a fixed root.
 */
#include "office/xml.h"

#include "base/unicode_text.h"

#include <fmt/format.h>

namespace quov {

std::string xml_escape(std::string_view text) {
    std::string out;
    // Leaves an eighth extra for references, which are longer than the characters they replace;
    // more than that simply grows the string.
    out.reserve(text.size() + text.size() / 8);
    // The loop has no step of its own: decoding moves pos past the bytes it read.
    for (std::size_t pos = 0; pos < text.size();) {
        // A byte that starts no well-formed sequence reads as U+FFFD, which is what XML gets.
        const char32_t c = next_code_point_or_replacement(text, pos);
        switch (c) {
            case U'&':
                out += "&amp;";
                break;
            case U'<':
                out += "&lt;";
                break;
            case U'>':
                out += "&gt;";
                break;
            case U'"':
                out += "&quot;";
                break;
            case U'\t':
            case U'\n':
            case U'\r':
                out += static_cast<char>(c);
                break;
            case 0xFFFE:
            case 0xFFFF:
                break;
            default:
                if (c >= 0x20) append_code_point(out, c);
                break;
        }
    }
    return out;
}

// Ids, types and targets are inserted unescaped, so callers must pass text that is already fit for
// an attribute value.
std::string relationships_part(const std::vector<Relationship>& relationships) {
    std::string out = fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">",
        kXmlDeclaration);
    for (const Relationship& r : relationships)
        out +=
            fmt::format(R"(<Relationship Id="{}" Type="{}" Target="{}"/>)", r.id, r.type, r.target);
    out += "</Relationships>";
    return out;
}

// An override wins over the default for its extension: without one, "/xl/styles.xml" would count
// as plain "application/xml". Part names need the leading slash and are inserted unescaped.
std::string content_types_part(
    const std::vector<std::pair<std::string, std::string_view>>& overrides) {
    std::string out = fmt::format(
        R"({}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="{}"/><Default Extension="xml" ContentType="{}"/>)",
        kXmlDeclaration, kRelationshipsContentType, kXmlContentType);
    for (const auto& [part, type] : overrides)
        out += fmt::format(R"(<Override PartName="{}" ContentType="{}"/>)", part, type);
    out += "</Types>";
    return out;
}

}  // namespace quov
