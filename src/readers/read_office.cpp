/*
 * Turns Word, PowerPoint and Excel archives into sections of plain text. A path or a byte buffer
 * is opened as an Archive, read_archive picks the reader for the file kind, and that reader pulls
 * XML parts out through read_zip_text and hands them to functions that work on XML text alone. The
 * Archive is passed by reference all the way, because its byte count and its first damage message
 * build up over the parts. The main part is read first, then the relationships that turn ids into
 * entry names, then the slides or sheets. Size limits end the work early and keep what was
 * collected.
 */
#include "readers/read_office.h"

#include "base/unicode_text.h"
#include "readers/read_text.h"
#include "readers/xml_events.h"

#include <fmt/format.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace quov {

namespace {

constexpr std::string_view kCellSeparator = " | ";
constexpr std::string_view kRowLine = "{}: {}";
constexpr std::string_view kRowRange = "{}\u2013{}";
// Gives names such as "Budget · 41–80". sheet_section_name counts the characters of this pattern,
// placeholders included, so its arithmetic must change with the number of placeholders.
constexpr std::string_view kSheetSectionName = "{} \u00b7 {}";
constexpr std::size_t kHeadingMaxChars = 80;
// Counts rows that kept at least one cell; blank rows do not use it up.
constexpr std::size_t kRowsPerSheet = 20'000;
constexpr std::size_t kCellsPerRow = 200;
constexpr std::size_t kRowsPerSection = 40;
// All parts of one archive together: a file whose parts point at one huge entry again and again
// stops costing time here rather than running into the reader's time limit.
constexpr std::size_t kArchiveReadLimit = std::size_t{1} << 30;

// zip_discard frees the archive without writing anything back, which is all a read-only archive
// needs.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct Archive {
    std::unique_ptr<zip_t, ZipDiscard> zip;
    // Decompressed bytes, counted before the UTF-8 check, so a part refused there still uses up
    // the shared limit.
    std::size_t bytes_read = 0;
    // What the ZIP reader said of the first part it found broken (a bad checksum, data that does
    // not decompress); empty while every part read was whole.
    std::string damage;
};

Result<Archive> open_office_zip(const std::string& path) {
    const Result<int> fd = open_regular_file(path);
    if (!fd) return fd.error();
    int error = 0;
    zip_t* archive = zip_fdopen(*fd, ZIP_RDONLY, &error);
    // On success the archive owns the descriptor and closes it when discarded. Only after a
    // failure is it still ours to close.
    if (archive == nullptr) {
        ::close(*fd);
        return fail(std::string(kReasonOfficeDamaged));
    }
    return Archive{std::unique_ptr<zip_t, ZipDiscard>(archive), 0, {}};
}

// The ZIP source reads straight from the given bytes, neither copying nor freeing them (the 0
// argument), so the buffer must outlive the returned Archive.
Result<Archive> open_office_zip_bytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return fail(std::string(kReasonOfficeDamaged));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // The error's text is not used, so it can be released before the result is checked, once for
    // both outcomes.
    zip_error_fini(&error);
    // A successful open takes over the source; after a failed one it still belongs to this
    // function and has to be freed here.
    if (archive == nullptr) {
        zip_source_free(source);
        return fail(std::string(kReasonOfficeDamaged));
    }
    return Archive{std::unique_ptr<zip_t, ZipDiscard>(archive), 0, {}};
}

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// At most the part read limit of the decompressed entry; none when it is missing, encrypted,
// broken or not UTF-8. The declared size is never trusted for an allocation.
std::optional<std::string> read_zip_text(Archive& archive, const std::string& name) {
    // A missing entry returns none without noting damage, which is how missing_part later tells
    // "not there" from "broken". The same goes for encrypted entries and for an archive whose read
    // limit is used up.
    const zip_int64_t index = zip_name_locate(archive.zip.get(), name.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.zip.get(), static_cast<zip_uint64_t>(index), 0, &info) != 0)
        return std::nullopt;
    if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE)
        return std::nullopt;
    // This test also keeps the subtraction from kArchiveReadLimit below from wrapping around, as
    // both sides are unsigned.
    if (archive.bytes_read >= kArchiveReadLimit) return std::nullopt;
    // Keeps only the first message. It is copied into the archive's own string because libzip's
    // text belongs to a handle that is closed when this function returns.
    const auto broken = [&archive](const char* error) {
        if (archive.damage.empty()) archive.damage = error;
        return std::nullopt;
    };
    std::unique_ptr<zip_file_t, ZipFileClose> file(
        zip_fopen_index(archive.zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) return broken(zip_strerror(archive.zip.get()));
    const std::size_t limit = std::min(kPartReadLimit, kArchiveReadLimit - archive.bytes_read);
    std::string text;
    // The declared size is only a hint: at most 1 MiB is reserved ahead, and a larger part grows
    // as its bytes really arrive.
    if ((info.valid & ZIP_STAT_SIZE) != 0)
        text.reserve(std::min<std::size_t>(info.size, std::size_t{1} << 20));
    char buffer[65536];
    // A part longer than the limit is cut there and is not counted as damage. For a shorter one
    // the loop must go on until a read returns zero, since libzip compares the checksum when the
    // data ends and reports a mismatch as a failed read.
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const zip_int64_t n = zip_fread(file.get(), buffer, want);
        if (n < 0) return broken(zip_file_strerror(file.get()));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    archive.bytes_read += text.size();
    if (!is_well_formed_utf8(text)) return std::nullopt;
    return text;
}

