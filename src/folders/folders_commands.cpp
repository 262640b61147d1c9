/*
 * Holds the bodies of the deal folder commands and ties them to their names in
 * register_folder_commands. Apart from the overview, a body asks folder_index for its connection
 * on each call, and it answers JSON or the first error it meets. Adding a folder first blocks on
 * the folder picker, whose callback answers through a shared one-shot channel, and checks the
 * choice before a row is written. Adding and removing also tell the running index, if there is
 * one. The overview and its poll mark instead keep a reader per thread and reopen it when the
 * store's path changes.
 */
#include "folders/folders_commands.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/unicode_text.h"
#include "base/url.h"
#include "core/commands.h"
#include "core/held_poll.h"
#include "core/ui_texts.h"
#include "folders/drop.h"
#include "folders/index.h"
#include "folders/overview.h"
#include "folders/records.h"
#include "folders/viewer.h"
#include "platform/dialogs.h"
#include "readers/path_text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr char kFoldersTarget[] = "quov_desktop::folders";
constexpr char kTooBroad[] = "too_broad";
constexpr char kChannelClosed[] = "channel closed";
constexpr char kLateChoice[] = "folder choice arrived after the request ended";
constexpr char kNameNotText[] =
    "the folder's path is not valid UTF-8 text, so QUOV could not find it again; rename it and add "
    "it again";
constexpr char kNotAQuovPage[] = "not a QUOV page";
constexpr char kNoCompanyName[] = "no company name";
// Counted in code points, not bytes, and applied to the name, the detail and the link alike.
constexpr std::size_t kCompanyFieldLimit = 300;
constexpr std::int64_t kSentListed = 300;
constexpr std::int64_t kEventsListed = 8;
constexpr std::size_t kOutputsListed = 6;

