// A small pull reader of XML events for the Office parts: start tags, end tags, self-closing
// elements (their own event, never also a start and an end), text and entity or character
// references. A CDATA section is one text event of what it holds, no reference in it replaced.
// Comments, processing instructions and declarations are skipped.
// No entity is ever expanded and nesting is capped, so a hostile part costs one pass over it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

enum class XmlEventKind { Start, End, Empty, Text, Reference };

struct XmlAttribute {
    std::string_view name;       // as written, prefix included
    std::string_view raw_value;  // between the quotes, references not yet replaced
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Text;
    std::string_view name;  // tags: the qualified name; references: between "&" and ";"
    std::string_view text;  // text events: the character data as written
    const std::vector<XmlAttribute>* attributes = nullptr;  // start and self-closing tags
};

inline constexpr std::size_t kXmlMaxDepth = 4096;

struct XmlReader {
    explicit XmlReader(std::string_view document) : doc(document) {}

    std::string_view doc;
    std::size_t pos = 0;
    std::size_t text_end = 0;  // inside a text run that is being handed out piece by piece
    bool in_text = false;
    bool seen_root = false;
    std::vector<std::string_view> open;
    std::vector<XmlAttribute> attributes;
    std::string error;  // set when the document is malformed; reading then stops
};

// The next event; false at the end of the document or when it is malformed (`error` says why).
bool xml_next(XmlReader& reader, XmlEvent& event);

// The part of a name after its last ":".
std::string_view local_name(std::string_view name);
// The first attribute with this local name, references replaced.
std::optional<std::string> xml_attr(const XmlEvent& event, std::string_view local);
// The first attribute whose local name is "id" and that has a prefix ("r:id").
std::optional<std::string> prefixed_id_attr(const XmlEvent& event);
// Adds the character of one reference ("amp", "#65", "#x41"); unknown names add nothing.
void push_xml_char(std::string& out, std::string_view reference);

}  // namespace quov