// Tags and other events add nothing, so callers may pass any event while they are inside a text
// element.
void append_text_event(std::string& out, const XmlEvent& event) {
    if (event.kind == XmlEventKind::Text)
        out.append(event.text);
    else if (event.kind == XmlEventKind::Reference)
        push_xml_char(out, event.name);
}

bool is_tag(const XmlEvent& event, XmlEventKind kind, std::string_view local) {
    return event.kind == kind && local_name(event.name) == local;
}

// Unlike is_tag, this accepts both <x ...> and <x .../>, for elements whose attributes matter and
// whose content does not.
bool is_open_tag(const XmlEvent& event, std::string_view local) {
    return (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty) &&
           local_name(event.name) == local;
}

// Empty pieces keep their separators, so "a", "" and "b" give two separators in a row and a Word
// table's columns stay in place.
std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

// An unsigned decimal number with an optional leading "+", as a whole.
template <typename T>
std::optional<T> read_unsigned(std::string_view text) {
    // A lone "+" leaves nothing and is refused like an empty text.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const T digit = static_cast<T>(c - '0');
        // Tests before multiplying, so the value cannot wrap. For 32 bits, 429496729 followed by 5
        // passes, as (4294967295 - 5) / 10 is 429496729; followed by 6 the bound drops to
        // 429496728 and the number is refused.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Makes a relationship target into an entry name, which has no leading slash. With base "ppt/",
// "slides/slide1.xml" gives "ppt/slides/slide1.xml" and "../media/a.xml" gives "media/a.xml". A
// target that starts with "/" counts from the archive's root and ignores the base.
std::string resolve_target(std::string_view base, std::string_view target) {
    if (target.starts_with('/')) return std::string(target.substr(1));
    std::vector<std::string_view> segments;
    const auto add_segments = [&segments](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            const std::string_view segment = path.substr(start, end - start);
            start = end + 1;
            if (segment.empty() || segment == ".") continue;
            if (segment == "..") {
                // A ".." above the root is dropped, so the result never climbs out of the archive.
                if (!segments.empty()) segments.pop_back();
                continue;
            }
            segments.push_back(segment);
        }
    };
    add_segments(base);
    add_segments(target);
    std::string path;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) path += '/';
        path += segments[i];
    }
    return path;
}

// Without a readable relationships part the map is empty: no slide or sheet can then be found, and
// the reader returns no sections rather than an error of its own. read_archive still reports
// damage if the part was broken.
std::map<std::string, std::string> office_rels(Archive& archive, const std::string& part,
                                               std::string_view base) {
    const std::optional<std::string> xml = read_zip_text(archive, part);
    if (!xml) return {};
    return rels_from_xml(*xml, base);
}

// One unit of output text: a paragraph outside tables, or a whole row of an outermost table. The
// page is the one it began on.
struct WordBlock {
    std::string text;
    std::uint32_t page = 1;
    bool heading = false;
};

// Looks for the word anywhere in the style id, ignoring case, so "Heading1", "Title" and
// "Subtitle" all count. The escaped pair of characters is the Chinese word for a title.
bool is_heading_style(std::string_view style) {
    const std::string lower = to_lower_full(style);
    return lower.find("heading") != std::string::npos || lower.find("title") != std::string::npos ||
           lower.find("\u6807\u9898") != std::string::npos;
}