ordered_json optional_json(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// ---- the folder picker's one-shot answer ----

struct PickerChannel {
    // Guards the fields below; the sender and the waiting request reach them from different sides.
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;  // answered, or the picker let go of its callback without answering
    // Set once the wait is over, so that an answer coming after it is logged rather than stored.
    bool receiver_gone = false;
    // Has three layers: the outer optional is empty when no answer came, the Result carries a
    // failure of the picker, and the inner optional is empty when no folder was chosen.
    std::optional<Result<std::optional<std::string>>> answer;
};

// Held by the picker's callback; when the last copy goes without an answer, the channel closes.
struct PickerSender {
    explicit PickerSender(std::shared_ptr<PickerChannel> to) : channel(std::move(to)) {}
    // Copies of the callback share one sender through a shared_ptr. A copied sender would close
    // the channel as soon as the first copy was destroyed.
    PickerSender(const PickerSender&) = delete;
    PickerSender& operator=(const PickerSender&) = delete;
    std::shared_ptr<PickerChannel> channel;
    ~PickerSender() {
        {
            // Runs after a sent answer too, which does no harm: done is already true and the
            // answer stays in place.
            std::lock_guard guard(channel->lock);
            channel->done = true;
        }
        channel->answered.notify_all();
    }
    void send(Result<std::optional<std::string>> answer) const {
        {
            std::lock_guard guard(channel->lock);
            if (channel->receiver_gone) {
                log_warn(kFoldersTarget, kLateChoice);
                return;
            }
            // The first answer wins; another one that arrives before the receiver has woken is
            // dropped.
            if (channel->done) return;
            channel->answer = std::move(answer);
            channel->done = true;
        }
        channel->answered.notify_all();
    }
};

// Shows the picker and blocks the calling thread, with no time limit, until the channel is done.
Result<std::optional<std::string>> ask_for_folder() {
    auto channel = std::make_shared<PickerChannel>();
    {
        // The inner block lets go of this function's own reference before the wait. If it were
        // kept, a picker that dropped its callback without answering would never run the sender's
        // destructor, and the wait would not end.
        auto sender = std::make_shared<PickerSender>(channel);
        const auto home = home_folder();
        const UiTexts& texts = ui_texts();
        const dialogs::FolderPicker picker{
            std::string(texts.choose_deal_folder_prompt),
            home ? std::optional<std::string>(home->string()) : std::nullopt,
            std::string(texts.picker_cancel), std::string(texts.picker_choose)};
        dialogs::pick_folder(picker, [sender](Result<std::optional<std::string>> answer) {
            sender->send(std::move(answer));
        });
    }
    std::unique_lock guard(channel->lock);
    // The condition is tested before sleeping, so an answer given while pick_folder was still
    // running is not missed, and a wakeup without cause goes back to waiting.
    channel->answered.wait(guard, [&] { return channel->done; });
    channel->receiver_gone = true;
    if (!channel->answer) return fail(kChannelClosed);
    return std::move(*channel->answer);
}

// ---- text rules of the company link ----

// Trimmed at both ends, then cut to its first `limit` characters.
std::u32string trimmed_and_cut(std::string_view text, std::size_t limit) {
    // Works on code points so that the cut cannot split a character's bytes.
    std::u32string chars = code_points(text);
    std::size_t start = 0, end = chars.size();
    while (start < end && is_white_space(chars[start])) ++start;
    while (end > start && is_white_space(chars[end - 1])) --end;
    // With a limit of 3, "  Acme  " has start 2 and end 6 and gives "Acm". The result is not
    // trimmed again, so "Acme Corp" cut to 5 keeps its trailing space.
    return chars.substr(start, std::min(end - start, limit));
}

// ---- bodies ----

Result<ordered_json> add_folder(const CommandArgs&, const Caller&) {
    auto picked = ask_for_folder();
    if (!picked) return picked.error();
    // No folder was chosen; this is answered as null rather than as an error.
    if (!*picked) return ordered_json(nullptr);
    const std::string path = **picked;
    // Both checks come before the index is opened, so a refused choice leaves no row behind.
    if (!is_well_formed_utf8(path)) return fail(kNameNotText);
    if (choice_is_too_broad(path, home_folder())) return fail(kTooBroad);
    auto db = folder_index();
    if (!db) return db.error();
    auto folder = add_folder_row(db->get(), path);
    if (!folder) return folder.error();
    // The row is kept even while no index runs; the watch and the scan are then not asked for
    // here.
    if (const FolderIndex* index = running_folder_index()) {
        watch_folder(*index, folder->id, folder->path);
        queue_scan(*index, folder->id);
    }
    return ordered_json(folder->id);
}

// Opens the store first, so that a store that cannot be opened leaves the index's view of the
// folder alone. The index then forgets the folder before its rows go, and the rows go in one
// transaction.
Result<ordered_json> remove_folder(const CommandArgs& args, const Caller&) {
    const FolderId id = args.integer("id");
    auto db = folder_index();
    if (!db) return db.error();
    if (const FolderIndex* index = running_folder_index()) forget_folder(*index, id);
    auto transaction = Transaction::begin(db->get());
    if (!transaction) return transaction.error();
    if (auto removed = remove_folder_rows(db->get(), id); !removed) return removed.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
    // Counts the overview read before the rows went must not be kept for a later folder that
    // gets the same id.
    if (const FolderIndex* index = running_folder_index()) index->progress->remove(id);
    return ordered_json(nullptr);
}

Result<ordered_json> set_auto_review(const CommandArgs& args, const Caller&) {
    auto db = folder_index();
    if (!db) return db.error();
    auto set = set_folder_auto_review(db->get(), args.integer("id"), args.flag("on"));
    if (!set) return set.error();
    return ordered_json(nullptr);
}

// The link is trimmed and cut before it is checked, so the text that passes is_site_path is the
// text that gets stored. The name must not be empty after trimming, while the detail may be.
Result<ordered_json> link_company(const CommandArgs& args, const Caller&) {
    const auto link = trimmed_and_cut(args.text("link"), kCompanyFieldLimit);
    if (!is_site_path(utf8_of(link))) return fail(kNotAQuovPage);
    const auto name = trimmed_and_cut(args.text("name"), kCompanyFieldLimit);
    if (name.empty()) return fail(kNoCompanyName);
    const auto detail = trimmed_and_cut(args.text("detail"), kCompanyFieldLimit);
    auto db = folder_index();
    if (!db) return db.error();
    auto set = set_folder_company(db->get(), args.integer("id"),
                                  LinkedCompany{utf8_of(name), utf8_of(detail), utf8_of(link)});
    if (!set) return set.error();
    return ordered_json(nullptr);
}

Result<ordered_json> unlink_company(const CommandArgs& args, const Caller&) {
    auto db = folder_index();
    if (!db) return db.error();
    // Storing nullopt as the company is what removes the link.
    if (auto set = set_folder_company(db->get(), args.integer("id"), std::nullopt); !set)
        return set.error();
    return ordered_json(nullptr);
}

Result<ordered_json> overview(const CommandArgs&, const Caller&) {
    // The folder page polls this every second from the main thread, where its connection stays.
    thread_local OverviewReader reader;
    const FolderIndex* index = running_folder_index();
    if (!index) return fail(kDealFoldersUnavailable);
    // Opens a connection on the thread's first call and again when the index has moved to another
    // store; other calls reuse it.
    if (!reader.db || reader.store_path != index->store_path) {
        auto db = folder_index();
        if (!db) return db.error();
        // Starts from a fresh reader so that nothing held for the former store carries over. A
        // failed open returned above and left the old reader as it was.
        reader = OverviewReader{};
        reader.store_path = index->store_path;
        reader.db = std::move(db.value());
    }
    auto entries = read_overview(reader, *index->progress);
    if (!entries) return entries.error();
    ordered_json list = ordered_json::array();
    for (const FolderOverview& f : *entries) {
        // Stays null for a folder without reading progress, so the page can tell that from 0 of 0.
        ordered_json reading = nullptr;
        if (f.reading)
            reading = ordered_json{{"done", f.reading->done}, {"total", f.reading->total}};
        list.push_back(ordered_json{
            {"id", f.id},
            {"name", f.name},
            {"path", f.path},
            {"present", f.present},
            {"counts", {{"files", f.files}, {"read", f.read}, {"problems", f.problems}}},
            {"reading", reading},
            {"reviewing", f.reviewing},
            {"auto_review", f.auto_review}});
    }
    return list;
}

// The overview's mark for a held poll, on the poll's thread; none while there is no index.
std::optional<std::string> overview_poll_mark() {
    // Shared by all threads, hence atomic, while the readers are per thread. Each reopening takes
    // the next number, starting with 1, so no two openings carry the same one.
    static std::atomic<std::uint64_t> opened{0};
    thread_local OverviewMarkReader reader;
    const FolderIndex* index = running_folder_index();
    if (!index) return std::nullopt;
    if (!reader.db || reader.store_path != index->store_path) {
        auto db = folder_index();
        if (!db) return std::nullopt;
        reader = OverviewMarkReader{};
        reader.store_path = index->store_path;
        reader.db = std::move(db.value());
        reader.opened = ++opened;
    }
    // A mark that cannot be made is answered as none, like a missing index or a store that does
    // not open; the error itself is not passed on.
    auto mark = overview_mark(reader, *index->progress);
    if (!mark) return std::nullopt;
    return std::move(mark.value());
}

Result<ordered_json> files(const CommandArgs& args, const Caller&) {
    auto db = folder_index();
    if (!db) return db.error();
    auto rows = folder_files(db->get(), args.integer("id"));
    if (!rows) return rows.error();
    ordered_json list = ordered_json::array();
    // A kind or detail that is not set goes out as null, so the rows share the same keys.
    for (const FileRow& f : *rows) {
        list.push_back(ordered_json{{"path", f.rel_path},
                                    {"kind", optional_json(f.kind)},
                                    {"status", f.status},
                                    {"detail", optional_json(f.detail)},
                                    {"passages", f.passages},
                                    {"size", f.size}});
    }
    return list;
}

Result<ordered_json> sent(const CommandArgs& args, const Caller&) {
    auto db = folder_index();
    if (!db) return db.error();
    // The id may be left out of this command, and it is handed on as an optional. Entries may lack
    // a folder as well, and those carry a null folder_id.
    auto entries = recent_sent(db->get(), args.optional_integer("id"), kSentListed);
    if (!entries) return entries.error();
    ordered_json list = ordered_json::array();
    for (const SentEntry& entry : *entries) {
        list.push_back(ordered_json{
            {"sent_at", entry.sent_at},
            {"folder_id", entry.folder_id ? ordered_json(*entry.folder_id) : ordered_json(nullptr)},
            {"question", entry.question},
            {"file", entry.file},
            {"locator", entry.locator},
            {"text", entry.text}});
    }
    return list;
}

// Keeps two cases apart: a failed query is an error, while a folder without a linked company is
// null.
Result<ordered_json> company_of(sqlite3* db, FolderId id) {
    auto company = folder_company(db, id);
    if (!company) return company.error();
    if (!*company) return ordered_json(nullptr);
    const LinkedCompany& linked = **company;
    return ordered_json{{"name", linked.name}, {"detail", linked.detail}, {"link", linked.link}};
}

Result<ordered_json> events_of(sqlite3* db, FolderId id) {
    auto events = recent_folder_events(db, id, kEventsListed);
    if (!events) return events.error();
    ordered_json list = ordered_json::array();
    for (const FolderEvent& event : *events)
        list.push_back(ordered_json{{"at", event.at}, {"kind", event.kind}, {"text", event.text}});
    return list;
}

// The documents saved into the folder's answers folder, newest first.
ordered_json context_entries(const std::string& folder_path) {
    const std::string answers_name(ui_texts().answers_folder_name);
    const std::string answers = (std::filesystem::path(folder_path) / answers_name).string();
    std::vector<std::pair<std::int64_t, std::string>> kept;
    // An answers folder that cannot be opened, for instance because it does not exist yet, gives
    // an empty list and no error.
    if (DIR* dir = opendir(answers.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            // The leading dot covers "." and ".." as well as hidden files.
            if (name.empty() || name.starts_with(".") || name.starts_with("~")) continue;
            struct stat info {};
            // lstat does not follow links, so a symbolic link is left out even when it points to a
            // regular file.
            if (lstat((answers + "/" + entry->d_name).c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            // Whole milliseconds: 5 s and 250,000,000 ns give 5,250.
            const std::int64_t modified_ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                                             info.st_mtim.tv_nsec / 1'000'000;
            // The path is relative to the deal folder, with the answers folder's name in front.
            kept.push_back({modified_ms, answers_name + "/" + utf8_replacing_bytes(name)});
        }
        closedir(dir);
    }
    // Files with equal times keep the order in which the directory gave them. The cut comes after
    // the sort, so the newest ones are those that stay.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (kept.size() > kOutputsListed) kept.resize(kOutputsListed);
    ordered_json list = ordered_json::array();
    for (const auto& [modified, path] : kept)
        list.push_back(ordered_json{{"path", path}, {"modified", modified}});
    return list;
}

// Gathers the company, the events and the saved documents into one answer. An unknown folder or a
// failed query fails the whole command.
Result<ordered_json> context(const CommandArgs& args, const Caller&) {
    const FolderId id = args.integer("id");
    std::string folder_path;
    ordered_json company, events;
    {
        // The connection lives in this block alone and is let go before the directory is read,
        // which needs nothing but the copied path.
        auto db = folder_index();
        if (!db) return db.error();
        auto folder = folder_by_id(db->get(), id);
        if (!folder) return folder.error();
        if (!*folder) return fail(kUnknownFolder);
        folder_path = (*folder)->path;
        auto linked = company_of(db->get(), id);
        if (!linked) return linked.error();
        company = std::move(linked.value());
        auto recent = events_of(db->get(), id);
        if (!recent) return recent.error();
        events = std::move(recent.value());
    }
    return ordered_json{
        {"company", company}, {"events", events}, {"outputs", context_entries(folder_path)}};
}

// The path's components, "." and trailing "/" dropped.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    // Works on the text of the path; no links are resolved. "/home/u/" normalizes to "/", "home",
    // "u" and an empty last part, which is dropped, leaving three.
    for (const auto& part : path.lexically_normal()) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part.string());
    }
    return parts;
}

}  // namespace

