/*
 * Writes a stored turn as a Word, PowerPoint or Excel file into the answers folder of its deal
 * folder, then records the file's relative path with the turn. save_answer loads a turn by id,
 * picks its title and passes it to save_answer_document, which a caller already holding a turn can
 * use directly. The bytes are built before the disk is touched, so a refused format or an answer
 * without tables creates neither folder nor file. Titles and subtitles take their day from
 * today_text, which a test can fix.
 */
#include "folders/saved_answers.h"

#include "answers/blocks.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "core/files.h"
#include "core/ui_texts.h"
#include "folders/index.h"
#include "folders/turns.h"
#include "office/docx.h"
#include "office/pptx.h"
#include "office/xlsx.h"
#include "platform/opener.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace quov {
namespace {

namespace fs = std::filesystem;

constexpr char kAskTarget[] = "quov_desktop::folders::ask";
constexpr char kTitleForm[] = "{} – {}";
constexpr char kSubtitleForm[] = "QUOV · {} · {}";
constexpr char kSourceLineForm[] = "[L{}] {} · {}";
constexpr char kDayForm[] = "%Y-%m-%d";
constexpr char kCouldNotCreate[] = "could not create {}: {}";
constexpr char kCouldNotSave[] = "could not save: {}";
constexpr char kAnswersFolderIsALink[] =
    "could not save: {} is a link, and answers are saved only into a folder inside the deal folder";
constexpr char kNotOpened[] = "saved an answer but could not open it: {}";

struct FormatInfo {
    std::string_view word;
    std::string_view extension;
};

// Has to agree with the branches of document_bytes: a new format needs a row here and a branch
// there, as save_answer_document relies on both.
constexpr FormatInfo kFormats[] = {
    {kFormatWord, "docx"}, {kFormatPowerPoint, "pptx"}, {kFormatExcel, "xlsx"}};

// Guards fixed_today, which replaces the clock for as long as it is set.
std::mutex today_lock;
std::optional<std::string> fixed_today;

std::optional<std::string_view> extension_of(std::string_view format) {
    for (const FormatInfo& info : kFormats) {
        if (info.word == format) return info.extension;
    }
    return std::nullopt;
}

bool ends_a_title(char32_t c) {
    return c == U' ' || c == U'?' || c == U'？' || c == U'.' || c == U'。';
}

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Only one level is made: a deal folder that was moved or sits on an unplugged drive must not be
// made again around the answers folder, where the index would then find it present and empty.
// An answers folder that is a link would put the answers wherever it points, outside the deal
// folder, so it is refused rather than followed.
Result<void> make_answers_folder(const fs::path& answers) {
    // Creating comes first and the existing entry is examined only on EEXIST, so no separate
    // existence check can go stale before the mkdir.
    if (::mkdir(answers.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == EEXIST) {
        // lstat looks at the entry itself; stat would follow a link to a directory and report it
        // as an ordinary directory.
        struct stat info {};
        const bool found = ::lstat(answers.c_str(), &info) == 0;
        if (found && S_ISLNK(info.st_mode))
            return fail(fmt::format(kAnswersFolderIsALink, answers.string()));
        if (found && S_ISDIR(info.st_mode)) return {};
        // Reached when the name belongs to something else, such as a plain file, or when lstat
        // failed; both are reported as not a directory.
        error = ENOTDIR;
    }
    return fail(fmt::format(kCouldNotCreate, answers.string(), system_error_text(error)));
}

// The path of `file` below `folder`, compared component by component; none outside it.
std::optional<fs::path> path_below(const fs::path& folder, const fs::path& file) {
    std::vector<fs::path> folder_parts;
    for (const auto& part : folder) {
        // A trailing slash yields an empty last part; skipping it makes "/deals/a/" and "/deals/a"
        // equal.
        if (!part.empty()) folder_parts.push_back(part);
    }
    fs::path rest;
    std::size_t matched = 0;
    for (const auto& part : file) {
        if (part.empty()) continue;
        if (matched < folder_parts.size()) {
            // Whole components are compared, so "/deals/ab/x.docx" is not below "/deals/a",
            // although the strings share that prefix.
            if (part != folder_parts[matched]) return std::nullopt;
            ++matched;
        } else {
            rest /= part;
        }
    }
    // A file path that ends before the folder's does, or equals it, has nothing below the folder
    // to answer.
    if (matched < folder_parts.size() || rest.empty()) return std::nullopt;
    return rest;
}

std::vector<std::string> source_lines(const std::vector<Source>& sources) {
    std::vector<std::string> lines;
    lines.reserve(sources.size());
    for (const Source& source : sources) {
        // Prints the file's name without its directories, under the number the source carried in
        // the question.
        lines.push_back(fmt::format(kSourceLineForm, source.number, file_name_of(source.file),
                                    locator_label(source.unit, source.page, source.name)));
    }
    return lines;
}

struct DocumentText {
    std::string heading;
    std::string subtitle;
    std::vector<std::string> source_lines;
};

Result<std::string> document_bytes(std::string_view format, const DocumentText& text,
                                   const std::string& answer, const UiTexts& texts) {
    if (format == kFormatWord) {
        return write_docx(text.heading, text.subtitle, answer, text.source_lines,
                          texts.sources_from_files);
    }
    if (format == kFormatPowerPoint) {
        return write_pptx(text.heading, text.subtitle, answer, text.source_lines,
                          texts.sources_from_files);
    }
    if (format == kFormatExcel) {
        // A workbook holds only the answer's tables; heading, subtitle and source lines are left
        // out, and an answer without a table is refused.
        const auto tables = answer_tables(answer);
        if (tables.empty()) return fail(kRejectNoTable);
        return write_xlsx(tables, texts.table_title);
    }
    return fail(kRejectFormat);
}

}  // namespace

std::string today_text() {
    {
        std::lock_guard guard(today_lock);
        if (fixed_today) return *fixed_today;
    }
    const std::time_t now = std::time(nullptr);
    // Uses the local calendar day. localtime_r fills this caller's buffer, so tasks saving at the
    // same time do not share one.
    std::tm local{};
    localtime_r(&now, &local);
    char day[32] = {};
    std::strftime(day, sizeof day, kDayForm, &local);
    return day;
}

void fix_today_for_tests(std::optional<std::string> day) {
    std::lock_guard guard(today_lock);
    fixed_today = std::move(day);
}

std::string first_look_title(std::string_view deck_path) {
    std::string_view name = file_name_of(deck_path);
    // Drops only the last extension: "plan.v2.pptx" gives "plan.v2".
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return fmt::format(kTitleForm, name, ui_texts().first_look_title);
}

// Folds each run of white space into one space, written only when another character follows, so
// none leads or trails. "  What  is it? " on 2024-05-01 becomes "What is it – 2024-05-01".
std::string question_title(std::string_view question, std::string_view day) {
    std::u32string words;
    bool gap = false;
    for (char32_t c : code_points(question)) {
        if (is_white_space(c)) {
            gap = !words.empty();
            continue;
        }
        if (gap) words.push_back(U' ');
        gap = false;
        words.push_back(c);
    }
    // The cut counts code points, so it cannot split a UTF-8 sequence. It comes before the
    // stripping, which then also removes a space or stop that the cut left at the end.
    if (words.size() > kTitleQuestionChars) words.resize(kTitleQuestionChars);
    while (!words.empty() && ends_a_title(words.back())) words.pop_back();
    return fmt::format(kTitleForm, utf8_of(words), day);
}

Result<std::string> save_answer_document(const Turn& turn, std::string_view format,
                                         std::string_view title, bool open) {
    auto db = folder_index();
    if (!db) return db.error();
    auto found = folder_by_id(db->get(), turn.folder_id);
    if (!found) return found.error();
    if (!*found) return fail(kUnknownFolder);
    const Folder& folder = **found;

    auto sources = read_sources(turn.sources);
    const UiTexts& texts = ui_texts();
    DocumentText text;
    // A review's question is a deck path, so the given title heads the document instead.
    text.heading = turn.kind == kTurnKindReview ? std::string(title) : turn.question;
    text.subtitle = fmt::format(kSubtitleForm, folder.name, today_text());
    // Sources that cannot be read cost the document its source list, not the save.
    if (sources) text.source_lines = source_lines(*sources);

    auto bytes = document_bytes(format, text, turn.answer, texts);
    if (!bytes) return bytes.error();
    // Always has a value here, because document_bytes has already refused formats outside
    // kFormats.
    const std::string_view extension = *extension_of(format);

    const fs::path answers = fs::path(folder.path) / texts.answers_folder_name;
    if (auto made = make_answers_folder(answers); !made) return made.error();
    const std::string name = safe_file_name(fmt::format("{}.{}", title, extension), extension);
    auto saved = save_new_file(answers, name, *bytes);
    if (!saved) return fail(fmt::format(kCouldNotSave, saved.error_text()));

    // Built from the path save_new_file answered, not from the name asked for, and kept relative
    // to the deal folder.
    auto relative = relative_saved_path(path_below(folder.path, *saved));
    if (!relative) return fail(kRejectPrefixNotFound);
    // The list is extended from the turn passed in and handed over whole, so that turn must carry
    // the paths recorded so far.
    std::vector<std::string> files = read_saved_files(turn.saved_files);
    files.push_back(*relative);
    if (auto recorded = save_turn_files(db->get(), turn.id, files); !recorded)
        return recorded.error();

    if (open) {
        // The file is saved and recorded by now, so a failure to open it is only logged.
        if (auto opened = opener::open_file(saved->string()); !opened)
            log_warn(kAskTarget, kNotOpened, opened.error_text());
    }
    return std::move(relative.value());
}

Result<std::string> save_answer(std::int64_t turn_id, std::string_view format) {
    // Declared outside the block so the turn outlives the lookup's connection, which closes before
    // save_answer_document opens its own.
    std::optional<Turn> turn;
    {
        auto db = folder_index();
        if (!db) return db.error();
        auto found = turn_by_id(db->get(), turn_id);
        if (!found) return found.error();
        if (!*found) return fail(kRejectUnknownAnswer);
        turn = std::move(found.value());
    }
    // For a review the question holds the deck path, so the title comes from the file name rather
    // than from question words and a day.
    const std::string title = turn->kind == kTurnKindReview
                                  ? first_look_title(turn->question)
                                  : question_title(turn->question, today_text());
    return save_answer_document(*turn, format, title, true);
}

}  // namespace quov
