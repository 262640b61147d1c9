// The service's records (companies, drugs, deals, trials, patents) as the program names them: by
// the site path the website shows them under, such as "/companies/Acme". A record link is read
// from that path, turned into the service path it is fetched from, and opened as the record
// screen, entity.html?link=<path>.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kNotARecord = "not a record";
inline constexpr std::string_view kNotAListOfThisRecord = "not a list of this record";
inline constexpr std::string_view kRecordScreen = "entity.html";

struct RecordLink {
    std::string kind;                   // companies, assets, deals, clinical, ip
    std::vector<std::string> segments;  // the record's names, decoded, as many as the kind takes

    bool operator==(const RecordLink&) const = default;
};

// None when the text is not a record link: a query and a fragment are no part of it, each name is
// percent-decoded up to three times (the website encodes blanks and slashes twice), and a name
// that is blank, "." or "..", longer than 500 characters or holds a control character is refused.
std::optional<RecordLink> parse_record_link(std::string_view text);

// "/api/<kind>/<names>", each name percent-encoded and a slash inside one encoded twice.
std::string record_api_path(const RecordLink& link);

// The lists a record of this kind has ("assets", "deals", "trials" of a company ...).
std::span<const std::string_view> record_lists(std::string_view kind);

// The page sent for a list: 0 asks for the first, and no more than 1000 are asked for.
std::uint32_t record_list_page(std::uint32_t page);

// Opens the record screen for a record link (hiding the menu-bar panel first) and answers true;
// answers false and does nothing for any other path.
bool open_entity_page(std::string_view path);

}  // namespace quov
