/*
 * Generates benchmark documents and running text from seeded random numbers. Small builders turn
 * word lists into sentences and paragraphs, and a writer for each format wraps these in the least
 * XML or PDF structure it needs; the Office formats are put together as lists of named parts and
 * go through one zip writer. make_corpus passes a single generator through all its files, so the
 * content of a file depends on the draws made for those before it. The zipf functions draw from a
 * separate ranked vocabulary, built on first use and then shared, to give text in which a few
 * words are very common and most are rare.
 */
#include "corpus.h"

#include "base/unicode_text.h"
#include "support/hand_pdf.h"

#include <fmt/format.h>
#include <zip.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quov::bench {
namespace {

namespace fs = std::filesystem;

// Plain lower-case ASCII words, with function words at the end. Words are picked by index over the
// whole list, so adding, removing or moving one changes the text that a given seed produces. The
// list also supplies the ranks after the first 20 in zipf_vocabulary.
const std::vector<std::string> kEnglish = {"trial",
                                           "phase",
                                           "endpoint",
                                           "primary",
                                           "secondary",
                                           "patients",
                                           "dose",
                                           "efficacy",
                                           "safety",
                                           "license",
                                           "royalty",
                                           "milestone",
                                           "upfront",
                                           "payment",
                                           "territory",
                                           "exclusive",
                                           "rights",
                                           "antibody",
                                           "oncology",
                                           "biomarker",
                                           "cohort",
                                           "readout",
                                           "placebo",
                                           "randomised",
                                           "arm",
                                           "response",
                                           "rate",
                                           "survival",
                                           "median",
                                           "months",
                                           "regulatory",
                                           "approval",
                                           "filing",
                                           "market",
                                           "sales",
                                           "forecast",
                                           "valuation",
                                           "deal",
                                           "partner",
                                           "option",
                                           "term",
                                           "sheet",
                                           "diligence",
                                           "manufacturing",
                                           "supply",
                                           "patent",
                                           "expiry",
                                           "formulation",
                                           "indication",
                                           "competitor",
                                           "pipeline",
                                           "asset",
                                           "preclinical",
                                           "toxicology",
                                           "enrolment",
                                           "site",
                                           "investigator",
                                           "data",
                                           "interim",
                                           "analysis",
                                           "signal",
                                           "adverse",
                                           "events",
                                           "grade",
                                           "tolerability",
                                           "pharmacokinetics",
                                           "the",
                                           "of",
                                           "and",
                                           "in",
                                           "with",
                                           "for",
                                           "at",
                                           "by",
                                           "a",
                                           "was",
                                           "were",
                                           "is",
                                           "to",
                                           "on"};

// Common characters of Chinese deal and clinical writing.
const std::u32string kChinese =
    U"临床试验阶段主要终点次要患者剂量疗效安全许可使用费里程碑首付款地区独家权利抗体肿瘤生物标志物"
    U"队列"
    U"结果安慰剂随机分组缓解率生存中位月监管批准申报市场销售预测估值交易合作伙伴选择条款尽职调查生"
    U"产供应"
    U"专利到期制剂适应症竞争产品管线资产临床前毒理入组中心研究者数据中期分析信号不良事件等级耐受药"
    U"代动力学"
    U"的了在和与为是对于以及中有我们公司项目进展";

// Works byte by byte, which suits UTF-8, since the bytes of a multi-byte character are never equal
// to these three ASCII signs. Quotes pass through unchanged, so the result fits element text but
// not attribute values.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Both ends are included, so callers that index a container pass size - 1 as the upper end. low
// must not exceed high.
int between(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// An English sentence has 8 to 22 words, a Chinese one 15 to 40 characters with a full-width stop.
std::string sentence(std::mt19937& random, bool chinese) {
    if (chinese) return chinese_text(random, between(random, 15, 40)) + "。";
    std::string s = english_words(random, between(random, 8, 22));
    // There are at least eight words, so the first character exists. The cast to unsigned char is
    // needed because toupper is undefined for negative char values.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
}

std::string paragraph(std::mt19937& random, bool chinese) {
    std::string p;
    // Drawn once before the loop; a draw in the loop condition would pick a new limit on each
    // pass.
    const int sentences = between(random, 3, 8);
    // Only English gets a space between sentences; Chinese sentences follow each other directly.
    for (int i = 0; i < sentences; ++i) p += (i && !chinese ? " " : "") + sentence(random, chinese);
    return p;
}

// Binary mode keeps newlines as they are on every platform. The stream closes on return, so
// make_corpus can ask for the file's size straight afterwards.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Packs the named parts, in the given order, into a new archive. ZIP_TRUNCATE drops the contents
// of a file already at the path.
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& parts) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, body] : parts) {
        // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees
        // it. The strings in parts must therefore stay alive and unchanged until zip_close.
        zip_source_t* source = zip_source_buffer(archive, body.data(), body.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // libzip reads the buffers and writes the archive at this point, not when the parts are added.
    zip_close(archive);
}

// Used as the XML namespace of the relationships part, not as the type of a single relationship;
// the type used in the package's root relationship is kOfficeDoc.
constexpr char kRelsType[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kOfficeDoc[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// The two defaults cover parts by file extension. A main document, slide or sheet also ends in
// .xml and would count as plain XML, so each needs an Override with its own type. The overrides
// are inserted as ready XML, without escaping.
std::string content_types(const std::string& overrides) {
    return std::string(
               R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
               R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
               R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
               R"(<Default Extension="xml" ContentType="application/xml"/>)") +
           overrides + "</Types>";
}

std::string relationships(const std::string& rels) {
    return fmt::format(
               R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="{}">)",
               kRelsType) +
           rels + "</Relationships>";
}

// The target is relative to the package root and has no leading slash, while the PartName of an
// Override for the same part starts with one: word/document.xml here, /word/document.xml there.
std::string package_rels(const std::string& target) {
    return relationships(
        fmt::format(R"(<Relationship Id="rId1" Type="{}" Target="{}"/>)", kOfficeDoc, target));
}

// Writes the three parts used here: content types, root relationship and body. The document has 4
// to 14 paragraphs, each a single run of text.
void write_docx(const fs::path& path, std::mt19937& random, bool chinese) {
    std::string body;
    const int paragraphs = between(random, 4, 14);
    for (int i = 0; i < paragraphs; ++i) {
        body += fmt::format(R"(<w:p><w:r><w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
                            xml_escaped(paragraph(random, chinese)));
    }
    write_zip(
        path,
        {{"[Content_Types].xml",
          content_types(
              R"(<Override PartName="/word/document.xml" ContentType="application/)"
              R"(vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)")},
         {"_rels/.rels", package_rels("word/document.xml")},
         {"word/document.xml",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
              body + "<w:sectPr/></w:body></w:document>"}});
}

// Each slide has to be named in four places: its own part, the slide list, the presentation's
// relationships and the content types. The loop builds all four together so that they agree, and
// the parts that list the slides are added once it ends.
void write_pptx(const fs::path& path, std::mt19937& random, bool chinese) {
    const int slides = between(random, 5, 15);
    std::vector<std::pair<std::string, std::string>> parts;
    std::string ids, rels, overrides;
    for (int s = 1; s <= slides; ++s) {
        std::string paragraphs;
        const int lines = between(random, 3, 6);
        for (int l = 0; l < lines; ++l) {
            paragraphs += fmt::format("<a:p><a:r><a:t>{}</a:t></a:r></a:p>",
                                      xml_escaped(sentence(random, chinese)));
        }
        parts.push_back(
            {fmt::format("ppt/slides/slide{}.xml", s),
             fmt::format(
                 R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                 R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                 R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">)"
                 R"(<p:cSld><p:spTree><p:sp><p:txBody>{}</p:txBody></p:sp></p:spTree></p:cSld></p:sld>)",
                 paragraphs)});
        // Slide ids start at 256, the lowest value the format allows, hence 255 + s. The
        // relationship id is s + 1, so slide 1 has id 256 and rId2, and slide 15 has id 270 and
        // rId16. The Relationship below must use the same s + 1, or the list would point at
        // another slide.
        ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + s, s + 1);
        rels += fmt::format(
            R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
            R"(relationships/slide" Target="slides/slide{}.xml"/>)",
            s + 1, s);
        overrides +=
            fmt::format(R"(<Override PartName="/ppt/slides/slide{}.xml" ContentType="application/)"
                        R"(vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)",
                        s);
    }
    parts.push_back(
        {"ppt/presentation.xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><p:sldIdLst>)" +
             ids + "</p:sldIdLst></p:presentation>"});
    parts.push_back({"ppt/_rels/presentation.xml.rels", relationships(rels)});
    parts.push_back(
        {"[Content_Types].xml",
         content_types(
             R"(<Override PartName="/ppt/presentation.xml" ContentType="application/)"
             R"(vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)" +
             overrides)});
    parts.push_back({"_rels/.rels", package_rels("ppt/presentation.xml")});
    write_zip(path, parts);
}

