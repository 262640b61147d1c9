#include "readers/read_mail.h"

#include "base/unicode_text.h"
#include "readers/read_text.h"

#include <fmt/format.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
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

// GMime hands on whatever bytes a message holds (an undeclared 8-bit header, a file name in an
// unknown character set): every text taken from it is made UTF-8 here.
std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : utf8_replacing_subparts(text);
}

bool same_charset(const char* a, std::string_view b) {
    return g_ascii_strcasecmp(g_mime_charset_iconv_name(a), std::string(b).c_str()) == 0;
}

bool is_utf8_charset(const char* charset) {
    return same_charset(charset, "UTF-8");
}

// The character set that mail programs write under a smaller one's name: text labelled with the
// smaller one often holds the larger one's characters.
const char* superset_of(const char* charset) {
    static constexpr std::pair<std::string_view, const char*> kSupersets[] = {
        {"us-ascii", "windows-1252"},
        {"ascii", "windows-1252"},
        {"iso-8859-1", "windows-1252"},
        {"iso_8859-1", "windows-1252"},
        {"latin1", "windows-1252"},
        {"gb2312", "gb18030"},
        {"gbk", "gb18030"},
        {"big5", "big5-hkscs"},
    };
    for (const auto& [name, superset] : kSupersets) {
        if (same_charset(charset, name) || g_ascii_strcasecmp(charset, name.data()) == 0)
            return superset;
    }
    return nullptr;
}

// Bytes in `charset` as UTF-8; none when no converter knows the charset or, when `strict`, when
// a byte does not fit it. Otherwise each byte that does not fit becomes U+FFFD.
std::optional<std::string> convert_charset(std::string_view bytes, const char* charset,
                                           bool strict) {
    if (!strict && is_utf8_charset(charset)) return utf8_replacing_subparts(bytes);
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    bool fits = true;
    for (;;) {
        char* next = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = ::iconv(converter, &in, &in_left, &next, &room);
        const int err = errno;
        out.append(buffer, sizeof buffer - room);
        if (done != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        if (strict) {
            fits = false;
            break;
        }
        out += kReplacementUtf8;
        // A sequence cut by the end of the text is one bad character; any other bad byte is one.
        const std::size_t skip = err == EINVAL ? in_left : 1;
        in += skip;
        in_left -= skip;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (in_left == 0) break;
    }
    char* next = buffer;
    std::size_t room = sizeof buffer;
    ::iconv(converter, nullptr, nullptr, &next, &room);
    out.append(buffer, sizeof buffer - room);
    g_mime_iconv_close(converter);
    if (!fits) return std::nullopt;
    return out;
}

// Whether the converter knows the character set at all.
bool known_charset(const char* charset) {
    if (charset == nullptr) return false;
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    g_mime_iconv_close(converter);
    return true;
}

// True when the bytes hold a well-formed UTF-8 sequence of more than one byte: text that does,
// and is not UTF-8 throughout, is damaged UTF-8 rather than text in a Latin set.
bool holds_utf8_sequence(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        next_code_point_or_replacement(bytes, pos);
        if (pos - start > 1) return true;
    }
    return false;
}

// The character sets 8-bit text is tried in, strictly, in order. Text that names no character
// set, or one the converter does not know, is read as UTF-8 when it is that, else as
// windows-1252 (which holds Latin-1's letters), as mail programs do. Text whose named set does
// not fit it is tried as UTF-8, then as the named set's larger relative. Windows-1252 is only a
// guess for what claims UTF-8 or names nothing known: for another named set, a byte that does
// not fit is damage in that set's text, which read as Latin letters would be wrong everywhere.
std::vector<const char*> charsets_to_try(std::string_view bytes, const char* charset) {
    const bool known = known_charset(charset);
    std::vector<const char*> sets;
    if (known) sets.push_back(charset);
    if (!known || !is_utf8_charset(charset)) sets.push_back("utf-8");
    if (const char* superset = known ? superset_of(charset) : nullptr) sets.push_back(superset);
    if ((!known || is_utf8_charset(charset)) && !holds_utf8_sequence(bytes))
        sets.push_back("windows-1252");
    return sets;
}

