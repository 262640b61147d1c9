/*
 * Walks the HTML once from front to back without building a tree. The reader switches between text
 * runs and tags at each "<", keeps a stack of the elements still open, and stops at the first
 * problem, which it returns with the byte position reached. Attribute values are decoded before
 * they are judged, so the link rule sees the address a browser would see. Input passes when it is
 * used up and the stack is empty, so empty input passes too.
 */
#include "support/html_checker.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quov::testing {
namespace {

// Maps each tag to the attributes it may carry. A tag missing from the map is refused, and an
// empty set refuses every attribute.
const std::map<std::string, std::set<std::string>, std::less<>>& allowed_tags() {
    static const std::map<std::string, std::set<std::string>, std::less<>> tags{
        {"p", {}},
        {"h1", {}},
        {"h2", {}},
        {"h3", {}},
        {"h4", {}},
        {"h5", {}},
        {"h6", {}},
        {"blockquote", {}},
        {"ul", {}},
        {"ol", {"start"}},
        {"li", {}},
        {"hr", {}},
        {"br", {}},
        {"pre", {}},
        {"code", {"class"}},
        {"em", {}},
        {"strong", {}},
        {"del", {}},
        {"a", {"href", "title"}},
        {"table", {}},
        {"thead", {}},
        {"tbody", {}},
        {"tr", {}},
        {"th", {"align"}},
        {"td", {"align"}},
        {"button", {"type", "class", "data-ref"}},
    };
    return tags;
}

// These have no closing tag, so tag() must not push them: an open "br" would make the next closing
// tag look misnested.
bool is_void(std::string_view tag) {
    return tag == "br" || tag == "hr";
}

// Empty text is refused, so start="" fails.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// Decodes the references the writer uses; anything else after "&" is a fault.
bool decode_references(std::string_view text, std::string& out) {
    static const std::pair<std::string_view, char> kKnown[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}};
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '&') {
            out += text[at++];
            continue;
        }
        bool found = false;
        for (auto [reference, ch] : kKnown) {
            // The semicolon is part of each reference, so a bare "&amp" is a fault. Decoding
            // happens once: "&amp;lt;" becomes "&lt;" and is not read again.
            if (text.substr(at).starts_with(reference)) {
                out += ch;
                at += reference.size();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool is_allowed_href(std::string_view href) {
    // Browsers drop tabs and line breaks inside an address and read a backslash as a slash, so
    // "/\host" would otherwise pass as our own path. The cast keeps UTF-8 bytes from comparing as
    // negative numbers and being refused.
    for (char ch : href)
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F || ch == '\\') return false;
    std::string lower(href);
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower == "#") return true;
    if (lower.starts_with("http://") || lower.starts_with("https://")) return true;
    // "/a" is a path on our side, while "//host" takes the page's scheme and leads to another
    // host. An empty href and other schemes such as "mailto:" end here as false.
    return lower.starts_with("/") && !lower.starts_with("//");
}

// Expects a decoded value and a name already found in the tag's set. A name without a rule here,
// such as "title", passes with any value.
std::string attribute_problem(std::string_view tag, std::string_view name, std::string_view value) {
    if (name == "href" && !is_allowed_href(value)) return "href not allowed: " + std::string(value);
    if (name == "start" && !all_digits(value)) return "ol start not a number";
    if (name == "class" && tag == "code" && !value.starts_with("language-")) return "code class";
    if (name == "align" && value != "left" && value != "center" && value != "right") return "align";
    if (tag == "button") {
        if (name == "type" && value != "button") return "button type";
        if (name == "class" && value != "cite") return "button class";
        if (name == "data-ref" && !all_digits(value)) return "button data-ref";
    }
    return {};
}

class Reader {
public:
    explicit Reader(std::string_view html) : html_(html) {}

    // Each turn moves at_ by at least one byte, since tag() steps over the "<" and a text run is
    // never empty, so the loop ends.
    std::string run() {
        while (at_ < html_.size()) {
            std::string problem;
            if (html_[at_] == '<') {
                problem = tag();
            } else {
                std::size_t end = html_.find('<', at_);
                if (end == std::string_view::npos) end = html_.size();
                std::string_view text = html_.substr(at_, end - at_);
                std::string decoded;
                if (!decode_references(text, decoded)) problem = "stray &";
                if (text.find('>') != std::string_view::npos) problem = "raw > in text";
                // Moved on before the problem is reported, so for text the position given is the
                // end of the run, not the faulty character.
                at_ = end;
            }
            if (!problem.empty()) return problem + " near byte " + std::to_string(at_);
        }
        if (!open_.empty()) return "unclosed <" + open_.back() + ">";
        return {};
    }

private:
    // Stops at the first other character, capitals included, and may return an empty name. Callers
    // then refuse it, because no set or map holds an empty name.
    std::string name() {
        std::size_t start = at_;
        while (at_ < html_.size() &&
               ((html_[at_] >= 'a' && html_[at_] <= 'z') ||
                (html_[at_] >= '0' && html_[at_] <= '9') || html_[at_] == '-'))
            ++at_;
        return std::string(html_.substr(start, at_ - start));
    }

    // Moves at_ only on a match, so callers can try one form after another.
    bool take(std::string_view text) {
        if (!html_.substr(at_).starts_with(text)) return false;
        at_ += text.size();
        return true;
    }

    std::string tag() {
        ++at_;
        bool closing = take("/");
        std::string tag_name = name();
        auto allowed = allowed_tags().find(tag_name);
        if (allowed == allowed_tags().end()) return "tag not allowed: <" + tag_name + ">";
        if (closing) {
            if (!take(">")) return "malformed closing tag";
            if (open_.empty() || open_.back() != tag_name) return "misnested </" + tag_name + ">";
            open_.pop_back();
            return {};
        }
        std::set<std::string> seen;
        // Exactly one space goes before each attribute; a second one reads as an empty name and is
        // refused.
        while (take(" ")) {
            // "<br />" passes but "<br/>" does not. The slash closes nothing: "<p />" is still
            // pushed and needs its "</p>".
            if (take("/")) break;
            std::string attribute = name();
            if (!allowed->second.contains(attribute)) return "attribute not allowed: " + attribute;
            if (!seen.insert(attribute).second) return "attribute twice: " + attribute;
            if (!take("=\"")) return "unquoted attribute";
            std::size_t end = html_.find('"', at_);
            if (end == std::string_view::npos) return "unterminated attribute";
            std::string raw(html_.substr(at_, end - at_));
            at_ = end + 1;
            // Checked on the raw value, so "&lt;" in a title stays allowed while a bare "<" is
            // not.
            if (raw.find('<') != std::string::npos || raw.find('>') != std::string::npos)
                return "< or > in attribute";
            std::string value;
            if (!decode_references(raw, value)) return "stray & in attribute";
            if (auto problem = attribute_problem(tag_name, attribute, value); !problem.empty())
                return problem;
        }
        if (!take(">")) return "malformed tag <" + tag_name + ">";
        // The names in seen are distinct and allowed, and a button allows three, so a size of
        // three means none is missing.
        if (tag_name == "button" && seen.size() != 3) return "button without its attributes";
        if (!is_void(tag_name)) open_.push_back(tag_name);
        return {};
    }

    // A view only: the text must outlive the Reader.
    std::string_view html_;
    std::size_t at_ = 0;
    // Innermost element last; a closing tag must match it.
    std::vector<std::string> open_;
};

}  // namespace

std::string html_problem(std::string_view html) {
    return Reader(html).run();
}

}  // namespace quov::testing
