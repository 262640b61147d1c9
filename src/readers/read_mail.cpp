#include "readers/read_mail.h"

#include "base/html_entities.h"
#include "base/unicode_text.h"
#include "readers/read_text.h"

#include <fmt/format.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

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

// A header in 8 bits, which names no character set, is read as UTF-8 when it is that, else as
// windows-1252 (which holds Latin-1's letters), as mail programs do: the library tries the list.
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

// Mail saved by some programs starts with a byte-order mark, or empty lines, or a line of
// blanks, before its first header; the library would take the headers for the body, or lose the
// first one. They are passed over when a header line follows them.
std::string_view past_leading_blank_lines(std::string_view bytes) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::size_t start = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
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

constexpr std::string_view kWordOpener = "=?";
// An opener that no close follows, as with_unclosed_openers_hidden hides it: a character that is
// no control, which would make the library refuse an address holding it, and that text hardly
// ever has between "=" and "?".
constexpr std::string_view kHiddenOpener = "=`?";

// The text with each opener that with_unclosed_openers_hidden hid as it was written.
std::string restore_openers(std::string text) {
    std::size_t at = text.find(kHiddenOpener);
    if (at == std::string::npos) return text;
    std::string out;
    std::size_t copied = 0;
    for (; at != std::string::npos; at = text.find(kHiddenOpener, at + kHiddenOpener.size())) {
        out.append(text, copied, at - copied);
        out += kWordOpener;
        copied = at + kHiddenOpener.size();
    }
    out.append(text, copied);
    return out;
}

// GMime hands on whatever bytes a message holds (an undeclared 8-bit header, a file name in an
// unknown character set): every text taken from it is made UTF-8 here, its hidden openers shown.
std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : restore_openers(utf8_replacing_subparts(text));
}

std::string stream_bytes(GMimeStream* stream) {
    GPtr<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_stream_write_to_stream(stream, memory.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Whether a part's text is what a base64 encoder writes: lines of the base64 letters alone (line
// ends and trailing blanks aside), their count one that decodes whole, padding only at the end.
// Plain text labelled base64 has blanks or punctuation between its words, or letters that fit no
// whole number of bytes.
bool is_clean_base64(std::string_view text) {
    std::size_t letters = 0;
    std::size_t padding = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        for (const char c : line) {
            if (c == '=') {
                ++padding;
            } else if (padding > 0 || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
                return false;
            }
        }
        letters += line.size();
    }
    if (letters == 0 || padding > 2) return false;
    return letters % 4 == 0 || (padding == 0 && letters % 4 != 1);
}

// A text part's content, transfer encoding undone, turned into UTF-8 (text_in_charset). The
// length is kept, so a NUL byte does not end the body. Some programs label plain text base64:
// when the part's text is no base64, it is read as it stands.
std::string text_part_content(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return {};
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    GPtr<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, memory.get());
    g_mime_stream_reset(memory.get());
    std::string bytes = stream_bytes(memory.get());
    if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
        GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
        g_mime_stream_reset(encoded);
        std::string written = stream_bytes(encoded);
        g_mime_stream_reset(encoded);
        if (!is_clean_base64(written)) bytes = std::move(written);
    }
    return text_in_charset(restore_openers(bytes), charset != nullptr ? charset : "");
}

struct EncodedWord {
    std::string charset;
    std::string bytes;    // the word's text decoded, still in its character set
    std::size_t end = 0;  // just past the word
};

std::string quoted_printable_bytes(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '_') {
            out += ' ';
        } else if (encoded[i] == '=' && i + 2 < encoded.size() &&
                   g_ascii_isxdigit(encoded[i + 1]) && g_ascii_isxdigit(encoded[i + 2])) {
            out += static_cast<char>(g_ascii_xdigit_value(encoded[i + 1]) * 16 +
                                     g_ascii_xdigit_value(encoded[i + 2]));
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

// Where the encoded word whose text starts at `start` closes ("?="); none when the next "=?"
// comes first. A word's text holds no "=?" ("=?=" ends a padded word), so no search passes the
// start of the next word, and a header of many openers without a close is read in one pass.
std::optional<std::size_t> encoded_word_close(std::string_view text, std::size_t start) {
    for (std::size_t i = start; i + 1 < text.size(); ++i) {
        if (text[i] == '?' && text[i + 1] == '=') return i;
        if (text[i] == '=' && text[i + 1] == '?' && (i + 2 >= text.size() || text[i + 2] != '='))
            return std::nullopt;
    }
    return std::nullopt;
}

// Where the text of the encoded word that starts at `pos` begins, just past "=?charset?B?" (or
// Q), when it starts like one; none when it does not.
std::optional<std::size_t> encoded_text_start(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 2) != kWordOpener) return std::nullopt;
    const std::size_t charset_end = text.find('?', pos + 2);
    if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() ||
        text[charset_end + 2] != '?')
        return std::nullopt;
    const char encoding = g_ascii_toupper(text[charset_end + 1]);
    if (encoding != 'B' && encoding != 'Q') return std::nullopt;
    return charset_end + 3;
}