// U+0080 to U+009F: controls nobody writes in mail, but what windows-1252's punctuation turns
// into when it is read under the name iso-8859-1.
bool holds_c1_control(std::string_view utf8) {
    for (std::size_t at = utf8.find('\xC2'); at != std::string_view::npos && at + 1 < utf8.size();
         at = utf8.find('\xC2', at + 1)) {
        const auto next = static_cast<unsigned char>(utf8[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return true;
    }
    return false;
}

// The first character set of charsets_to_try that the bytes fit: every byte converts, and
// nothing converts to a C1 control.
std::optional<std::string> strict_text(std::string_view bytes, const char* charset) {
    for (const char* set : charsets_to_try(bytes, charset)) {
        std::optional<std::string> text = convert_charset(bytes, set, true);
        if (text && !holds_c1_control(*text)) return text;
    }
    return std::nullopt;
}

// 8-bit text as UTF-8, never losing a byte: in the first character set that fits it, else, with
// U+FFFD for each byte that does not fit, in the named set's larger relative or the named set,
// or for what claims UTF-8 or names nothing known in the last set tried.
std::string text_of_bytes(std::string_view bytes, const char* charset) {
    if (std::optional<std::string> text = strict_text(bytes, charset)) return *text;
    const char* lossy = charsets_to_try(bytes, charset).back();
    if (known_charset(charset) && !is_utf8_charset(charset)) {
        const char* superset = superset_of(charset);
        lossy = superset != nullptr ? superset : charset;
    }
    std::optional<std::string> text = convert_charset(bytes, lossy, false);
    return text ? *text : utf8_replacing_subparts(bytes);
}

std::string stream_bytes(GMimeStream* stream) {
    GPtr<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_stream_write_to_stream(stream, memory.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' ||
               c == '\r' || c == '\n';
    });
}

// Text, not bytes that fit a one-byte character set by chance: those hold control characters
// at every few bytes, a written text hardly ever.
bool reads_as_text(std::string_view text) {
    const auto controls = std::count_if(text.begin(), text.end(), is_stray_control);
    return static_cast<std::size_t>(controls) * 50 <= text.size();
}

// A text part's content, transfer encoding undone and turned into UTF-8 (text_of_bytes). The
// length is kept, so a NUL byte does not end the body. Some programs label plain text base64:
// when the part's text is no base64, or decodes to what is no text in its character set, the
// text is read as it stands.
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
        const std::optional<std::string> text = strict_text(bytes, charset);
        if (is_base64_text(written) && text && reads_as_text(*text)) return *text;
        bytes = std::move(written);
    }
    return text_of_bytes(bytes, charset);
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

// The encoded word ("=?charset?B?...?=" or with Q) that starts at `pos`; none when none does.
std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 2) != "=?") return std::nullopt;
    const std::size_t charset_end = text.find('?', pos + 2);
    if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() ||
        text[charset_end + 2] != '?')
        return std::nullopt;
    const char encoding = g_ascii_toupper(text[charset_end + 1]);
    const std::size_t start = charset_end + 3;
    const std::size_t close = text.find("?=", start);
    if ((encoding != 'B' && encoding != 'Q') || close == std::string_view::npos)
        return std::nullopt;
    std::string_view charset = text.substr(pos + 2, charset_end - pos - 2);
    const std::string encoded(text.substr(start, close - start));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (charset.empty() || std::any_of(charset.begin(), charset.end(), blank) ||
        std::any_of(encoded.begin(), encoded.end(), blank))
        return std::nullopt;
    charset = charset.substr(0, charset.find('*'));  // a language may follow the set
    EncodedWord word{std::string(charset), {}, close + 2};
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
        out += text_of_bytes(bytes, words[i].charset.c_str());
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
    bytes = past_leading_blank_lines(bytes);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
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