// One open paragraph. A text box or shape anchored in a paragraph holds paragraphs of its own,
// so paragraphs nest: the outer one goes on, unchanged, after the inner one has ended.
struct WordParagraph {
    std::string text;
    std::uint32_t page = 1;
    bool heading_style = false;
    std::size_t runs = 0;
    // Starts true and is only ever cleared, so it means something only when runs is above zero;
    // end_paragraph checks both.
    bool all_runs_bold = true;
    bool run_bold = false;
    bool in_text = false;
};

// The state of one pass over the document XML, driven by word_sections. Each event goes to skipped
// first, and only if that returns false to one of the handlers, which gather finished text in
// blocks.
struct WordReading {
    std::uint32_t page = 1;
    // Set by the first explicit or rendered page break. It decides whether the finished blocks are
    // grouped by page or by heading.
    bool page_marks = false;
    // Rows and cells are tracked only at depth 1. Paragraphs of a nested table run into the outer
    // cell that holds it, and its rows make no blocks.
    int table_depth = 0;
    // The first entry stands for text outside any paragraph, which is never kept.
    std::vector<WordParagraph> paragraphs{WordParagraph{}};
    // Elements being skipped, counted while they nest: an alternative already read, or more.
    std::size_t skip_depth = 0;
    // Per open alternate-content element: whether one of its choices has been read.
    std::vector<bool> choice_read;
    // Inside moved-away text, which like deleted text is not the document's text.
    std::size_t moved_from = 0;
    std::vector<std::string> row_cells;
    std::uint32_t row_page = 1;
    std::string cell;
    std::vector<WordBlock> blocks;

    // The list is never empty, as end_paragraph leaves the first entry in place. The reference
    // does not survive a new paragraph being pushed.
    WordParagraph& paragraph() { return paragraphs.back(); }

    // True for an event inside an element that is not read. Of an alternate content's choice
    // and fallback only the first choice is read: the others draw the same text again.
    bool skipped(const XmlEvent& event, std::string_view name) {
        // The end tag that brings the depth back to zero still returns true, so the handlers never
        // see the end of an element whose start they were not shown. An alternate content nested
        // in here is not pushed on choice_read, and its end does not pop it.
        if (skip_depth > 0) {
            if (event.kind == XmlEventKind::Start) ++skip_depth;
            if (event.kind == XmlEventKind::End) --skip_depth;
            return true;
        }
        if (event.kind == XmlEventKind::Start && name == "AlternateContent") {
            choice_read.push_back(false);
        } else if (event.kind == XmlEventKind::End && name == "AlternateContent") {
            if (!choice_read.empty()) choice_read.pop_back();
        } else if (event.kind == XmlEventKind::Start && !choice_read.empty() &&
                   (name == "Choice" || name == "Fallback")) {
            // The innermost alternate content decides. For a Choice followed by a Fallback, the
            // first finds false, sets it and is read; the second finds true and starts skipping at
            // depth 1.
            if (choice_read.back()) {
                skip_depth = 1;
                return true;
            }
            choice_read.back() = true;
        }
        return false;
    }

    void add_text(const XmlEvent& event) {
        // Only text inside a "t" element counts. Deleted runs hold theirs in "delText", which
        // never sets in_text.
        if (paragraph().in_text && moved_from == 0) append_text_event(paragraph().text, event);
    }

    void end_paragraph() {
        // Moved out before the pop, which destroys the entry that paragraph() refers to.
        const WordParagraph p = std::move(paragraph());
        if (paragraphs.size() > 1) paragraphs.pop_back();
        std::string text(trim_white(p.text));
        if (text.empty()) return;
        // In a table the paragraphs of a cell become one line: "a" and "b" give "a b". Heading
        // styles play no part there, as the row becomes a block of its own.
        if (table_depth > 0) {
            if (!cell.empty()) cell += ' ';
            cell += text;
            return;
        }
        // A short paragraph set wholly in bold is taken as a heading even without a heading style.
        // The limit counts characters, not bytes, and one run that is not bold is enough to rule
        // it out.
        const bool short_bold =
            count_chars(text) <= kHeadingMaxChars && p.runs > 0 && p.all_runs_bold;
        blocks.push_back(WordBlock{std::move(text), p.page, p.heading_style || short_bold});
    }

