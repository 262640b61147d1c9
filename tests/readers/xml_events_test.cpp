// The XML event reader: which events a part gives, what is skipped, and where reading stops.
#include "readers/xml_events.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

// Events as one line: S(name) E(name) X(name) for start, end and self-closing, T(text), R(ref);
// "!" and the error when the part is malformed.
std::string trace(std::string_view xml) {
    // The reader keeps the position and the error between calls, while the one event is filled
    // anew by each call.
    XmlReader reader(xml);
    XmlEvent event;
    std::string out;
    while (xml_next(reader, event)) {
        switch (event.kind) {
            case XmlEventKind::Start:
                out += "S(" + std::string(event.name) + ")";
                break;
            case XmlEventKind::End:
                out += "E(" + std::string(event.name) + ")";
                break;
            case XmlEventKind::Empty:
                out += "X(" + std::string(event.name) + ")";
                break;
            case XmlEventKind::Text:
                out += "T(" + std::string(event.text) + ")";
                break;
            case XmlEventKind::Reference:
                out += "R(" + std::string(event.name) + ")";
                break;
        }
    }
    if (!reader.error.empty()) out += "!" + reader.error;
    return out;
}

TEST(XmlEvents, EventsOfAPart) {
    // Text is split at each reference, so "t&amp;u" arrives as three events that a caller must
    // join. Blank space outside the document element gives no event, and neither does an empty
    // character data section. A self-closing tag is one event, but an empty start and end pair is
    // two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<?xml version=\"1.0\"?>\n<a:b x='1'><c/><c></c>t&amp;u&#x41;</a:b>\n",
         "S(a:b)X(c)S(c)E(c)T(t)R(amp)T(u)R(#x41)E(a:b)"},
        {"<r><!-- <x/> --><?pi <x/>?>after</r>", "S(r)T(after)E(r)"},
        // Character data is text as written: no tag and no reference inside it.
        {"<r>a<![CDATA[<b/> &amp; ]]]]><![CDATA[>]]><![CDATA[]]>z</r>",
         "S(r)T(a)T(<b/> &amp; ]])T(>)T(z)E(r)"},
        {"<r><![CDATA[open", "S(r)!unclosed character data section at line 1"},
        // Declared entities are never expanded: only the reference itself is reported.
        {"<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>", "S(r)R(b)E(r)"},
        {"<r>a > b</r>", "S(r)T(a > b)E(r)"},
        {"<r><a></b></r>", "S(r)S(a)!mismatched end tag at line 1"},
        {"<r>\n<a>", "S(r)T(\n)S(a)!unclosed element at line 2"},
        {"<r a=1/>", "!attribute value without quotes at line 1"},
        {"<r a=\"<\"/>", "!'<' in an attribute value at line 1"},
        {"<r>&amp</r>", "S(r)!bad reference at line 1"},
        {"", "!no element found at line 1"},
        {"<r/><s/>", "X(r)!content after the document element at line 1"},
    };
    for (const auto& [xml, expected] : cases) EXPECT_EQ(trace(xml), expected) << xml;
}

// Opens one element more than the cap and closes none. The first kXmlMaxDepth starts are still
// delivered, and the next one ends the reading with the depth error instead of the unclosed
// element error.
TEST(XmlEvents, NestingIsCapped) {
    std::string deep;
    for (std::size_t i = 0; i <= kXmlMaxDepth; ++i) deep += "<d>";
    XmlReader reader(deep);
    XmlEvent event;
    std::size_t starts = 0;
    while (xml_next(reader, event)) ++starts;
    EXPECT_EQ(starts, kXmlMaxDepth);
    EXPECT_EQ(reader.error, "elements nest too deeply at line 1");
}

TEST(XmlEvents, AttributesAndReferences) {
    // Asking for "id" finds r:id by its local name, though a plain id is there too. Values come
    // back with their references resolved, and an unknown one such as &bogus; is dropped without
    // spoiling the rest.
    XmlReader reader(R"(<s r:id="rId&amp;7" id="plain" w:val='&lt;x&#233;&bogus;'/>)");
    XmlEvent event;
    ASSERT_TRUE(xml_next(reader, event));
    EXPECT_EQ(xml_attr(event, "id"), "rId&7");
    EXPECT_EQ(prefixed_id_attr(event), "rId&7");
    EXPECT_EQ(xml_attr(event, "val"), "<x\u00e9");
    // A missing attribute is told apart from an empty one.
    EXPECT_EQ(xml_attr(event, "missing"), std::nullopt);

    // References that name no valid character append nothing: a surrogate, a number past 10FFFF,
    // missing or bad digits, and names other than the five that XML predefines.
    const std::vector<std::pair<std::string, std::string>> refs = {
        {"lt", "<"},
        {"gt", ">"},
        {"amp", "&"},
        {"quot", "\""},
        {"apos", "'"},
        {"#65", "A"},
        {"#x4e34", "\u4e34"},
        {"#x1F600", "\U0001F600"},
        {"#xD800", ""},
        {"#x110000", ""},
        {"#", ""},
        {"#12a", ""},
        {"nbsp", ""},
    };
    for (const auto& [ref, expected] : refs) {
        std::string out;
        push_xml_char(out, ref);
        EXPECT_EQ(out, expected) << ref;
    }
}

}  // namespace
}  // namespace quov