// Builds two sheets of 20 to 60 rows, each row a short phrase, a whole number and a sentence. As
// with slides, a sheet's part, its workbook entry, its relationship and its content type are built
// in the same pass.
void write_xlsx(const fs::path& path, std::mt19937& random, bool chinese) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string sheets, rels, overrides;
    for (int s = 1; s <= 2; ++s) {
        std::string rows;
        const int count = between(random, 20, 60);
        for (int r = 1; r <= count; ++r) {
            // Text cells are inline strings, so the workbook needs no shared-strings part. The row
            // number is repeated in each cell reference: row 7 holds A7, B7 and C7.
            rows += fmt::format(
                R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c>)"
                R"(<c r="B{0}"><v>{2}</v></c><c r="C{0}" t="inlineStr"><is><t>{3}</t></is></c></row>)",
                r, xml_escaped(chinese ? chinese_text(random, 6) : english_words(random, 3)),
                between(random, 1, 100000), xml_escaped(sentence(random, chinese)));
        }
        parts.push_back(
            {fmt::format("xl/worksheets/sheet{}.xml", s),
             R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                 rows + "</sheetData></worksheet>"});
        // Sheet number, sheetId and relationship id are all s here, unlike the slides, whose
        // relationship ids are shifted by one. The Relationship below uses the same number.
        sheets += fmt::format(R"(<sheet name="Sheet{0}" sheetId="{0}" r:id="rId{0}"/>)", s);
        rels += fmt::format(
            R"(<Relationship Id="rId{0}" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
            R"(relationships/worksheet" Target="worksheets/sheet{0}.xml"/>)",
            s);
        overrides += fmt::format(
            R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="application/)"
            R"(vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)",
            s);
    }
    parts.push_back(
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
             sheets + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", relationships(rels)});
    parts.push_back(
        {"[Content_Types].xml",
         content_types(R"(<Override PartName="/xl/workbook.xml" ContentType="application/)"
                       R"(vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)" +
                       overrides)});
    parts.push_back({"_rels/.rels", package_rels("xl/workbook.xml")});
    write_zip(path, parts);
}

