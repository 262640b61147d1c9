/*
 * Two readers serve a page that polls: one builds the full list of folders, the other a short
 * string that tells whether the list could have changed. The full read runs in a single
 * transaction and takes each folder's counts from the cheapest source that is still valid, then
 * replaces the kept counts once the commit has succeeded. The mark joins change counters, the
 * store's data version and one digit per folder for its presence on disk. Both keep prepared
 * statements between calls and discard the whole reader on failure, so no half-used statement or
 * open transaction is carried into the next call.
 */
#include "folders/overview.h"

#include "folders/reviews_state.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

namespace quov {
namespace {

// A plain BEGIN is deferred in SQLite: the snapshot is taken by the first SELECT after it, here
// the list of folders, and the counts that follow read the same one.
constexpr char kBegin[] = "BEGIN";
constexpr char kFolders[] =
    "SELECT id, path, name, auto_review FROM folders ORDER BY name COLLATE NOCASE";
// Answered from the files_by_status index (store.cpp) without reading the file rows.
constexpr char kCounts[] =
    "SELECT status, COUNT(*) FROM files WHERE folder_id = ?1 GROUP BY status";
constexpr char kCommit[] = "COMMIT";
constexpr char kDataVersion[] = "PRAGMA data_version";
// A fixed order keeps each folder's digit in the same place from one mark to the next.
constexpr char kFolderPaths[] = "SELECT path FROM folders ORDER BY id";

struct FolderRow {
    Folder folder;
    bool auto_review = false;
};

// The error code overload keeps a path that cannot be examined from throwing; such a folder counts
// as not present.
bool is_present(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

Result<void> prepare_statements(OverviewReader& reader) {
    const std::pair<std::optional<Statement>*, const char*> statements[] = {
        {&reader.begin, kBegin},
        {&reader.folders, kFolders},
        {&reader.counts, kCounts},
        {&reader.commit, kCommit}};
    for (const auto& [statement, sql] : statements) {
        // Statements from an earlier call are kept, so only the first call on a connection pays
        // for preparing them.
        if (*statement) continue;
        auto prepared = Statement::prepare(reader.db.get(), sql);
        if (!prepared) return prepared.error();
        statement->emplace(std::move(prepared.value()));
    }
    return {};
}

// The statement has already run to its end in an earlier poll, so it is reset before it runs
// again.
Result<void> run_again(Statement& statement) {
    statement.reset();
    return statement.run();
}

Result<std::vector<FolderRow>> folder_rows(Statement& query) {
    query.reset();
    std::vector<FolderRow> rows;
    for (;;) {
        auto row = query.step();
        if (!row) return row.error();
        if (!*row) return rows;
        auto id = query.int64(0);
        if (!id) return id.error();
        auto path = query.text(1);
        if (!path) return path.error();
        auto name = query.text(2);
        if (!name) return name.error();
        auto auto_review = query.boolean(3);
        if (!auto_review) return auto_review.error();
        rows.push_back({{*id, std::move(path.value()), std::move(name.value())}, *auto_review});
    }
}

Result<FolderCounts> counted(Statement& query, FolderId id) {
    // The reset comes before the bind because SQLite refuses to bind a parameter while a statement
    // is being stepped.
    query.reset();
    query.bind(1, id);
    FolderCounts counts;
    for (;;) {
        auto row = query.step();
        if (!row) return row.error();
        if (!*row) return counts;
        auto status = query.text(0);
        if (!status) return status.error();
        auto files = query.int64(1);
        if (!files) return files.error();
        count_file(counts, *status, *files);
    }
}

// The folder's counts: the scan's while it has some, else the kept ones while no scan of the
// folder has ended since, else the store's.
Result<FolderCounts> counts_of_folder(OverviewReader& reader, const ScanStates& states, FolderId id,
                                      std::map<FolderId, KeptCounts>& kept) {
    const auto running = states.running.find(id);
    // A running scan may have no counts yet; the folder then falls through to the kept or stored
    // ones. When the scan's counts are used, nothing goes into the new map, so the folder's older
    // kept counts are dropped.
    if (running != states.running.end() && running->second.counts) return *running->second.counts;
    const auto ended_entry = states.ended.find(id);
    // A folder without an entry is treated as 0, which matches counts kept under the same
    // condition. Counts kept at 3 stop matching once the number is 4, and the store is counted
    // again.
    const std::uint64_t ended = ended_entry == states.ended.end() ? 0 : ended_entry->second;
    const auto found = reader.kept.find(id);
    if (found != reader.kept.end() && found->second.ended == ended) {
        // Carried over into the new map folder by folder, so that entries of folders no longer
        // listed disappear when it replaces the old one.
        kept.insert(*found);
        return found->second.counts;
    }
    auto counts = counted(*reader.counts, id);
    if (!counts) return counts.error();
    // Stored with the number taken before the read. If a scan ends in between, the next poll sees
    // a higher number and counts again, at worst once more than needed.
    kept[id] = {*counts, ended};
    return counts;
}

// `states` were taken before the transaction's first read, so a count read in it holds every
// write of the scans that had ended by then.
Result<std::vector<FolderOverview>> read_folders(OverviewReader& reader, const ScanStates& states) {
    if (auto prepared = prepare_statements(reader); !prepared) return prepared.error();
    if (auto begun = run_again(*reader.begin); !begun) return begun.error();
    auto rows = folder_rows(*reader.folders);
    if (!rows) return rows.error();
    std::map<FolderId, KeptCounts> kept;  // of the folders listed now
    std::vector<FolderOverview> overview;
    overview.reserve(rows->size());
    for (FolderRow& row : *rows) {
        FolderOverview entry;
        const FolderId id = row.folder.id;
        auto counts = counts_of_folder(reader, states, id, kept);
        if (!counts) return counts.error();
        entry.files = counts->files;
        entry.read = counts->read;
        entry.problems = counts->problems;
        const auto running = states.running.find(id);
        if (running != states.running.end()) entry.reading = running->second.reading;
        entry.reviewing = reviews_of_folder(id);
        entry.auto_review = row.auto_review;
        // The path is still needed here, so this check must stay above the moves that empty the
        // row's strings.
        entry.present = is_present(row.folder.path);
        entry.id = id;
        entry.name = std::move(row.folder.name);
        entry.path = std::move(row.folder.path);
        overview.push_back(std::move(entry));
    }
    if (auto committed = run_again(*reader.commit); !committed) return committed.error();
    reader.kept = std::move(kept);
    return overview;
}

// For example, counters 5 and 2, connection number 1, data version 17 and three folders with the
// second one missing give 5:2:1:17:101. The colons keep neighbouring numbers from running
// together, as 1 and 12 would with 11 and 2.
Result<std::string> take_mark(OverviewMarkReader& reader, const ScanProgress& progress) {
    // The counters first: whatever changes after one is read moves the next mark.
    std::string mark = fmt::format("{}:{}:{}:", progress.changes(), reviews_changes(),
                                   reader.opened);
    for (auto [statement, sql] : {std::pair{&reader.version, kDataVersion},
                                  std::pair{&reader.paths, kFolderPaths}}) {
        if (*statement) continue;
        auto prepared = Statement::prepare(reader.db.get(), sql);
        if (!prepared) return prepared.error();
        statement->emplace(std::move(prepared.value()));
    }
    reader.version->reset();
    auto stepped = reader.version->step();
    if (!stepped) return stepped.error();
    auto version = reader.version->int64(0);
    if (!version) return version.error();
    reader.version->reset();
    mark += fmt::format("{}:", *version);
    reader.paths->reset();
    for (;;) {
        auto row = reader.paths->step();
        if (!row) return row.error();
        if (!*row) break;
        auto path = reader.paths->text(0);
        if (!path) return path.error();
        mark += is_present(*path) ? '1' : '0';
    }
    reader.paths->reset();
    return mark;
}

}  // namespace

Result<std::string> overview_mark(OverviewMarkReader& reader, const ScanProgress& progress) {
    auto mark = take_mark(reader, progress);
    // The old reader is moved out whole and then destroyed, which takes its members in reverse
    // order. Assigning an empty reader directly would replace `db` first, while the statements
    // prepared on it still exist.
    if (!mark) (void)std::exchange(reader, OverviewMarkReader{});
    return mark;
}

Result<std::vector<FolderOverview>> read_overview(OverviewReader& reader,
                                                  const ScanProgress& progress) {
    auto overview = read_folders(reader, progress.states());
    // Dropped whole, its statements before its connection, which also ends the transaction.
    if (!overview) (void)std::exchange(reader, OverviewReader{});
    return overview;
}

}  // namespace quov
