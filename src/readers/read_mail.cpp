#include "readers/read_mail.h"

#include "base/unicode_text.h"
#include "readers/read_text.h"

#include <fmt/format.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <memory>

namespace quov {

namespace {

constexpr std::string_view kHeaderLine = "{}: {}";
constexpr std::string_view kNamedAddress = "{} <{}>";
constexpr std::string_view kListSeparator = ", ";
constexpr std::string_view kAttachmentsLabel = "\n\nAttachments: ";

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Text in 8 bits that names no character set, or one the converter does not know, is read as
// UTF-8 when it is that, else as windows-1252 (which holds Latin-1's letters), as mail programs
// do. The library tries the list itself, for headers and for the bodies given to it here.
GMimeParserOptions* parser_options() {
    static GMimeParserOptions* const options = [] {
        g_mime_init();
        GMimeParserOptions* made = g_mime_parser_options_new();
        static const char* fallback[] = {"utf-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(made, fallback);
        return made;
    }();
    return options;
}

// Mail saved by some programs starts with empty lines, or a line of blanks, before its first
// header; the library would take the headers for the body. They are passed over when a header
// line follows them.
std::string_view past_leading_blank_lines(std::string_view bytes) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t line_end = bytes.find('\n', start);
        if (line_end == std::string_view::npos) break;
        const std::string_view line = bytes.substr(start, line_end - start);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) break;
        start = line_end + 1;
    }
    if (start == 0) return bytes;
    const std::string_view rest = bytes.substr(start);
    const std::size_t name_end = rest.find_first_of(":\n");
    if (name_end == 0 || name_end == std::string_view::npos || rest[name_end] != ':') return bytes;
    const bool field_name = std::all_of(rest.begin(), rest.begin() + name_end,
                                        [](char c) { return c > ' ' && c < 127; });
    return field_name ? rest : bytes;
}

// GMime hands on whatever bytes a message holds (an undeclared 8-bit header, a file name in an
// unknown character set): every text taken from it is made UTF-8 here.
std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : utf8_replacing_subparts(text);
}

// A text part's content, transfer encoding undone and turned into UTF-8 from the part's
// character set where the converter knows it. Unlike g_mime_text_part_get_text the length is
// kept, so a NUL byte does not end the body. A part without a character set or with an unknown
// one is kept as it is when it is UTF-8, else read through the fallback list.
std::string text_part_content(GMimeTextPart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return {};
    GPtr<GMimeStream> memory(g_mime_stream_mem_new());
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    GMimeFilter* convert =
        charset != nullptr ? g_mime_filter_charset_new(charset, "utf-8") : nullptr;
    if (convert != nullptr) {
        GPtr<GMimeStream> filtered(g_mime_stream_filter_new(memory.get()));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert);
        g_object_unref(convert);
        g_mime_data_wrapper_write_to_stream(content, filtered.get());
        g_mime_stream_flush(filtered.get());
    } else {
        g_mime_data_wrapper_write_to_stream(content, memory.get());
    }
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    if (bytes == nullptr) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (convert != nullptr || is_well_formed_utf8(text)) return utf8_replacing_subparts(text);
    char* decoded = g_mime_utils_decode_8bit(parser_options(), text.data(), text.size());
    std::string out = utf8_replacing_subparts(decoded == nullptr ? "" : decoded);
    g_free(decoded);
    return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (const std::string& piece : pieces) {
        if (!out.empty()) out += separator;
        out += piece;
    }
    return out;
}

// Each mailbox of an address header, the members of a group in its place.
void address_names(InternetAddressList* list, std::vector<MailAddress>& out) {
    if (list == nullptr) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            address_names(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
            continue;
        }
        MailAddress entry{text_or_empty(internet_address_get_name(address)), {}};
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            entry.address =
                text_or_empty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        }
        out.push_back(std::move(entry));
    }
}

std::string header_addresses(InternetAddressList* list) {
    std::vector<MailAddress> addresses;
    address_names(list, addresses);
    return join_addresses(addresses);
}

std::string rfc3339(GDateTime* date) {
    if (date == nullptr) return {};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                   g_date_time_get_year(date), g_date_time_get_month(date),
                                   g_date_time_get_day_of_month(date), g_date_time_get_hour(date),
                                   g_date_time_get_minute(date), g_date_time_get_second(date));
    const GTimeSpan offset = g_date_time_get_utc_offset(date);
    if (offset == 0) return text + "Z";
    const long long minutes = (offset < 0 ? -offset : offset) / G_TIME_SPAN_MINUTE;
    return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// A rough text rendering of an HTML body: tags dropped, block ends as line ends, scripts and
