// What the three Office writers share: escaping text for XML, the namespaces and relationship
// types of the packages, and the two package parts every package has (content types and
// relationships), written as text on one line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quov {

inline constexpr std::string_view kXmlDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kOfficeDocumentRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kStylesRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kWorksheetRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kSlideMasterRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
inline constexpr std::string_view kSlideLayoutRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
inline constexpr std::string_view kSlideRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr std::string_view kThemeRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";

inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view kXmlContentType = "application/xml";

// Text for XML element content and attribute values: "&", "<", ">" and the double quote become
// references; tab, line feed and carriage return stay; other control characters, U+FFFE and
// U+FFFF are left out (XML cannot carry them). Bytes that are not UTF-8 become U+FFFD.
std::string xml_escape(std::string_view text);

struct Relationship {
    std::string id;
    std::string_view type;
    std::string target;
};
std::string relationships_part(const std::vector<Relationship>& relationships);

// Defaults for "rels" and "xml", then one override per (part name, content type).
std::string content_types_part(
    const std::vector<std::pair<std::string, std::string_view>>& overrides);

}  // namespace quov