// The encoded word ("=?charset?B?...?=" or with Q) that starts at `pos`; none when none does.
std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t pos) {
    const std::optional<std::size_t> start = encoded_text_start(text, pos);
    if (!start) return std::nullopt;
    const std::optional<std::size_t> close = encoded_word_close(text, *start);
    if (!close) return std::nullopt;
    const std::size_t charset_end = *start - 3;
    const char encoding = g_ascii_toupper(text[charset_end + 1]);
    std::string_view charset = text.substr(pos + 2, charset_end - pos - 2);
    const std::string encoded(text.substr(*start, *close - *start));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (charset.empty() || std::any_of(charset.begin(), charset.end(), blank) ||
        std::any_of(encoded.begin(), encoded.end(), blank))
        return std::nullopt;
    charset = charset.substr(0, charset.find('*'));  // a language may follow the set
    EncodedWord word{std::string(charset), {}, *close + 2};
    if (encoding == 'Q') {
        word.bytes = quoted_printable_bytes(encoded);
    } else {
        gsize length = 0;
        guchar* decoded = g_base64_decode(encoded.c_str(), &length);
        word.bytes.assign(reinterpret_cast<const char*>(decoded), length);
        g_free(decoded);
    }
    return word;
}

// The message with every "=?charset?B?" (or Q) that no "?=" closes before the next "=?" made
// kHiddenOpener. The library looks for the close of each such opener to the end of the header,
// again at every opener: a long header of them took seconds. Nothing is an encoded word that way,
// so the library reads each as the text it is, and restore_openers makes it that text again.
std::string with_unclosed_openers_hidden(std::string_view bytes) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = bytes.find(kWordOpener); pos != std::string_view::npos;
         pos = bytes.find(kWordOpener, pos + 2)) {
        const std::optional<std::size_t> start = encoded_text_start(bytes, pos);
        if (!start || encoded_word_close(bytes, *start)) continue;
        out.append(bytes.substr(copied, pos - copied));
        out += kHiddenOpener;
        copied = pos + kWordOpener.size();
    }
    if (copied == 0) return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

// A run of adjacent encoded words as UTF-8: the bytes of neighbours in one character set joined
// first, since a character may be split between them.
std::string text_of_words(const std::vector<EncodedWord>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size();) {
        std::string bytes;
        std::size_t j = i;
        for (; j < words.size() &&
               g_ascii_strcasecmp(words[j].charset.c_str(), words[i].charset.c_str()) == 0;
             ++j)
            bytes += words[j].bytes;
        out += text_in_charset(bytes, words[i].charset);
        i = j;
    }
    return out;
}

