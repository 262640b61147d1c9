/*
 * Text is turned into well-formed XML content, and two package parts, the relationships and the
 * content types, are assembled as strings. Escaping walks the text one checked UTF-8 sequence at a
 * time, replacing broken bytes and dropping characters XML cannot hold. The part builders do not
 * escape what they are given, so their values must already be fit for a double-quoted attribute.
 */
#include "folders/office/xml.h"

#include <fmt/format.h>

namespace quov {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `pos`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
    // The lead byte's high bits give the length: 0xC3 announces two bytes, while a continuation
    // byte such as 0x82 cannot lead and gives 0.
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || pos + length > text.size()) return 0;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // Indexed by length, this rejects overlong forms: 0xC0 0xAF decodes to 0x2F, which is below
    // 0x80 and belongs in one byte. Surrogates and values past the Unicode range are refused too.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = sequence_length(text, pos);
        // Only one byte is passed over, so that a valid character right after a broken sequence
        // survives: 0xE2 0x82 followed by A gives two replacement characters and then A.
        if (length == 0) {
            out += kReplacementUtf8;
            ++pos;
            continue;
        }
        std::string_view character = text.substr(pos, length);
        pos += length;
        // U+FFFE and U+FFFF are valid UTF-8 but not allowed in XML 1.0, so they are left out.
        if (character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") continue;
        char ch = character[0];
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
            case '\n':
            case '\r':
                out += ch;
                break;
            default:
                // XML 1.0 forbids the other control characters even as character references, so
                // escaping could not keep them.
                if (length == 1 && static_cast<unsigned char>(ch) < 0x20) break;
                out += character;
                break;
        }
    }
    return out;
}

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

// The defaults cover parts by their extension, rels or xml; an override names the type of one
// part, and takes precedence over the default for it.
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
