/*
 * Turns what a reader collected into a bounded Outcome and carries that Outcome between processes
 * as JSON. Sections pass through finish_sections, which cleans and cuts them; outcome_json then
 * writes the result, and decode_outcome rebuilds it from the text at the other end. The two JSON
 * functions must agree on keys and words, so a change to one needs the same change in the other.
 * Writing tolerates bad bytes, while decoding rejects the whole answer at the first field that
 * does not fit. The functions share no mutable state.
 */
#include "readers/outcome.h"

#include "base/json_text.h"
#include "base/strict_json.h"
#include "base/unicode_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quov {

std::string_view file_kind_word(FileKind kind) {
    switch (kind) {
        case FileKind::Pdf:
            return "pdf";
        case FileKind::Word:
            return "word";
        case FileKind::PowerPoint:
            return "powerpoint";
        case FileKind::Excel:
            return "excel";
        case FileKind::Text:
            return "text";
        case FileKind::Email:
            return "email";
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new kind is left out.
    return "";
}

std::string_view write_unit(Unit unit) {
    switch (unit) {
        case Unit::Page:
            return "page";
        case Unit::Slide:
            return "slide";
        case Unit::Sheet:
            return "sheet";
        case Unit::Section:
            return "section";
    }
    return "";
}

// Compares against write_unit's own words, so each spelling is kept in one place. A new Unit must
// also join this list, or its word would be written but refused on reading. The match is exact:
// "Page" gives nullopt.
std::optional<Unit> read_unit(std::string_view word) {
    for (Unit unit : {Unit::Page, Unit::Slide, Unit::Sheet, Unit::Section}) {
        if (write_unit(unit) == word) return unit;
    }
    return std::nullopt;
}

// Only the last path component counts, so the dot in "a.d/readme" is no extension. "x/Report.PDF"
// gives "pdf" and so Pdf; "notes.txt.gz" gives "gz" and so nothing.
std::optional<FileKind> file_kind(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A dot in first place marks a hidden file: ".txt" has no extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || !is_well_formed_utf8(extension)) return std::nullopt;
    std::string lower(extension);
    // Only ASCII letters are folded, so the result does not depend on the locale.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::pair<std::string_view, FileKind> kExtensions[] = {
        {"pdf", FileKind::Pdf},         {"docx", FileKind::Word},       {"docm", FileKind::Word},
        {"pptx", FileKind::PowerPoint}, {"pptm", FileKind::PowerPoint}, {"xlsx", FileKind::Excel},
        {"xlsm", FileKind::Excel},      {"txt", FileKind::Text},        {"md", FileKind::Text},
        {"markdown", FileKind::Text},   {"csv", FileKind::Text},        {"tsv", FileKind::Text},
        {"eml", FileKind::Email},
    };
    for (const auto& [word, kind] : kExtensions) {
        if (lower == word) return kind;
    }
    return std::nullopt;
}

namespace {

void drop_stray_controls(std::string& text) {
    if (std::none_of(text.begin(), text.end(), is_stray_control)) return;
    text.erase(std::remove_if(text.begin(), text.end(), is_stray_control), text.end());
}

}  // namespace

// Sections are handled in order, each using up budget for its name first and its text second. With
// 10 characters left, a name of 4 leaves 6, a text of 9 is cut to 6, and the sections after it are
// dropped.
Outcome finish_sections(std::vector<Section> sections) {
    std::size_t budget = kTextBudget;
    std::vector<Section> kept;
    for (Section& section : sections) {
        if (budget == 0) break;
        drop_stray_controls(section.text);
        if (section.name) {
            drop_stray_controls(*section.name);
            section.name = cut_section_name(*section.name);
            // The budget is unsigned, so the subtraction is capped to stop it wrapping round to a
            // huge value. The name itself stays whole even when it uses up the rest.
            budget -= std::min(budget, count_chars(*section.name));
        }
        // Checked after the controls are gone, since removing one can bring separated bytes
        // together, and before counting, so that the budget is measured on the final text.
        if (!is_well_formed_utf8(section.text))
            section.text = utf8_replacing_subparts(section.text);
        const std::size_t n = count_chars(section.text);
        if (n > budget) section.text = std::string(first_chars(section.text, budget));
        budget = n > budget ? 0 : budget - n;
        // Tested after the cut, because a cut can leave only white space. A section dropped here
        // has still used its share of the budget.
        if (trim_white(section.text).empty()) continue;
        kept.push_back(std::move(section));
    }
    if (kept.empty()) return OutcomeNoText{};
    return OutcomeRead{std::move(kept)};
}

