// Records read from the deal-folder store and the named queries over it. Every operation takes a
// connection the caller opened and opens no transaction of its own; `folder_index` (index.h) is
// how a command or task gets its connection. ScanProgress is what a running scan shares with the
// listings: its reading progress and its folder's file counts.
#pragma once

#include "folders/store.h"
#include "readers/outcome.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr char kDealFoldersUnavailable[] = "deal folders are not available";
inline constexpr char kCouldNotOpenIndex[] = "could not open the deal folder index: {}";
inline constexpr char kUnknownFolder[] = "unknown folder";

struct Folder {
    FolderId id = 0;
    std::string path;
    std::string name;
};

struct FileRow {
    std::string rel_path;
    std::optional<std::string> kind;
    std::string status;
    std::optional<std::string> detail;
    std::int64_t passages = 0;
    std::int64_t size = 0;
};

struct IndexedFile {
    std::int64_t id = 0;
    std::string rel_path;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::string status;
};

struct ReadingProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const ReadingProgress&) const = default;
};

// A folder's files by their status, as the overview shows them.
struct FolderCounts {
    std::int64_t files = 0;  // all but the unsupported
    std::int64_t read = 0;
    std::int64_t problems = 0;  // failed, no text or too large
    bool operator==(const FolderCounts&) const = default;
};

struct SentEntry {
    std::int64_t sent_at = 0;
    std::optional<std::int64_t> folder_id;
    std::string question;
    std::string file;
    std::string locator;
    std::string text;
};

struct DeckPassage {
    Unit unit = Unit::Section;
    std::uint32_t number = 0;
    std::optional<std::string> name;
    std::string text;
};

struct Turn {
    std::int64_t id = 0;
    FolderId folder_id = 0;
    std::int64_t asked_at = 0;
    std::string kind;
    std::string question;
    std::string answer;
    std::string sources;
    std::optional<std::string> conversation_id;
    std::optional<std::string> conversation_url;
    bool partial = false;
    std::string saved_files;
};

struct LinkedCompany {
    std::string name;
    std::string detail;
    std::string link;
};

// A file read or a question asked in a folder, for its recent activity.
struct FolderEvent {
    std::int64_t at = 0;
    std::string kind;  // "file", "question" or "review"
    std::string text;
};

// What the scan of one folder shows while it runs; either part may not be set yet.
struct RunningScan {
    std::optional<ReadingProgress> reading;
    std::optional<FolderCounts> counts;
};

// The running scans at one moment, and per folder how many of its scans had ended (or how often
// it had been forgotten) by then: a folder's counts read from the store stay true until its number
// grows, since only a scan writes file rows.
struct ScanStates {
    std::map<FolderId, RunningScan> running;
    std::map<FolderId, std::uint64_t> ended;
};

// The ScanStates of this index, behind their own lock. The lock is held only for one write,
// removal, lookup or copy.
class ScanProgress {
public:
    void set(FolderId id, ReadingProgress progress);
    // The folder's counts as the scan has just written them.
    void set_counts(FolderId id, FolderCounts counts);
    // Ends the folder's entry: at the end of its scan, or when the folder is forgotten.
    void remove(FolderId id);
    std::optional<ReadingProgress> get(FolderId id) const;
    ScanStates states() const;
    // How many writes and removals there have been: the states differ only after it moved.
    std::uint64_t changes() const;

private:
    mutable std::mutex lock_;
    ScanStates states_;
    std::uint64_t changes_ = 0;
};

// Adds `n` files of the given status (a files row's) to the counts; -1 takes one away.
void count_file(FolderCounts& counts, std::string_view status, std::int64_t n);
FolderCounts counts_of(const std::vector<IndexedFile>& files);

// The column list the turns queries select.
inline constexpr char kTurnColumns[] =
    "id, folder_id, asked_at, kind, question, answer, sources,\n"
    "     conversation_id, conversation_url, partial, saved_files";

Result<std::vector<Folder>> list_folders(sqlite3* db);
Result<std::optional<Folder>> folder_by_id(sqlite3* db, FolderId id);
// When the folder was added; none when no folder has the id. Work for a folder notes it as it
// begins and writes only while the folder of that id is still the one added then.
Result<std::optional<std::int64_t>> folder_added_at(sqlite3* db, FolderId id);
// Adds the folder (or keeps the existing row of the same path) and answers it. A new folder's id
// lies above every folder id the store's tables name and above its mark, where it keeps one.
Result<Folder> add_folder_row(sqlite3* db, const std::string& path);
// False for a folder that does not exist.
Result<bool> folder_auto_review(sqlite3* db, FolderId id);
Result<void> set_folder_company(sqlite3* db, FolderId id,
                                const std::optional<LinkedCompany>& company);
Result<std::vector<FileRow>> folder_files(sqlite3* db, FolderId id);
// The folder's row, its files and passages (by cascade) and their search terms; the sent log keeps
// its entries. Run inside the caller's transaction.
Result<void> remove_folder_rows(sqlite3* db, FolderId id);
Result<void> set_folder_auto_review(sqlite3* db, FolderId id, bool on);
// The linked company, or none while its name or link is unset.
Result<std::optional<LinkedCompany>> folder_company(sqlite3* db, FolderId id);
// Newest first, at most `limit`: of one folder, or of all when `folder` is none.
Result<std::vector<SentEntry>> recent_sent(sqlite3* db, std::optional<FolderId> folder,
                                           std::int64_t limit);
// Files read and questions asked, newest first, at most `limit`.
Result<std::vector<FolderEvent>> recent_folder_events(sqlite3* db, FolderId id, std::int64_t limit);
Result<void> delete_file_passages(sqlite3* db, std::int64_t file_id);
Result<void> save_turn_files(sqlite3* db, std::int64_t turn_id,
                             const std::vector<std::string>& paths);

// Inserts the turn (its id is ignored) and answers the new row's id. Given the time its folder was
// added, a folder of that id added at another time refuses it with kUnknownFolder.
Result<std::int64_t> insert_turn(sqlite3* db, const Turn& turn,
                                 std::optional<std::int64_t> folder_added_at = std::nullopt);
// The folder's latest `limit` turns, newest first (within one second, the higher id first).
Result<std::vector<Turn>> latest_turns(sqlite3* db, FolderId folder, std::int64_t limit);
// One turn by its id; none when no row has it.
Result<std::optional<Turn>> turn_by_id(sqlite3* db, std::int64_t id);
// The passages of one file of the folder in their order, each handed to `take` until it answers
// false; the rest of the file is then never read.
Result<void> read_deck_passages(sqlite3* db, FolderId folder, std::string_view rel_path,
                                const std::function<bool(DeckPassage)>& take);
// One insert per row, each committed on its own; the first failing row ends the writing and the
// rows before it stay. Given the time the rows' folder was added, a folder of that id added at
// another time refuses them with kUnknownFolder (a removed folder's rows are still written).
Result<void> insert_sent_rows(sqlite3* db, const std::vector<SentEntry>& rows,
                              std::optional<std::int64_t> folder_added_at = std::nullopt);

// Row readers, taking the row's columns by position.
Result<IndexedFile> indexed_file_row(const Statement& row);
Result<SentEntry> sent_row(const Statement& row);
Result<DeckPassage> deck_passages_row(const Statement& row);
Result<Turn> turn_from_row(const Statement& row);
Result<std::vector<Turn>> map_turn_row(Statement& query);

}  // namespace quov