// Refuses the root, the home folder and every folder above it, by testing whether the chosen path
// is a leading part of home. With home "/home/u" of three parts, "/home" matches in both of its
// parts and is refused, while "/home/u/deals" has four parts and is allowed.
bool choice_is_too_broad(const std::filesystem::path& chosen,
                         const std::optional<std::filesystem::path>& home) {
    const auto chosen_parts = components(chosen);
    if (chosen_parts.size() <= 1) return true;  // the root: no parent
    if (!home) return false;
    const auto home_parts = components(*home);
    // The size test has to come first: std::equal reads as many parts from home as the choice has.
    return home_parts.size() >= chosen_parts.size() &&
           std::equal(chosen_parts.begin(), chosen_parts.end(), home_parts.begin());
}

void register_folder_commands() {
    attach_command_body("deals_add_folder", add_folder);
    attach_command_body("deals_remove_folder", remove_folder);
    attach_command_body("deals_set_auto_review", set_auto_review);
    attach_command_body("deals_link_company", link_company);
    attach_command_body("deals_unlink_company", unlink_company);
    attach_command_body("deals_overview", overview);
    // Must use the same name as the command above, since the mark belongs to the held poll of that
    // command.
    set_poll_mark("deals_overview", overview_poll_mark);
    attach_command_body("deals_files", files);
    attach_command_body("deals_sent", sent);
    attach_command_body("deals_context", context);
    register_viewer_commands();
    register_drop_commands();
}

}  // namespace quov