    void end_row() {
        if (table_depth != 1) return;
        // A row is dropped only if all its cells are empty; otherwise the empty ones stay and hold
        // their column.
        const bool any = std::any_of(row_cells.begin(), row_cells.end(),
                                     [](const std::string& c) { return !c.empty(); });
        if (any) blocks.push_back(WordBlock{join(row_cells, kCellSeparator), row_page, false});
    }

    void start(std::string_view name) {
        if (name == "p") {
            paragraphs.push_back(WordParagraph{});
            paragraph().page = page;
        } else if (name == "r") {
            // Bold belongs to one run. A bold mark in the paragraph's own properties comes before
            // the first run and would otherwise count for it.
            paragraph().run_bold = false;
        } else if (name == "t") {
            paragraph().in_text = true;
        } else if (name == "moveFrom") {
            ++moved_from;
        } else if (name == "tbl") {
            ++table_depth;
        } else if (name == "tr" && table_depth == 1) {
            row_cells.clear();
            row_page = page;
        } else if (name == "tc" && table_depth == 1) {
            cell.clear();
        }
    }

    void end(std::string_view name) {
        if (name == "t") {
            paragraph().in_text = false;
        } else if (name == "r") {
            // Runs moved elsewhere give no text here, so their formatting must not decide whether
            // the paragraph is a heading.
            if (moved_from > 0) return;
            WordParagraph& p = paragraph();
            ++p.runs;
            p.all_runs_bold = p.all_runs_bold && p.run_bold;
        } else if (name == "moveFrom") {
            // The count is unsigned: an end tag without its start must not take it below zero.
            if (moved_from > 0) --moved_from;
        } else if (name == "p") {
            end_paragraph();
        } else if (name == "tc" && table_depth == 1) {
            row_cells.emplace_back(trim_white(cell));
        } else if (name == "tr") {
            end_row();
        } else if (name == "tbl") {
            table_depth = std::max(0, table_depth - 1);
        }
    }

    // Breaks and tabs, also when written with an end tag and something inside: true when the
    // element was one.
    bool break_or_tab(const XmlEvent& event, std::string_view name) {
        // Called for both spellings of the element. After a start tag the matching end tag reaches
        // end(), where these names have no branch, so the break is counted once.
        WordParagraph& p = paragraph();
        if (name == "br") {
            if (xml_attr(event, "type") == "page") {
                // A page break adds no text and leaves the open paragraph on the page it began on;
                // paragraphs started later take the new number.
                ++page;
                page_marks = true;
            } else {
                p.text += '\n';
            }
        } else if (name == "cr") {
            p.text += '\n';
        } else if (name == "tab") {
            p.text += '\t';
        } else {
            return false;
        }
        return true;
    }

    void empty(const XmlEvent& event, std::string_view name) {
        if (break_or_tab(event, name)) return;
        WordParagraph& p = paragraph();
        if (name == "b") {
            const std::optional<std::string> val = xml_attr(event, "val");
            // The element alone switches bold on, and a value of "false" or "0" switches it off.
            p.run_bold = !(val && (*val == "false" || *val == "0"));
        } else if (name == "pStyle") {
            if (is_heading_style(xml_attr(event, "val").value_or(""))) p.heading_style = true;
        } else if (name == "lastRenderedPageBreak") {
            ++page;
            page_marks = true;
            // A mark ahead of the paragraph's first text means that the whole paragraph sits on
            // the new page. If it began with page 3 and the mark comes first, it moves to 4; if
            // the mark comes after some words, it stays on 3.
            if (trim_white(p.text).empty()) p.page = page;
        }
    }
};

// Moves the text out of the blocks, so they are used up afterwards. With page marks, neighbouring
// blocks of one page share a section and headings are ignored. Without them each heading opens a
// section that takes the blocks up to the next heading: "A" (heading), "b", "C" (heading) give
// "A\nb" and "C".
std::vector<Section> sections_from_blocks(std::vector<WordBlock>& blocks, bool page_marks) {
    std::vector<Section> sections;
    for (WordBlock& block : blocks) {
        const bool append = page_marks ? (!sections.empty() && sections.back().number == block.page)
                                       : (!block.heading && !sections.empty());
        if (append) {
            sections.back().text += '\n';
            sections.back().text += block.text;
        } else if (page_marks) {
            sections.push_back(
                Section{Unit::Page, block.page, std::nullopt, std::move(block.text)});
        } else if (block.heading) {
            const auto number = static_cast<std::uint32_t>(sections.size() + 1);
            // The name has to be cut before the text is moved into the section.
            std::string name = cut_section_name(block.text);
            sections.push_back(
                Section{Unit::Section, number, std::move(name), std::move(block.text)});
        } else {
            // Reached only while there are no sections yet, by text ahead of the first heading. It
            // is number 1 without a name, and the first heading then becomes number 2.
            sections.push_back(Section{Unit::Section, 1, std::nullopt, std::move(block.text)});
        }
    }
    return sections;
}