// GMime joins adjacent encoded words of one character set before decoding them, and so loses
// every word after one that ends in base64 padding. The text with each run of two or more
// adjacent encoded words (only blanks between them) made one UTF-8 word, which it decodes right;
// none when the text holds no such run.
std::optional<std::string> joined_encoded_words(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    bool joined = false;
    for (std::size_t pos = text.find("=?"); pos != std::string_view::npos;
         pos = text.find("=?", pos)) {
        std::optional<EncodedWord> word = encoded_word_at(text, pos);
        if (!word) {
            pos += 2;
            continue;
        }
        std::vector<EncodedWord> run;
        std::size_t end = word->end;
        while (word) {
            end = word->end;
            run.push_back(std::move(*word));
            const std::size_t next = text.find_first_not_of(" \t\r\n", end);
            word = next == std::string_view::npos ? std::nullopt : encoded_word_at(text, next);
        }
        if (run.size() > 1) {
            const std::string utf8 = text_of_words(run);
            gchar* encoded =
                g_base64_encode(reinterpret_cast<const guchar*>(utf8.data()), utf8.size());
            out.append(text.substr(copied, pos - copied));
            out += fmt::format("=?UTF-8?B?{}?=", encoded);
            g_free(encoded);
            copied = end;
            joined = true;
        }
        pos = end;
    }
    if (!joined) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// A header's value as written, unfolded, with its adjacent encoded words joined; none when the
// object has no such header or the library decodes it right as it is.
std::optional<std::string> header_with_joined_words(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* header =
        headers != nullptr ? g_mime_header_list_get_header(headers, name) : nullptr;
    const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
    if (raw == nullptr) return std::nullopt;
    char* unfolded = g_mime_utils_header_unfold(raw);
    std::optional<std::string> joined = joined_encoded_words(unfolded);
    g_free(unfolded);
    return joined;
}

std::string subject_text(GMimeMessage* message) {
    const std::optional<std::string> joined =
        header_with_joined_words(GMIME_OBJECT(message), "Subject");
    if (!joined) return text_or_empty(g_mime_message_get_subject(message));
    char* decoded = g_mime_utils_header_decode_text(parser_options(), joined->c_str());
    std::string subject = text_or_empty(decoded);
    g_free(decoded);
    return subject;
}

// A parameter of a part's Content-Disposition or Content-Type header; none when it has none.
std::optional<std::string> part_parameter(GMimeObject* part, bool disposition, const char* name) {
    const std::optional<std::string> joined =
        header_with_joined_words(part, disposition ? "Content-Disposition" : "Content-Type");
    const char* value = nullptr;
    GPtr<GObject> reparsed;
    if (joined && disposition) {
        GMimeContentDisposition* parsed =
            g_mime_content_disposition_parse(parser_options(), joined->c_str());
        reparsed.reset(G_OBJECT(parsed));
        if (parsed != nullptr) value = g_mime_content_disposition_get_parameter(parsed, name);
    } else if (joined) {
        GMimeContentType* parsed = g_mime_content_type_parse(parser_options(), joined->c_str());
        reparsed.reset(G_OBJECT(parsed));
        if (parsed != nullptr) value = g_mime_content_type_get_parameter(parsed, name);
    } else {
        value = disposition ? g_mime_object_get_content_disposition_parameter(part, name)
                            : g_mime_object_get_content_type_parameter(part, name);
    }
    if (value == nullptr) return std::nullopt;
    return text_or_empty(value);
}

// The file name of an attachment: the disposition's, else the type's; empty when it has none.
std::string attachment_name(GMimeObject* part) {
    std::optional<std::string> name = part_parameter(part, true, "filename");
    if (!name) name = part_parameter(part, false, "name");
    return name.value_or("");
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

// The addresses of a message's header, from the library's list unless the header holds
// adjacent encoded words, which it would decode wrong.
std::string header_addresses(GMimeMessage* message, const char* name,
                             InternetAddressList* library_list) {
    std::vector<MailAddress> addresses;
    const std::optional<std::string> joined = header_with_joined_words(GMIME_OBJECT(message), name);
    if (joined) {
        GPtr<InternetAddressList> list(
            internet_address_list_parse(parser_options(), joined->c_str()));
        address_names(list.get(), addresses);
    } else {
        address_names(library_list, addresses);
    }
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

// Elements that stand on lines of their own, opening and closing: two in a row leave an empty
// line between them.
bool breaks_paragraph(std::string_view tag) {
    static constexpr std::string_view kBlocks[] = {
        "address",    "article", "aside",  "blockquote", "br",   "center", "div", "dl",
        "figcaption", "figure",  "footer", "form",       "h1",   "h2",     "h3",  "h4",
        "h5",         "h6",      "header", "hr",         "main", "nav",    "ol",  "p",
        "pre",        "section", "table",  "title",      "ul"};
    return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

// Elements of a list or table that start a line, one after the other without an empty one.
bool breaks_row(std::string_view tag) {
    return tag == "tr" || tag == "li" || tag == "dt" || tag == "dd";
}

bool ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where the first of `needle` (lower-case ASCII) starts at or after `from`, in any ASCII case.
std::size_t find_ascii_caseless(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = text.find('<', from); at != std::string_view::npos;
         at = text.find('<', at + 1)) {
        if (at + needle.size() > text.size()) break;
        if (g_ascii_strncasecmp(text.data() + at, needle.data(), needle.size()) == 0) return at;
    }
    return std::string_view::npos;
}

// Just past the '>' that ends the tag whose name ends at `pos`, an attribute's quoted value passed
// over; the end of the text when nothing ends it.
std::size_t past_tag_end(std::string_view html, std::size_t pos) {
    char quote = 0;
    char last = 0;  // the last character outside a value that is not blank
    for (; pos < html.size(); ++pos) {
        const char c = html[pos];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '>') return pos + 1;
        if ((c == '"' || c == '\'') && last == '=') {
            quote = c;
        } else if (!ascii_blank(c)) {
            last = c;
        }
    }
    return html.size();
}

// "&name;", "&#digits;" or "&#xhex;", which decode_html_entity decodes.
bool well_formed_reference(std::string_view reference) {
    if (reference.size() < 3) return false;
    std::string_view body = reference.substr(1, reference.size() - 2);
    if (!body.starts_with('#'))
        return std::all_of(body.begin(), body.end(), [](char c) { return g_ascii_isalnum(c); });
    body.remove_prefix(1);
    const bool hex = body.starts_with('x') || body.starts_with('X');
    if (hex) body.remove_prefix(1);
    return !body.empty() && std::all_of(body.begin(), body.end(), [hex](char c) {
        return hex ? g_ascii_isxdigit(c) : g_ascii_isdigit(c);
    });
}

// The text of an HTML body as a reader sees it, in one pass without recursion: tags dropped,
// comments, scripts and styles left out with what they hold, references decoded, blanks run
// together (kept as written in pre), a line end at each block element and a blank between table
// cells.
std::string html_to_text(std::string_view html) {
    constexpr std::size_t kLongestReference = 40;  // "&CounterClockwiseContourIntegral;" fits
    constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
    std::string out;
    const auto add_blank = [&out] {
        if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
    };
    const auto add_line_end = [&out] {
        if (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
    };
    int in_pre = 0;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '&') {
            const std::size_t semicolon = html.substr(pos, kLongestReference).find(';');
            const std::string_view reference =
                semicolon == std::string_view::npos ? "&" : html.substr(pos, semicolon + 1);
            const std::string decoded = well_formed_reference(reference)
                                            ? decode_html_entity(reference)
                                            : std::string(reference);
            if (decoded == reference) {
                out += '&';
                ++pos;
            } else {
                if (decoded == kNoBreakSpace && in_pre == 0) {
                    add_blank();
                } else {
                    out += decoded;
                }
                pos += reference.size();
            }
            continue;
        }
        if (ascii_blank(c) && in_pre == 0) {
            add_blank();
            ++pos;
            continue;
        }
        const bool closing = pos + 1 < html.size() && html[pos + 1] == '/';
        const std::size_t name_start = pos + (closing ? 2 : 1);
        const bool markup = c == '<' && name_start < html.size() &&
                            (g_ascii_isalpha(html[name_start]) ||
                             (!closing && (html[name_start] == '!' || html[name_start] == '?')));
        if (!markup) {
            out += c;
            ++pos;
            continue;
        }
        if (html.substr(pos, 4) == "<!--") {
            const std::size_t end = html.find("-->", pos + 2);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < html.size() && g_ascii_isalnum(html[name_end])) ++name_end;
        std::string tag(html.substr(name_start, name_end - name_start));
        for (char& ch : tag) ch = g_ascii_tolower(ch);
        pos = past_tag_end(html, name_end);
        if (!closing && (tag == "script" || tag == "style")) {
            const std::size_t end = find_ascii_caseless(html, "</" + tag, pos);
            pos = end == std::string_view::npos ? html.size() : past_tag_end(html, end + 2);
        } else if (tag == "td" || tag == "th") {
            add_blank();
        } else if (breaks_row(tag)) {
            if (!out.empty() && out.back() != '\n') add_line_end();
        } else if (breaks_paragraph(tag)) {
            add_line_end();
            if (tag == "pre") in_pre = std::max(0, in_pre + (closing ? -1 : 1));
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
            std::string name = attachment_name(part);
            if (!name.empty()) parts.attachments.push_back(std::move(name));
        }
        return;
    }
    if (!GMIME_IS_PART(part)) return;
    GMimePart* leaf = GMIME_PART(part);
    if (g_mime_part_is_attachment(leaf)) {
        std::string name = attachment_name(part);
        if (!name.empty()) parts.attachments.push_back(std::move(name));
        return;
    }
    if (!GMIME_IS_TEXT_PART(part)) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    // A Content-Type the library cannot read leaves a text part typed application/octet-stream;
    // such a part is plain text, as an invalid Content-Type means by the MIME rules.
    const bool unreadable_type = !g_mime_content_type_is_type(type, "text", "*");
    const bool plain = unreadable_type || g_mime_content_type_is_type(type, "text", "plain");
    const bool html = g_mime_content_type_is_type(type, "text", "html");
    if ((plain && parts.have_plain) || (html && parts.have_html) || (!plain && !html)) return;
    std::string text = text_part_content(leaf);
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
    const std::string hidden = with_unclosed_openers_hidden(past_leading_blank_lines(bytes));
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(hidden.data(), hidden.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message) return fail(std::string(kReasonMailUnreadable));

    const std::string subject(trim_white(subject_text(message.get())));
    MailParts parts;
    g_mime_message_foreach(message.get(), visit_part, &parts);
    const std::string body(trim_white(parts.have_plain ? parts.plain : html_to_text(parts.html)));

    const std::pair<std::string_view, std::string> headers[] = {
        {"From", header_addresses(message.get(), "From", g_mime_message_get_from(message.get()))},
        {"To", header_addresses(message.get(), "To", g_mime_message_get_to(message.get()))},
        {"Cc", header_addresses(message.get(), "Cc", g_mime_message_get_cc(message.get()))},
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