// styles left out, the common references replaced.
std::string html_to_text(std::string_view html) {
    static constexpr std::string_view kBreakTags[] = {"br",  "p",   "/p",  "div", "/div", "li",
                                                      "tr",  "/tr", "h1",  "h2",  "h3",   "h4",
                                                      "/h1", "/h2", "/h3", "/h4"};
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&nbsp;", " "}, {"&amp;", "&"},   {"&lt;", "<"},
        {"&gt;", ">"},   {"&quot;", "\""}, {"&#39;", "'"}};
    std::string out;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '&') {
            bool replaced = false;
            for (const auto& [entity, character] : kEntities) {
                if (html.substr(pos, entity.size()) == entity) {
                    out += character;
                    pos += entity.size();
                    replaced = true;
                    break;
                }
            }
            if (!replaced) out += html[pos++];
            continue;
        }
        if (c != '<') {
            out += c;
            ++pos;
            continue;
        }
        const std::size_t close = html.find('>', pos);
        if (close == std::string_view::npos) break;
        std::string tag = to_lower_full(html.substr(pos + 1, close - pos - 1));
        const std::size_t name_end = tag.find_first_of(" \t\r\n/", tag.starts_with('/') ? 1 : 0);
        tag = tag.substr(0, name_end);
        pos = close + 1;
        if (tag == "script" || tag == "style") {
            const std::string end_tag = "</" + tag;
            std::size_t end = pos;
            while (end < html.size() && to_lower_full(html.substr(end, end_tag.size())) != end_tag)
                ++end;
            const std::size_t end_close = html.find('>', end);
            pos = end_close == std::string_view::npos ? html.size() : end_close + 1;
            continue;
        }
        for (std::string_view b : kBreakTags) {
            if (tag == b) {
                out += '\n';
                break;
            }
        }
    }
    return out;
}

struct MailParts {
    std::string plain;
    std::string html;
    bool have_plain = false;
    bool have_html = false;
    std::vector<std::string> attachments;
};

void visit_part(GMimeObject*, GMimeObject* part, gpointer data) {
    auto& parts = *static_cast<MailParts*>(data);
    if (GMIME_IS_MESSAGE_PART(part)) {
        const char* disposition = g_mime_object_get_disposition(part);
        if (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0) {
            const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
            if (name == nullptr) name = g_mime_object_get_content_type_parameter(part, "name");
            if (name != nullptr && *name != '\0') parts.attachments.push_back(text_or_empty(name));
        }
        return;
    }
    if (!GMIME_IS_PART(part)) return;
    GMimePart* leaf = GMIME_PART(part);
    if (g_mime_part_is_attachment(leaf)) {
        const char* name = g_mime_part_get_filename(leaf);
        if (name != nullptr && *name != '\0') parts.attachments.push_back(text_or_empty(name));
        return;
    }
    if (!GMIME_IS_TEXT_PART(part)) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const bool plain = g_mime_content_type_is_type(type, "text", "plain");
    const bool html = g_mime_content_type_is_type(type, "text", "html");
    if ((plain && parts.have_plain) || (html && parts.have_html) || (!plain && !html)) return;
    std::string text = text_part_content(GMIME_TEXT_PART(part));
    if (plain) {
        parts.plain = std::move(text);
        parts.have_plain = true;
    } else {
        parts.html = std::move(text);
        parts.have_html = true;
    }
}

// Line ends stripped of trailing blanks, runs of empty lines made one, both ends trimmed.
std::string clean_lines(std::string_view text) {
    std::string out;
    bool previous_empty = false;
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string_view trimmed = trim_white(line);
        line = trimmed.empty()
                   ? trimmed
                   : line.substr(0, static_cast<std::size_t>(trimmed.end() - line.begin()));
        if (line.empty() && previous_empty) continue;
        previous_empty = line.empty();
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return std::string(trim_white(out));
}

}  // namespace

std::string join_addresses(const std::vector<MailAddress>& addresses) {
    std::vector<std::string> texts;
    for (const MailAddress& a : addresses) {
        if (!a.name.empty() && !a.address.empty()) {
            texts.push_back(fmt::format(fmt::runtime(kNamedAddress), a.name, a.address));
        } else if (!a.name.empty() || !a.address.empty()) {
            texts.push_back(a.name.empty() ? a.address : a.name);
        }
    }
    return join(texts, kListSeparator);
}

Result<Section> read_email_bytes(std::string_view bytes) {
    GMimeParserOptions* options = parser_options();
    bytes = past_leading_blank_lines(bytes);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message) return fail(std::string(kReasonMailUnreadable));

    const std::string subject(trim_white(text_or_empty(g_mime_message_get_subject(message.get()))));
    MailParts parts;
    g_mime_message_foreach(message.get(), visit_part, &parts);
    const std::string body(trim_white(parts.have_plain ? parts.plain : html_to_text(parts.html)));

    const std::pair<std::string_view, std::string> headers[] = {
        {"From", header_addresses(g_mime_message_get_from(message.get()))},
        {"To", header_addresses(g_mime_message_get_to(message.get()))},
        {"Cc", header_addresses(g_mime_message_get_cc(message.get()))},
        {"Date", rfc3339(g_mime_message_get_date(message.get()))},
        {"Subject", subject},
    };
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        if (!value.empty()) lines.push_back(fmt::format(fmt::runtime(kHeaderLine), name, value));
    }
    std::string text = join(lines, "\n");
    if (!body.empty()) text += "\n\n" + body;
    if (!parts.attachments.empty())
        text += std::string(kAttachmentsLabel) + join(parts.attachments, kListSeparator);

    std::optional<std::string> name;
    if (!subject.empty()) name = cut_section_name(subject);
    return Section{Unit::Section, 1, std::move(name), clean_lines(text)};
}

Result<Section> read_email(const std::string& path) {
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes) return bytes.error();
    return read_email_bytes(*bytes);
}

}  // namespace quov