struct SheetRef {
    std::string name;
    std::string path;
};

// Shared strings are stored as an index into the workbook's list; one that is not a number or lies
// past the end gives an empty text, which sheet_rows drops. Everything but shared strings and
// booleans comes out as stored, without the cell's number format.
std::string cell_text(std::string_view type, std::string_view value,
                      const std::vector<std::string>& shared) {
    const std::string_view trimmed = trim_white(value);
    if (type == "b") return trimmed == "1" ? "TRUE" : "FALSE";
    if (type == "s") {
        const std::optional<std::size_t> index = read_unsigned<std::size_t>(trimmed);
        if (!index || *index >= shared.size()) return {};
        return shared[*index];
    }
    return std::string(trimmed);
}

// Each stretch of white space becomes one space, and none is kept at either end: "  a \n b " gives
// "a b". A line break inside a cell would otherwise split the row's single line.
std::string single_blanks(std::string_view text) {
    std::string out;
    bool blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (is_white_space(next_code_point_or_replacement(text, pos))) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// The sheet's name is cut, never the rows it is followed by, so the whole fits a section name.
std::string sheet_section_name(std::string_view sheet_name, const SheetRow& first,
                               const SheetRow& last) {
    const std::string range = fmt::format(fmt::runtime(kRowRange), first.number, last.number);
    // The pattern's length includes its two "{}", four characters that do not appear in the name,
    // hence the + 4. What is subtracted is thus the 3 characters of " · " and the range: for
    // "41–80" the sheet name gets the maximum less 8.
    const std::size_t room =
        kSectionNameMaxChars - count_chars(kSheetSectionName) + 4 - count_chars(range);
    return fmt::format(fmt::runtime(kSheetSectionName), first_chars(sheet_name, room), range);
}

std::string row_line(const SheetRow& row) {
    return fmt::format(fmt::runtime(kRowLine), row.number, join(row.cells, kCellSeparator));
}

// The reasons are format patterns that take the ZIP or XML reader's message. The default stands
// for workbooks, since read_kind refuses any other kind before this is called.
std::string_view damaged_reason(FileKind kind) {
    switch (kind) {
        case FileKind::Word:
            return kReasonWordDamaged;
        case FileKind::PowerPoint:
            return kReasonPresentationDamaged;
        default:
            return kReasonWorkbookDamaged;
    }
}

// A part that is there but broken is not a missing part: the file is said to be damaged.
Error missing_part(FileKind kind, const Archive& archive, std::string_view missing_reason) {
    // Each reader calls this for the first part it reads, so damage noted by then is that part's
    // own.
    if (archive.damage.empty()) return fail(std::string(missing_reason));
    return fail(fmt::format(fmt::runtime(damaged_reason(kind)), archive.damage));
}

Result<std::vector<Section>> read_word_archive(Archive& archive) {
    const std::optional<std::string> document = read_zip_text(archive, "word/document.xml");
    if (!document) return missing_part(FileKind::Word, archive, kReasonNoWordPart);
    return word_sections(*document);
}

Result<std::vector<Section>> read_powerpoint_archive(Archive& archive) {
    const std::optional<std::string> presentation = read_zip_text(archive, "ppt/presentation.xml");
    if (!presentation)
        return missing_part(FileKind::PowerPoint, archive, kReasonNoPresentationPart);
    const auto rels = office_rels(archive, "ppt/_rels/presentation.xml.rels", "ppt/");
    // Entry names in the order of the presentation's slide list, which need not be the order of
    // the numbers in the file names.
    std::vector<std::string> slides;
    XmlReader reader(*presentation);
    XmlEvent event;
    while (xml_next(reader, event)) {
        if (!is_open_tag(event, "sldId")) continue;
        const std::optional<std::string> id = prefixed_id_attr(event);
        if (!id) continue;
        const auto found = rels.find(*id);
        if (found != rels.end()) slides.push_back(found->second);
    }
    // A slide list that breaks off would silently lose slides, so an XML error here fails the
    // whole file.
    if (!reader.error.empty())
        return fail(fmt::format(fmt::runtime(kReasonPresentationDamaged), reader.error));
    std::vector<Section> sections;
    std::size_t collected = 0;
    for (std::size_t i = 0; i < slides.size() && collected < kTextBytesEnough; ++i) {
        const std::optional<std::string> xml = read_zip_text(archive, slides[i]);
        // An unreadable slide is passed over but keeps its number: if the second of three fails,
        // the sections are numbered 1 and 3.
        if (!xml) continue;
        std::string text = slide_text(*xml);
        collected += text.size();
        sections.push_back(
            Section{Unit::Slide, static_cast<std::uint32_t>(i + 1), std::nullopt, std::move(text)});
    }
    return sections;
}

std::vector<std::string> read_shared_strings(Archive& archive) {
    const std::optional<std::string> xml = read_zip_text(archive, "xl/sharedStrings.xml");
    // A workbook need not have this part. Without it, cells that refer to shared strings come out
    // empty.
    if (!xml) return {};
    return shared_strings_from_xml(*xml);
}

Result<std::vector<Section>> read_excel_archive(Archive& archive) {
    const std::optional<std::string> workbook = read_zip_text(archive, "xl/workbook.xml");
    if (!workbook) return missing_part(FileKind::Excel, archive, kReasonNoWorkbookPart);
    const auto rels = office_rels(archive, "xl/_rels/workbook.xml.rels", "xl/");
    const std::vector<std::string> shared = read_shared_strings(archive);
    std::vector<SheetRef> sheets;
    XmlReader reader(*workbook);
    XmlEvent event;
    while (xml_next(reader, event)) {
        if (!is_open_tag(event, "sheet")) continue;
        std::string name = xml_attr(event, "name").value_or("");
        const std::optional<std::string> id = prefixed_id_attr(event);
        if (!id) continue;
        const auto found = rels.find(*id);
        if (found != rels.end()) sheets.push_back(SheetRef{std::move(name), found->second});
    }
    if (!reader.error.empty())
        return fail(fmt::format(fmt::runtime(kReasonWorkbookDamaged), reader.error));
    std::vector<Section> sections;
    std::size_t collected = 0;
    // The budget is checked between sheets; all sections made from a sheet are added once it has
    // been read.
    for (std::size_t i = 0; i < sheets.size() && collected < kTextBytesEnough; ++i) {
        const std::optional<std::string> xml = read_zip_text(archive, sheets[i].path);
        if (!xml) continue;
        const std::vector<SheetRow> rows = sheet_rows(*xml, shared);
        for (Section& s : sheet_sections(rows, sheets[i].name, static_cast<std::uint32_t>(i + 1))) {
            collected += s.text.size();
            sections.push_back(std::move(s));
        }
    }
    return sections;
}

Result<std::vector<Section>> read_kind(FileKind kind, Archive& archive) {
    switch (kind) {
        case FileKind::Word:
            return read_word_archive(archive);
        case FileKind::PowerPoint:
            return read_powerpoint_archive(archive);
        case FileKind::Excel:
            return read_excel_archive(archive);
        // Only read_office_bytes can get here, as the three path functions pass fixed kinds.
        default:
            return fail(std::string(kReasonUnsupported));
    }
}

// A file whose broken parts leave it without text is damaged, not empty. Where whole parts gave
// text, that text is kept.
Result<std::vector<Section>> read_archive(FileKind kind, Archive& archive) {
    Result<std::vector<Section>> sections = read_kind(kind, archive);
    // An error from the reader already carries its reason and is passed on as it is.
    if (!sections || archive.damage.empty()) return sections;
    const bool any_text = std::any_of(sections->begin(), sections->end(),
                                      [](const Section& s) { return !trim_white(s.text).empty(); });
    if (any_text) return sections;
    return fail(fmt::format(fmt::runtime(damaged_reason(kind)), archive.damage));
}

Result<std::vector<Section>> read_office_file(FileKind kind, const std::string& path) {
    Result<Archive> archive = open_office_zip(path);
    if (!archive) return archive.error();
    return read_archive(kind, *archive);
}

}  // namespace

