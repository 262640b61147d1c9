/*
 * Compares two lists, the files found on disk and the rows already indexed, and turns the
 * difference into deletions and rewrites. A path that is gone from disk is forgotten first; then
 * each new or changed file goes through the reader, is cut into passages and is committed before
 * the next one is handled. The reader answers in queue order and not by path, so the test that
 * decides which files are queued must agree with the one that decides whether an outcome is taken.
 * Running folder counts and progress are published along the way. The root is checked again at
 * several points, because a drive that disappears would otherwise look like a mass deletion.
 */
#include "folders/scan.h"

#include "base/log.h"
#include "base/unicode_text.h"
#include "folders/index_writes.h"
#include "readers/extract.h"
#include "readers/path_text.h"
#include "readers/terms.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quov {
namespace {

constexpr char kIndexerTarget[] = "quov_desktop::folders::indexer";
constexpr char kTooManyFiles[] = "a deal folder has more than {} files; the rest are not read";
constexpr char kFolderWentAway[] =
    "deal folder {} went away during its scan; it is read again when it is back";

// The modification time stored for a file whose read failed in passing: no walk gives it, so the
// next scan sees the file as changed and reads it again.
constexpr std::int64_t kReadAgain = -1;
constexpr std::string_view kReasonNotIndexed = "the file could not be indexed: {}";

// Compared whole and with case, for files and folders alike; a folder named here is left out with
// everything below it.
constexpr std::array<std::string_view, 8> kSkippedNames = {
    "node_modules", "__MACOSX",     "$RECYCLE.BIN", "System Volume Information",
    "Thumbs.db",    "QUOV answers", "QUOV 回答",    "desktop.ini"};

// A conflict updates the row in place, so a file that is read again keeps its id. Replacing the
// row instead would give it a new id and cascade to its passages.
constexpr char kFileRowStatement[] =
    R"(INSERT INTO files (folder_id, rel_path, kind, size, modified, status, detail, passages, indexed_at)
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
         ON CONFLICT(folder_id, rel_path) DO UPDATE SET
             kind = excluded.kind, size = excluded.size, modified = excluded.modified,
             status = excluded.status, detail = excluded.detail,
             passages = excluded.passages, indexed_at = excluded.indexed_at)";

// Adds a slash only when the folder does not end in one: "/" and "a" give "/a", "/deals" and "a"
// give "/deals/a".
std::string join_path(const std::string& folder, std::string_view rel) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path.append(rel);
    return path;
}

// ---- the walk ----

struct Walk {
    std::vector<WalkedFile> files;
    // Holds text paths from the root, not bare names, so the same name in two folders is no clash.
    // Of two entries that do clash, the first one met is kept, in line with the store's unique
    // (folder_id, rel_path).
    std::unordered_set<std::string> seen;  // two names may read as the same text
    // Set when one more regular file turns up after the limit is reached; a folder with exactly
    // the limit is not full.
    bool full = false;
};