// In a PDF literal string the parentheses mark the ends and the backslash starts an escape, so
// each of the three gets a backslash in front. The words in kEnglish contain none of them, so the
// present text passes through unchanged.
std::string pdf_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Takes no language flag, as its text is English only. The document has 2 to 8 pages of 20 to 40
// lines, with 12 words to a line.
void write_pdf(const fs::path& path, std::mt19937& random) {
    std::vector<std::vector<std::string>> pages(static_cast<std::size_t>(between(random, 2, 8)));
    for (auto& lines : pages) {
        const int count = between(random, 20, 40);
        for (int l = 0; l < count; ++l) lines.push_back(pdf_escaped(english_words(random, 12)));
    }
    write_bytes(path, quov::testing::text_pdf(pages));
}

}  // namespace

// Each word is drawn with equal chance and may repeat. A count of zero or less gives an empty
// string and leaves the generator untouched.
std::string english_words(std::mt19937& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += kEnglish[static_cast<std::size_t>(
            between(random, 0, static_cast<int>(kEnglish.size()) - 1))];
    }
    return out;
}

// The length is counted in characters, so the string has more bytes than that. kChinese holds one
// character per element, and one that occurs in it more than once, such as 要, comes up more often.
std::string chinese_text(std::mt19937& random, int characters) {
    std::string out;
    for (int i = 0; i < characters; ++i) {
        append_code_point(out, kChinese[static_cast<std::size_t>(
                                   between(random, 0, static_cast<int>(kChinese.size()) - 1))]);
    }
    return out;
}