std::map<std::string, std::string> rels_from_xml(std::string_view xml,
                                                 std::string_view base_folder) {
    std::map<std::string, std::string> rels;
    XmlReader reader(xml);
    XmlEvent event;
    while (xml_next(reader, event)) {
        if (!is_open_tag(event, "Relationship")) continue;
        std::optional<std::string> id = xml_attr(event, "Id");
        const std::optional<std::string> target = xml_attr(event, "Target");
        if (!id || !target) continue;
        // When an id occurs twice, the later target replaces the earlier one.
        rels[std::move(*id)] = resolve_target(base_folder, *target);
    }
    return rels;
}

// The event loop also ends at an XML error, and the blocks finished by then still become sections.
std::vector<Section> word_sections(std::string_view document_xml) {
    WordReading w;
    XmlReader reader(document_xml);
    XmlEvent event;
    while (xml_next(reader, event)) {
        const std::string_view name = local_name(event.name);
        // Has to come before any handler: a skipped element must not touch the page, the tables or
        // the open paragraph.
        if (w.skipped(event, name)) continue;
        switch (event.kind) {
            case XmlEventKind::Start:
                // The start tag of a break or tab is dealt with here, so that start() sees only
                // elements that contain text or structure.
                if (!w.break_or_tab(event, name)) w.start(name);
                break;
            case XmlEventKind::End:
                w.end(name);
                break;
            case XmlEventKind::Empty:
                w.empty(event, name);
                break;
            case XmlEventKind::Text:
            case XmlEventKind::Reference:
                w.add_text(event);
                break;
        }
    }
    return sections_from_blocks(w.blocks, w.page_marks);
}