// Times before 1970 become 0, so a walked time is never negative and can never equal kReadAgain.
std::int64_t modified_seconds(const struct stat& info) {
    return info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// Answers false once the walk has to stop.
bool walk_into(Walk& walk, const std::string& folder, const std::string& disk_rel,
               const std::string& text_rel) {
    // One directory handle stays open per level while the walk is below it. Entries come in
    // whatever order the file system lists them; nothing sorts them.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return true;  // unreadable: passed over
    bool go_on = true;
    while (go_on) {
        dirent* entry = readdir(dir);
        if (!entry) break;
        const std::string_view raw_name = entry->d_name;
        if (raw_name == "." || raw_name == "..") continue;
        // The readable name goes into the stored path and the skip test, while the raw bytes go
        // into the path used for opening. A name that is not valid UTF-8 could not be opened again
        // by its replaced text.
        const std::string name = utf8_replacing_bytes(raw_name);
        if (is_skipped_name(name)) continue;
        const std::string child = join_path(folder, raw_name);
        struct stat info {};
        // An entry that vanished since it was listed is passed over. lstat does not follow links,
        // so a symbolic link is neither a directory nor a regular file here: it is left out, and a
        // link to a parent folder cannot make the walk run in circles.
        if (lstat(child.c_str(), &info) != 0) continue;
        const std::string child_disk =
            disk_rel.empty() ? std::string(raw_name) : disk_rel + "/" + std::string(raw_name);
        const std::string child_text = text_rel.empty() ? name : text_rel + "/" + name;
        if (S_ISDIR(info.st_mode)) {
            // A false from below ends this loop too, so the stop travels up through every level,
            // and each level still reaches its closedir.
            go_on = walk_into(walk, child, child_disk, child_text);
        } else if (S_ISREG(info.st_mode)) {
            if (walk.files.size() >= kMaxFilesPerFolder) {
                walk.full = true;
                go_on = false;
            } else if (walk.seen.insert(child_text).second) {
                walk.files.push_back({child_text, child_disk,
                                      static_cast<std::int64_t>(info.st_size),
                                      modified_seconds(info)});
            }
        }
    }
    closedir(dir);
    return go_on;
}

// ---- passages ----

bool is_sentence_end(char32_t c) {
    switch (c) {
        case U'.':
        case U'!':
        case U'?':
        case U';':
        // The ideographic full stop and the fullwidth forms of "!", "?" and ";", for text that
        // puts no blank after a sentence. No following blank is asked for in either group, so the
        // point in "3.5" counts as an end as well.
        case U'\u3002':
        case U'\uFF01':
        case U'\uFF1F':
        case U'\uFF1B':
            return true;
        default:
            return false;
    }
}

// The answer is a view into the caller's text and is valid only as long as that text is unchanged.
std::u32string_view trimmed(std::u32string_view text) {
    while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
    return text;
}

// Each line keeps its newline, so the lines put together give the text back: "a\n\nb" gives "a\n",
// "\n" and "b". A newline at the very end adds no empty line.
std::vector<std::u32string_view> lines_of(std::u32string_view text) {
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\n') {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Appends pieces that are all shorter than kPassageLimit, so that any one of them fits into a
// passage by itself. Nothing is dropped between them.
void pieces_of(std::u32string_view line, std::vector<std::u32string_view>& pieces) {
    if (line.size() < kPassageLimit) {
        pieces.push_back(line);
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The second test cuts a stretch without a sentence end at 1199 characters: 3000 such
        // characters become pieces of 1199, 1199 and 602.
        if (is_sentence_end(line[i]) || i + 1 - start == kPassageLimit - 1) {
            pieces.push_back(line.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < line.size()) pieces.push_back(line.substr(start));
}

// ---- storing ----

struct FileOutcome {
    // Empty for an unsupported file, and stored as NULL then.
    std::optional<FileKind> kind;
    std::string status;
    std::optional<std::string> detail;
    std::vector<Passage> passages;
    // Makes store_file write kReadAgain in place of the file's real modification time.
    bool read_again = false;
};

// Must stay in step with the branches of read_outcome: a file queued but not taken, or taken but
// not queued, would give every later file the outcome of another one.
bool needs_read(const std::string& path, std::int64_t size) {
    return file_kind(path) && static_cast<std::uint64_t>(size) <= kFileSizeLimit;
}

FileOutcome read_outcome(const std::string& path, std::int64_t size, const ReadAhead& reads) {
    FileOutcome outcome;
    outcome.kind = file_kind(path);
    if (!outcome.kind) {
        outcome.status = "unsupported";
    } else if (static_cast<std::uint64_t>(size) > kFileSizeLimit) {
        outcome.status = "too_large";
    } else {
        // Answers the oldest queued read; the path is not passed, so this is right only while
        // files are decided in the order they were queued.
        Outcome read = reads.take();
        if (auto* sections = std::get_if<OutcomeRead>(&read)) {
            outcome.status = "read";
            // Sections are cut one by one, so a passage never spans two of them and its number and
            // name hold for all of its text.
            for (const Section& section : sections->sections) {
                auto cut = cut_passages(section);
                std::move(cut.begin(), cut.end(), std::back_inserter(outcome.passages));
            }
        } else if (std::holds_alternative<OutcomeNoText>(read)) {
            outcome.status = "no_text";
        } else {
            outcome.status = "failed";
            outcome.detail = std::get<OutcomeFailed>(read).reason;
            outcome.read_again = is_passing_failure(*outcome.detail);
        }
    }
    return outcome;
}

// A file whose reading or cutting runs out of memory is stored as failed: one file must never
// end the scan, nor the thread that runs it.
FileOutcome decide_outcome(const std::string& path, std::int64_t size, const ReadAhead& reads) {
    try {
        return read_outcome(path, size, reads);
    } catch (const std::exception& e) {
        // Started afresh, so no passages cut before the exception are kept. read_again stays
        // false: the real modification time is stored, and the file is tried again only once its
        // size or time changes.
        FileOutcome outcome;
        outcome.kind = file_kind(path);
        outcome.status = "failed";
        outcome.detail = fmt::format(fmt::runtime(kReasonNotIndexed), e.what());
        return outcome;
    }
}

// The files of one scan handed to the reader ahead of the file being taken. What a scan that
// ends early leaves queued is dropped, so the next scan finds the reader with nothing queued.
struct Lookahead {
    const ReadAhead& reads;
    // Also the index of the next changed file to look at, since files that need no read are
    // counted too.
    std::size_t queued = 0;   // the changed files handed over or passed over so far
    std::size_t waiting = 0;  // reads queued and not yet taken

    // Runs on every way out of the scan, including the early returns after a store error or a
    // vanished root.
    ~Lookahead() {
        if (waiting > 0) reads.drop();
    }
};

// Hands over every file up to `last` that has to be read, in walk order.
void queue_through(Lookahead& ahead, const std::string& root, const std::vector<WalkedFile>& files,
                   std::size_t last) {
    // Goes on where the last call stopped, so no file is queued twice. With two files ahead, the
    // call for file 0 looks at files 0, 1 and 2, and the call for file 1 adds only file 3. `last`
    // may lie past the end.
    for (; ahead.queued <= last && ahead.queued < files.size(); ++ahead.queued) {
        const WalkedFile& file = files[ahead.queued];
        const std::string path = join_path(root, file.disk_path);
        if (!needs_read(path, file.size)) continue;
        ahead.reads.queue(path);
        ++ahead.waiting;
    }
}

// An unknown path is a success holding no id; an error means that the query itself failed.
Result<std::optional<std::int64_t>> file_id_of(sqlite3* db, FolderId folder,
                                               const std::string& rel_path) {
    auto query =
        Statement::prepare(db, "SELECT id FROM files WHERE folder_id = ?1 AND rel_path = ?2");
    if (!query) return query.error();
    query->bind(1, folder).bind(2, std::string_view(rel_path));
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return std::optional<std::int64_t>{};
    auto id = query->int64(0);
    if (!id) return id.error();
    return std::optional<std::int64_t>(*id);
}

// Expects the file's old passages to be gone and a transaction to be open. Both statements are
// prepared once and reset for each passage.
Result<void> write_passages(sqlite3* db, std::int64_t file_id,
                            const std::vector<Passage>& passages) {
    auto insert = Statement::prepare(db,
                                     "INSERT INTO passages (file_id, unit, number, name, ordinal, "
                                     "text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return insert.error();
    auto terms = Statement::prepare(db, "INSERT INTO passages_fts (rowid, terms) VALUES (?1, ?2)");
    if (!terms) return terms.error();
    // Counts through the whole file, not from 0 in each section, so it gives the passages' order
    // within the file.
    std::int64_t ordinal = 0;
    for (const Passage& passage : passages) {
        insert->reset();
        insert->bind(1, file_id)
            .bind(2, write_unit(passage.unit))
            .bind(3, static_cast<std::int64_t>(passage.number))
            .bind(4, passage.name)
            .bind(5, ordinal++)
            .bind(6, std::string_view(passage.text));
        if (auto done = insert->run(); !done) return done;
        terms->reset();
        // The passage's id has to be fetched before the next insert, because the full-text row
        // must carry it as its rowid.
        terms->bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)))
            .bind(2, std::string_view(passage_terms(passage.text)));
        if (auto done = terms->run(); !done) return done;
    }
    return {};
}

// Any early return before the commit lets the transaction's destructor roll back, which leaves the
// file's former row and passages in place.
Result<void> store_file(sqlite3* db, FolderId folder, const WalkedFile& file,
                        const FileOutcome& outcome) {
    auto transaction = Transaction::begin(db);
    if (!transaction) return transaction.error();
    auto existing = file_id_of(db, folder, file.rel_path);
    if (!existing) return existing.error();
    FollowedWrite write = FollowedWrite::begin(db, *existing);
    // The row is updated and not deleted, so nothing cascades to the old passages; they have to be
    // removed here.
    if (*existing) {
        if (auto deleted = delete_file_passages(db, **existing); !deleted) return deleted;
    }
    auto row = Statement::prepare(db, kFileRowStatement);
    if (!row) return row.error();
    row->bind(1, folder).bind(2, std::string_view(file.rel_path));
    if (outcome.kind) {
        row->bind(3, file_kind_word(*outcome.kind));
    } else {
        row->bind_null(3);
    }
    row->bind(4, file.size)
        .bind(5, outcome.read_again ? kReadAgain : file.modified)
        .bind(6, std::string_view(outcome.status))
        .bind(7, outcome.detail)
        .bind(8, static_cast<std::int64_t>(outcome.passages.size()))
        .bind(9, unix_now());
    if (auto done = row->run(); !done) return done;
    // Looked up again because a new file has no id until its row is written. The last insert rowid
    // would not do, since an upsert that updates leaves it unchanged.
    auto id = file_id_of(db, folder, file.rel_path);
    if (!id) return id.error();
    if (!*id) return fail("the file row was not found after writing it");
    if (auto written = write_passages(db, **id, outcome.passages); !written) return written;
    write.finish(db, **id);
    if (auto committed = transaction->commit(); !committed) return committed;
    // Comes after the commit, so a write that was rolled back is never published.
    write.publish(db);
    return {};
}

Result<void> forget_file(sqlite3* db, std::int64_t file_id) {
    auto transaction = Transaction::begin(db);
    if (!transaction) return transaction.error();
    FollowedWrite write = FollowedWrite::begin(db, file_id);
    // Done explicitly although deleting the files row cascades to passages: the cascade cannot
    // reach passages_fts, a virtual table without foreign keys.
    if (auto deleted = delete_file_passages(db, file_id); !deleted) return deleted;
    auto remove = Statement::prepare(db, "DELETE FROM files WHERE id = ?1");
    if (!remove) return remove.error();
    remove->bind(1, file_id);
    if (auto done = remove->run(); !done) return done;
    if (auto committed = transaction->commit(); !committed) return committed;
    write.publish(db);
    return {};
}

Result<std::vector<IndexedFile>> indexed_files(sqlite3* db, FolderId folder) {
    // indexed_file_row reads this row by column position, so the column order here is part of its
    // contract.
    auto query = Statement::prepare(
        db, "SELECT id, rel_path, size, modified, status FROM files WHERE folder_id = ?1");
    if (!query) return query.error();
    query->bind(1, folder);
    std::vector<IndexedFile> files;
    for (;;) {
        auto row = query->step();
        if (!row) return row.error();
        if (!*row) return files;
        auto file = indexed_file_row(*query);
        if (!file) return file.error();
        files.push_back(std::move(file.value()));
    }
}

Result<bool> first_scan_done(sqlite3* db, FolderId folder) {
    auto query = Statement::prepare(db, "SELECT first_scan_done FROM folders WHERE id = ?1");
    if (!query) return query.error();
    query->bind(1, folder);
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return false;
    return query->boolean(0);
}

// Follows links, unlike the walk, so a deal folder may itself be reached through one. Any failure
// of stat counts as not there.
bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Stops the scan without storing more: the first scan is not marked done and no file is new.
Result<std::vector<std::string>> folder_went_away(FolderId id) {
    log_warn(kIndexerTarget, kFolderWentAway, id);
    return std::vector<std::string>{};
}

}  // namespace

bool is_skipped_name(std::string_view name) {
    // Names starting with "." are hidden files and folders; "~$" starts the lock files that Office
    // keeps beside an open document.
    if (name.starts_with(".") || name.starts_with("~$")) return true;
    for (std::string_view skipped : kSkippedNames) {
        if (name == skipped) return true;
    }
    return false;
}

Result<std::vector<WalkedFile>> walk_folder(const std::string& root) {
    // walk_into treats a folder it cannot open as empty, so the root is tried here first;
    // otherwise an unreadable root would pass for an empty one.
    DIR* probe = opendir(root.c_str());
    if (!probe) return fail("the folder cannot be listed");
    closedir(probe);
    Walk walk;
    walk_into(walk, root, "", "");
    if (walk.full) log_warn(kIndexerTarget, kTooManyFiles, kMaxFilesPerFolder);
    return std::move(walk.files);
}

std::vector<WalkedFile> changed_entries(const std::vector<WalkedFile>& walked,
                                        const std::vector<IndexedFile>& indexed) {
    if (indexed.empty()) return walked;
    std::unordered_map<std::string_view, const IndexedFile*> by_path;
    by_path.reserve(indexed.size());
    // The keys are views into `indexed`, which must stay unchanged while the map is in use.
    for (const auto& file : indexed) by_path.emplace(file.rel_path, &file);
    std::vector<WalkedFile> changed;
    for (const auto& file : walked) {
        auto found = by_path.find(file.rel_path);
        // Any difference in time counts, not just a later one, so an older copy put back in place
        // is read again. A stored kReadAgain differs from every walked time.
        if (found == by_path.end() || found->second->size != file.size ||
            found->second->modified != file.modified) {
            changed.push_back(file);
        }
    }
    return changed;
}

// Fills each passage with as many whole pieces as fit. Sizes are counted in code points, not
// bytes, so Chinese and English text have the same limit.
std::vector<Passage> cut_passages(const Section& section) {
    const std::u32string text = code_points(section.text);
    std::vector<std::u32string_view> pieces;
    for (auto line : lines_of(text)) pieces_of(line, pieces);

    std::vector<Passage> passages;
    const auto emit = [&](std::u32string_view body) {
        passages.push_back({utf8_of(body), section.name, section.number, section.unit});
    };
    std::u32string buffer;
    for (auto piece : pieces) {
        const auto kept = trimmed(buffer);
        // With 700 characters held, a piece of 500 reaches 1200, so the 700 are emitted and the
        // 500 start the next passage. A buffer of blanks alone is not emitted; its blanks are
        // trimmed off the passage that follows.
        if (buffer.size() + piece.size() >= kPassageLimit && !kept.empty()) {
            emit(kept);
            buffer.clear();
        }
        buffer.append(piece);
    }
    if (auto kept = trimmed(buffer); !kept.empty()) emit(kept);
    return passages;
}

ReadAhead read_ahead(ReadsAhead& children) {
    return {[&children](const std::string& path) { queue_read(children, path); },
            [&children] { return take_read(children); }, [&children] { drop_reads(children); }};
}

Result<std::vector<std::string>> scan_folder(sqlite3* db, FolderId id, ScanProgress& progress,
                                             const Extractor& extract) {
    // Each file is read in its turn: nothing runs ahead of the file being stored.
    auto paths = std::make_shared<std::deque<std::string>>();
    // Queueing only notes the path, and the extractor runs inside take. The three functions share
    // one deque through the shared pointer, even when they are copied.
    const ReadAhead in_turn{[paths](const std::string& path) { paths->push_back(path); },
                            [paths, &extract]() {
                                const std::string path = std::move(paths->front());
                                // Removed before the extractor runs, so an extractor that throws
                                // does not leave its path to be taken for the next file.
                                paths->pop_front();
                                return extract(path);
                            },
                            [paths] { paths->clear(); }};
    return scan_folder(db, id, progress, in_turn);
}

Result<std::vector<std::string>> scan_folder(sqlite3* db, FolderId id, ScanProgress& progress,
                                             const ReadAhead& reads) {
    auto folder = folder_by_id(db, id);
    if (!folder) return folder.error();
    if (!*folder) return std::vector<std::string>{};
    const std::string root = (*folder)->path;
    // A folder on a drive that is not mounted must not look like a folder whose files were
    // all deleted: without a listable root nothing is touched.
    if (!is_directory(root)) return std::vector<std::string>{};
    auto indexed = indexed_files(db, id);
    if (!indexed) return indexed.error();
    auto scanned_before = first_scan_done(db, id);
    if (!scanned_before) return scanned_before.error();
    auto walked = walk_folder(root);
    if (!walked) return std::vector<std::string>{};
    // A drive pulled during the walk leaves a walk that misses files that are still there.
    if (!is_directory(root)) return folder_went_away(id);

    // These are views into `walked`, as those of indexed_status are into `indexed`; neither list
    // may change while the scan runs.
    std::unordered_set<std::string_view> walked_paths;
    walked_paths.reserve(walked->size());
    for (const auto& file : *walked) walked_paths.insert(file.rel_path);
    // Size and time of each vanished file. A file that was moved or renamed usually keeps both, so
    // a match under a new path is stored like any other file but not reported as new.
    std::set<std::pair<std::int64_t, std::int64_t>> moved_keys;
    std::unordered_map<std::string_view, std::string_view> indexed_status;
    // The overview takes the folder's counts from here while the scan writes.
    FolderCounts counts = counts_of(*indexed);
    for (const auto& file : *indexed) {
        indexed_status.emplace(file.rel_path, file.status);
        if (walked_paths.count(file.rel_path)) continue;
        moved_keys.insert({file.size, file.modified});
        if (auto forgotten = forget_file(db, file.id); !forgotten) return forgotten.error();
        count_file(counts, file.status, -1);
        progress.set_counts(id, counts);
    }

    const auto changed = changed_entries(*walked, *indexed);
    std::vector<std::string> new_files;
    // Declared after `changed` and outside the loop, so reads queued in one round are still
    // counted in the next.
    Lookahead ahead{reads};
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const WalkedFile& file = changed[i];
        progress.set(id, {i, changed.size()});
        const std::string path = join_path(root, file.disk_path);
        // The next files are read while this one is stored.
        queue_through(ahead, root, changed, i + kFilesReadAhead);
        // The call above has queued this file at the latest now, and decide_outcome is about to
        // take it, so it no longer counts as waiting.
        if (needs_read(path, file.size)) --ahead.waiting;
        const FileOutcome outcome = decide_outcome(path, file.size, reads);
        // A read that failed because the whole folder went away says nothing about the file.
        if (outcome.status == "failed" && !is_directory(root)) return folder_went_away(id);
        if (auto stored = store_file(db, id, file, outcome); !stored) return stored.error();
        const auto was = indexed_status.find(file.rel_path);
        // A file indexed before moves from its old status to the new one; without this step it
        // would be counted twice.
        if (was != indexed_status.end()) count_file(counts, was->second, -1);
        count_file(counts, outcome.status, 1);
        progress.set_counts(id, counts);
        // New means read with text, at a path not indexed before, not matching a vanished file,
        // and in a folder whose first scan had finished before this one began. The first scan
        // therefore reports nothing, however many files it stores.
        const bool is_new = outcome.status == "read" && was == indexed_status.end() &&
                            !moved_keys.count({file.size, file.modified}) && *scanned_before;
        if (is_new) new_files.push_back(path);
    }

    // Reached only when every changed file has been stored. A scan that ended early leaves the
    // flag as it was, so after an interrupted first scan the next one still counts as the first.
    auto done = Statement::prepare(db, "UPDATE folders SET first_scan_done = 1 WHERE id = ?1");
    if (!done) return done.error();
    done->bind(1, id);
    if (auto updated = done->run(); !updated) return updated.error();
    return new_files;
}

}  // namespace quov