// Files are made in index order from one generator, so with the same seed a larger count begins
// with the same files as a smaller one. A file already at a path is overwritten, but nothing else
// under root is removed, so leftovers from a larger run stay and are not in the returned counts.
CorpusStats make_corpus(const std::string& root, std::size_t files, std::uint32_t seed) {
    std::mt19937 random(seed);
    CorpusStats stats;
    stats.files_by_kind.assign(kKinds.size(), 0);
    for (std::size_t i = 0; i < files; ++i) {
        // Kinds take turns: with five kinds, file 0 is text, file 4 a PDF and file 5 text again.
        const std::size_t kind = i % kKinds.size();
        // The language changes with each full round of kinds. Files 0 to 4 are English, 5 to 8
        // Chinese, and 9 stays English because it is a PDF.
        const bool chinese = kKinds[kind] != "pdf" && (i / kKinds.size()) % 2 == 1;
        // A batch covers 250 consecutive indexes over all kinds, so with five kinds each batch
        // folder holds at most 50 files.
        const fs::path folder = fs::path(root) / kKinds[kind] / fmt::format("batch{:03}", i / 250);
        fs::create_directories(folder);
        const std::string stem = fmt::format("{}{:06}", chinese ? "文件" : "doc", i);
        fs::path path;
        if (kKinds[kind] == "text") {
            // Text files have indexes 0, 5, 10 and so on. The odd ones among them fall in the
            // Chinese rounds, so the .md files are the Chinese ones and the .txt files the English
            // ones.
            path = folder / (stem + (i % 2 ? ".md" : ".txt"));
            std::string text;
            const int paragraphs = between(random, 3, 15);
            for (int p = 0; p < paragraphs; ++p) text += paragraph(random, chinese) + "\n\n";
            write_bytes(path, text);
        } else if (kKinds[kind] == "word") {
            path = folder / (stem + ".docx");
            write_docx(path, random, chinese);
        } else if (kKinds[kind] == "powerpoint") {
            path = folder / (stem + ".pptx");
            write_pptx(path, random, chinese);
        } else if (kKinds[kind] == "excel") {
            path = folder / (stem + ".xlsx");
            write_xlsx(path, random, chinese);
        } else {
            // This last branch takes every kind not named above. A kind added to kKinds needs a
            // branch of its own, or its files would be written as PDFs.
            path = folder / (stem + ".pdf");
            write_pdf(path, random);
        }
        ++stats.files_by_kind[kind];
        stats.bytes += fs::file_size(path);
    }
    return stats;
}