// Each paragraph end and line break becomes a newline, so paragraphs "Plan" and "Q3" give
// "Plan\nQ3\n" before tidy_text. Text outside "t" elements is left out.
std::string slide_text(std::string_view slide_xml) {
    std::string buffer;
    bool in_text = false;
    XmlReader reader(slide_xml);
    XmlEvent event;
    while (xml_next(reader, event)) {
        if (is_tag(event, XmlEventKind::Start, "t"))
            in_text = true;
        else if (is_tag(event, XmlEventKind::End, "t"))
            in_text = false;
        // A line break may hold its run's properties: it is a break all the same.
        if (is_tag(event, XmlEventKind::End, "p") || is_open_tag(event, "br")) buffer += '\n';
        if (in_text) append_text_event(buffer, event);
    }
    return tidy_text(buffer);
}

// The position in the result is what cells refer to, so an item whose text is empty is still
// pushed; leaving it out would shift the strings after it. The pieces of a formatted string are
// joined into one entry.
std::vector<std::string> shared_strings_from_xml(std::string_view xml) {
    std::vector<std::string> strings;
    std::string current;
    bool in_phonetic = false;
    bool in_text = false;
    XmlReader reader(xml);
    XmlEvent event;
    while (xml_next(reader, event)) {
        // Phonetic guides ("rPh") contain "t" elements too. They repeat the string's reading and
        // are kept out by leaving in_text false inside them.
        if (is_tag(event, XmlEventKind::Start, "si"))
            current.clear();
        else if (is_tag(event, XmlEventKind::End, "si"))
            strings.push_back(current);
        else if (is_tag(event, XmlEventKind::Start, "rPh"))
            in_phonetic = true;
        else if (is_tag(event, XmlEventKind::End, "rPh"))
            in_phonetic = false;
        else if (is_tag(event, XmlEventKind::Start, "t"))
            in_text = !in_phonetic;
        else if (is_tag(event, XmlEventKind::End, "t"))
            in_text = false;
        else if (in_text)
            append_text_event(current, event);
    }
    return strings;
}

