/*
 * Turns a folder id and a path into an opened file, an opened folder or a PDF shown at a cited
 * page. The commands look the folder up first, and a file path is then canonicalised and checked
 * against that folder before the opener or the viewer gets it. Errors up to that handover go back
 * to the caller. What fails later, on the main thread, is logged, because the command has already
 * answered by then.
 */
#include "folders/viewer.h"

#include "base/log.h"
#include "base/unicode_text.h"
#include "core/commands.h"
#include "folders/index.h"
#include "folders/records.h"
#include "platform/opener.h"
#include "platform/pdfview.h"
#include "platform/web.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr char kViewerTarget[] = "quov_desktop::folders::viewer";
constexpr char kCouldNotOpenFile[] = "could not open the file: {}";
constexpr char kCouldNotOpenFolder[] = "could not open the folder: {}";
constexpr char kCouldNotShowPage[] = "could not show the cited page: {}";

constexpr std::size_t kShortestPhrase = 6;
constexpr std::size_t kLongCut = 40;
constexpr std::size_t kShortCut = 16;
constexpr std::size_t kEnoughPhrases = 4;

std::optional<std::string> canonical(const std::string& path) {
    // The path goes to realpath as a C string, which would end at an embedded NUL, so a shorter
    // path than the one given would be resolved.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // With a null second argument realpath allocates its result, which is why free is the deleter.
    // It also needs the path to exist, so a missing file gives nullopt.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

std::u32string trimmed(std::u32string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && is_white_space(text[start])) ++start;
    while (end > start && is_white_space(text[end - 1])) --end;
    return std::u32string(text.substr(start, end - start));
}

Result<std::string> resolved_file(FolderId id, const std::string& relative) {
    auto folder = known_folder(id);
    if (!folder) return folder.error();
    return resolve_in_folder(folder->path, relative);
}

Result<void> open_with_opener(const std::string& path) {
    if (auto opened = opener::open_file(path); !opened)
        return fail(fmt::format(kCouldNotOpenFile, opened.error_text()));
    return {};
}

Result<ordered_json> open_file_command(const CommandArgs& args, const Caller&) {
    auto path = resolved_file(args.integer("id"), args.text("path"));
    if (!path) return path.error();
    if (auto opened = open_with_opener(*path); !opened) return opened.error();
    return ordered_json(nullptr);
}

Result<ordered_json> show_folder_command(const CommandArgs& args, const Caller&) {
    auto folder = known_folder(args.integer("id"));
    if (!folder) return folder.error();
    if (auto opened = opener::open_file(folder->path); !opened)
        return fail(fmt::format(kCouldNotOpenFolder, opened.error_text()));
    return ordered_json(nullptr);
}

Result<ordered_json> open_source_command(const CommandArgs& args, const Caller&) {
    auto opened = open_folder_file(args.integer("id"), args.text("path"),
                                   args.optional_count("page"), args.optional_text("quote"));
    if (!opened) return opened.error();
    return ordered_json(nullptr);
}

}  // namespace

Result<Folder> known_folder(FolderId id) {
    auto db = folder_index();
    if (!db) return db.error();
    auto folder = folder_by_id(db->get(), id);
    if (!folder) return folder.error();
    // A lookup that worked but matched no row arrives as an empty optional, which is different
    // from a store error.
    if (!*folder) return fail(kUnknownFolder);
    return std::move(**folder);
}

Result<std::string> resolve_in_folder(const std::string& folder, const std::string& relative) {
    // The root is canonicalised too. If the stored folder were itself a symbolic link, the file's
    // resolved path would not begin with it.
    const auto root = canonical(folder);
    if (!root) return fail(kFolderNotAvailable);
    std::string joined;
    if (relative.empty()) {
        joined = *root;
    } else if (relative.front() == '/') {
        // An absolute path is taken as it stands and still has to pass the containment check
        // below.
        joined = relative;
    } else {
        joined = *root + "/" + relative;
    }
    const auto file = canonical(joined);
    // Existence is tested before containment, so a missing path outside the folder reports that
    // the file is gone.
    if (!file) return fail(kFileNoLongerThere);
    if (!lies_inside(*root, *file)) return fail(kNotAFileOfThisFolder);
    return *file;
}

bool lies_inside(const std::string& folder, const std::string& path) {
    // The root already ends in a slash, so the test below would look at the character after it:
    // for "/etc" that is 'e', and the path would be refused.
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (!path.starts_with(folder)) return false;
    // The prefix must end at a component boundary: "/a/deals/x" starts with "/a/deal", but its
    // character 7 is 's', so it is outside.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::vector<std::string> search_phrases(std::string_view quote) {
    std::vector<std::string> phrases;
    const std::u32string text = code_points(quote);
    std::size_t start = 0;
    // The limit is tested once per line and a line can add two phrases, so a start with three can
    // end with five.
    while (start <= text.size() && phrases.size() < kEnoughPhrases) {
        std::size_t end = text.find(U'\n', start);
        if (end == std::u32string::npos) end = text.size();
        const std::u32string piece = trimmed(std::u32string_view(text).substr(start, end - start));
        start = end + 1;
        if (piece.size() < kShortestPhrase) continue;
        // A line of 16 characters or fewer gives the same text for both cuts, and the search below
        // drops the second.
        for (std::size_t cut : {kLongCut, kShortCut}) {
            const std::u32string candidate = trimmed(std::u32string_view(piece).substr(0, cut));
            // Trimming after the cut can shorten a candidate again: two letters followed by a long
            // gap leave two characters of the first 16.
            if (candidate.size() < kShortestPhrase) continue;
            std::string phrase = utf8_of(candidate);
            if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end())
                phrases.push_back(std::move(phrase));
        }
    }
    return phrases;
}

bool names_a_pdf(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // The length test also keeps std::equal, which takes no end for its second range, within
    // "pdf".
    if (dot == std::string_view::npos || path.size() - dot - 1 != 3) return false;
    const std::string_view extension = path.substr(dot + 1);
    return std::equal(extension.begin(), extension.end(), "pdf", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

Result<void> open_folder_file(FolderId id, const std::string& relative,
                              std::optional<std::uint32_t> page,
                              const std::optional<std::string>& quote) {
    auto path = resolved_file(id, relative);
    if (!path) return path.error();
    // Without a page even a PDF goes to the opener, and the quote is then ignored.
    if (!names_a_pdf(relative) || !page) return open_with_opener(*path);
    std::vector<std::string> phrases = quote ? search_phrases(*quote) : std::vector<std::string>{};
    // The closure owns the path and the phrases, since this function's locals may be gone when it
    // runs. Success here means the request was handed over.
    web::run_on_main([file = std::move(*path), phrases = std::move(phrases), at = *page] {
        if (auto shown = pdfview::show_pdf(file, phrases, at); !shown)
            log_warn(kViewerTarget, kCouldNotShowPage, shown.error_text());
    });
    return {};
}

void register_viewer_commands() {
    pdfview::ViewerHooks hooks;
    // Takes failures the viewer reports through its hook, and logs them with the same text as a
    // failed show_pdf call.
    hooks.failed = [](const std::string&, const std::string& reason) {
        log_warn(kViewerTarget, kCouldNotShowPage, reason);
    };
    pdfview::set_viewer_hooks(std::move(hooks));
    attach_command_body("deals_open_file", open_file_command);
    attach_command_body("deals_show_folder", show_folder_command);
    attach_command_body("deals_open_source", open_source_command);
}

}  // namespace quov