std::string outcome_json(const Outcome& outcome) {
    try {
        nlohmann::ordered_json j;
        if (const auto* read = std::get_if<OutcomeRead>(&outcome)) {
            j["result"] = "read";
            // The reference points into j, and an ordered_json object keeps its members in a
            // vector: adding another key to j while it is in use could leave it dangling.
            auto& sections = j["sections"] = nlohmann::ordered_json::array();
            for (const Section& s : read->sections) {
                nlohmann::ordered_json o;
                o["unit"] = write_unit(s.unit);
                o["number"] = s.number;
                o["name"] =
                    s.name ? nlohmann::ordered_json(*s.name) : nlohmann::ordered_json(nullptr);
                o["text"] = s.text;
                sections.push_back(std::move(o));
            }
        } else if (std::holds_alternative<OutcomeNoText>(outcome)) {
            j["result"] = "no_text";
        } else {
            j["result"] = "failed";
            j["reason"] = std::get<OutcomeFailed>(outcome).reason;
        }
        // The inner handler takes only type_error, which the library throws for ill-formed UTF-8,
        // and falls through to the replacing dump; other exceptions reach the outer handler.
        try {
            return json_text(j);
        } catch (const nlohmann::ordered_json::type_error&) {
        }
        // A reader that let an ill-formed byte through must not turn its Outcome into no answer.
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // decode_outcome finds no "result" in this and answers nullopt.
        return "{}";
    }
}

namespace {

using Json = nlohmann::json;

// Unit, number and text are required; name may be absent or null, but any other non-string name
// refuses the section. Unknown keys are ignored.
std::optional<Section> decode_section(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto unit = j.find("unit");
    const auto number = j.find("number");
    const auto text = j.find("text");
    const auto name = j.find("name");
    if (unit == j.end() || number == j.end() || text == j.end()) return std::nullopt;
    if (!unit->is_string() || !text->is_string()) return std::nullopt;
    const std::optional<Unit> u = read_unit(unit->get_ref<const std::string&>());
    if (!u) return std::nullopt;
    std::uint64_t n = 0;
    // The parser stores non-negative integers as unsigned; the signed branch covers values held
    // the other way. Negative numbers and fractions such as 1.0 are refused.
    if (number->is_number_unsigned()) {
        n = number->get<std::uint64_t>();
    } else if (number->is_number_integer() && number->get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(number->get<std::int64_t>());
    } else {
        return std::nullopt;
    }
    // Without this check the cast below would turn 4294967296 into 0.
    if (n > UINT32_MAX) return std::nullopt;
    Section section{*u, static_cast<std::uint32_t>(n), std::nullopt, text->get<std::string>()};
    if (name != j.end() && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        section.name = name->get<std::string>();
    }
    return section;
}

}  // namespace

std::optional<Outcome> decode_outcome(std::string_view answer) {
    try {
        auto parsed = parse_json_strictly(answer);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        const Json& j = *parsed;
        const auto result = j.find("result");
        if (result == j.end() || !result->is_string()) return std::nullopt;
        const std::string& word = result->get_ref<const std::string&>();
        if (word == "no_text") return OutcomeNoText{};
        if (word == "failed") {
            const auto reason = j.find("reason");
            if (reason == j.end() || !reason->is_string()) return std::nullopt;
            return OutcomeFailed{reason->get<std::string>()};
        }
        if (word != "read") return std::nullopt;
        const auto sections = j.find("sections");
        if (sections == j.end() || !sections->is_array()) return std::nullopt;
        OutcomeRead read;
        for (const Json& s : *sections) {
            std::optional<Section> section = decode_section(s);
            // One bad section voids the whole answer, so a partly decoded file is never taken for
            // a complete one.
            if (!section) return std::nullopt;
            read.sections.push_back(std::move(*section));
        }
        return read;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Where decode_section refuses an unknown word, this falls back: "chapter" becomes Section.
Unit unit_from_text(std::string_view word) {
    return read_unit(word).value_or(Unit::Section);
}

}  // namespace quov