// Collects the rows that hold text, with their numbers in the sheet. Values come from "v" elements
// or, for text written in the cell itself, from "t"; a formula's source is in neither and stays
// out.
std::vector<SheetRow> sheet_rows(std::string_view sheet_xml,
                                 const std::vector<std::string>& shared) {
    std::vector<SheetRow> rows;
    SheetRow row;
    std::uint32_t previous = 0;
    std::string type;
    std::string value;
    bool in_value = false;
    std::size_t row_bytes = 0;
    std::size_t sheet_bytes = 0;
    XmlReader reader(sheet_xml);
    XmlEvent event;
    while (xml_next(reader, event)) {
        if (event.kind == XmlEventKind::Text || event.kind == XmlEventKind::Reference) {
            if (in_value) append_text_event(value, event);
            continue;
        }
        const std::string_view name = local_name(event.name);
        if (event.kind == XmlEventKind::Start && name == "row") {
            const std::optional<std::string> r = xml_attr(event, "r");
            const std::optional<std::uint32_t> number =
                r ? read_unsigned<std::uint32_t>(*r) : std::nullopt;
            // A row without a usable number follows the one before it: after row 5 it becomes 6.
            // Rows dropped later for being empty still count here.
            row.number = number ? *number : previous + 1;
            previous = row.number;
            row.cells.clear();
            row_bytes = 0;
        } else if (event.kind == XmlEventKind::Start && name == "c") {
            type = xml_attr(event, "t").value_or("");
            value.clear();
        } else if (event.kind == XmlEventKind::Start && (name == "v" || name == "t")) {
            in_value = true;
        } else if (event.kind == XmlEventKind::End && (name == "v" || name == "t")) {
            in_value = false;
        } else if (event.kind == XmlEventKind::End && name == "c") {
            // Text past kTextBytesEnough in one row can never survive the text budget.
            if (row.cells.size() >= kCellsPerRow || row_bytes >= kTextBytesEnough) continue;
            const std::string text = cell_text(type, value, shared);
            // Blank cells are left out, so "a", blank, "c" give two cells and the position no
            // longer tells the column.
            if (trim_white(text).empty()) continue;
            row.cells.push_back(single_blanks(text));
            row_bytes += row.cells.back().size();
        } else if (event.kind == XmlEventKind::End && name == "row") {
            if (row.cells.empty()) continue;
            sheet_bytes += row_bytes;
            rows.push_back(std::move(row));
            // The moved-from row is replaced so that the next one starts from a known state.
            row = SheetRow{};
            if (rows.size() >= kRowsPerSheet || sheet_bytes >= kTextBytesEnough) break;
        }
    }
    return rows;
}

// Cuts the rows into groups of kRowsPerSection: 100 rows give 1 to 40, 41 to 80 and 81 to 100. All
// groups carry the same sheet number and are told apart by the row range in their names.
std::vector<Section> sheet_sections(const std::vector<SheetRow>& rows, std::string_view sheet_name,
                                    std::uint32_t number) {
    std::vector<Section> sections;
    if (rows.empty()) return sections;
    const std::string header = row_line(rows.front());
    // Each section repeats the header row: a long one must not be copied past the text budget.
    std::size_t made = 0;
    for (std::size_t first = 0; first < rows.size() && made < kTextBytesEnough;
         first += kRowsPerSection) {
        // Inclusive, and the last group may be shorter. There is at least one row in it, as first
        // is below rows.size().
        const std::size_t last = std::min(rows.size(), first + kRowsPerSection) - 1;
        std::string text = first > 0 ? header : std::string();
        for (std::size_t i = first; i <= last; ++i) {
            // The first group already contains the header as its own first row and starts without
            // a newline; later ones start with the copied header line.
            if (!text.empty() || first > 0) text += '\n';
            text += row_line(rows[i]);
        }
        made += text.size();
        // The range shows the rows' numbers in the sheet, not their places in the list, so it may
        // span more than 40 where blank rows were dropped.
        sections.push_back(Section{Unit::Sheet, number,
                                   sheet_section_name(sheet_name, rows[first], rows[last]),
                                   std::move(text)});
    }
    return sections;
}

Result<std::vector<Section>> read_word(const std::string& path) {
    return read_office_file(FileKind::Word, path);
}
Result<std::vector<Section>> read_powerpoint(const std::string& path) {
    return read_office_file(FileKind::PowerPoint, path);
}
Result<std::vector<Section>> read_excel(const std::string& path) {
    return read_office_file(FileKind::Excel, path);
}

// The bytes need to stay valid only during the call: the archive that reads from them ends here,
// and the sections hold their own text.
Result<std::vector<Section>> read_office_bytes(FileKind kind, std::string_view zip_bytes) {
    Result<Archive> archive = open_office_zip_bytes(zip_bytes);
    if (!archive) return archive.error();
    return read_archive(kind, *archive);
}

}  // namespace quov