namespace {

constexpr double kZipfExponent = 1.07;

// Gives rank r the weight 1 / (r + 1)^1.07, so the first has weight 1 and the second about 0.48.
// Counting from r + 1 avoids a division by zero at rank 0. The weights need not add up to 1, as
// the distribution scales them itself.
std::discrete_distribution<std::size_t> zipf(std::size_t ranks) {
    std::vector<double> weights(ranks);
    for (std::size_t r = 0; r < ranks; ++r)
        weights[r] = 1.0 / std::pow(static_cast<double>(r + 1), kZipfExponent);
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

// The position in this list is the frequency rank, so the order matters: 20 function words, then
// the 80 words of kEnglish, then invented words up to 20,000 entries.
const std::vector<std::string>& zipf_vocabulary() {
    static const std::vector<std::string> words = [] {
        static const char* kFunction[] = {"the",  "of",   "and",  "to", "in", "a",  "is",
                                          "was",  "for",  "with", "on", "at", "by", "that",
                                          "were", "this", "from", "as", "be", "or"};
        std::vector<std::string> list(std::begin(kFunction), std::end(kFunction));
        // Words already among the function words, such as "the", are added again. Each entry keeps
        // its own weight, so such a word is drawn at both ranks.
        for (const auto& w : kEnglish) list.push_back(w);
        // A fixed seed, separate from the caller's generator, gives the same vocabulary in each
        // run. Stored passages and later questions have to share it, or the questions would match
        // little.
        std::mt19937 random(5);
        const char* syllables[] = {"ka",  "lo",  "mi",  "ne",  "ro",   "ta",  "vi",
                                   "zu",  "pra", "sto", "gen", "tor",  "bel", "dri",
                                   "fan", "lex", "mab", "nol", "quin", "sar"};
        while (list.size() < 20000) {
            std::string word;
            const int parts = between(random, 2, 4);
            // The upper bound 19 is the last index of the 20 syllables and must follow the array
            // if it changes. Invented words are not checked for repeats.
            for (int i = 0; i < parts; ++i) word += syllables[between(random, 0, 19)];
            list.push_back(word);
        }
        return list;
    }();
    return words;
}

}  // namespace

std::string zipf_english(std::mt19937& random, int words) {
    // The weights are computed once, on the first call; doing so for 20,000 ranks at each call
    // would be costly.
    static auto ranks = zipf(zipf_vocabulary().size());
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += zipf_vocabulary()[ranks(random)];
    }
    return out;
}

std::string zipf_english_rare(std::mt19937& random, int words) {
    static auto ranks = zipf(zipf_vocabulary().size());
    std::string out;
    // The counter moves only when a word is accepted, so the result has the full number of words
    // however many draws are rejected. The number of draws taken from the generator therefore
    // varies.
    for (int i = 0; i < words;) {
        const std::size_t rank = ranks(random);
        // The first 100 entries are the real words, so the result consists of invented words from
        // the 501st entry onwards.
        if (rank < 500) continue;
        // Tests and counts in one step: the first accepted word sees 0 and gets no space, later
        // ones see 1 or more.
        if (i++) out += ' ';
        out += zipf_vocabulary()[rank];
    }
    return out;
}

std::string zipf_chinese(std::mt19937& random, int characters) {
    static auto ranks = zipf(3000);
    std::string out;
    for (int i = 0; i < characters; ++i) {
        // Ranks beyond kChinese are mapped seven code points apart: rank 1000 gives 0x4E00 + 7000,
        // which is 0x6958.
        const std::size_t rank = ranks(random);
        // The corpus's own characters first, then the start of the ideograph block.
        append_code_point(out, rank < kChinese.size() ? kChinese[rank]
                                                      : static_cast<char32_t>(0x4E00 + rank * 7));
    }
    return out;
}

// Puts up to 500 notes in each batch folder, so note 1200 goes to batch002. Each is one line of 40
// words, and the same seed and count give the same files.
void make_text_files(const std::string& root, std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path folder = fs::path(root) / fmt::format("batch{:03}", i / 500);
        fs::create_directories(folder);
        write_bytes(folder / fmt::format("note{:06}.txt", i), english_words(random, 40) + "\n");
    }
}

}  // namespace quov::bench
