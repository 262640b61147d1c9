// The deal-folder store measured by hand (see README): first index by kind against recollindex,
// the rescan of unchanged files, passage search at a million passages against a bare FTS5 query,
// deals_history of 50 long turns, deals_overview while a scan runs, peak memory and the store's
// size against the text's.
#include "corpus.h"

#include "app/shell_hooks.h"
#include "base/json_text.h"
#include "core/commands.h"
#include "folders/ask_commands.h"
#include "folders/folders_commands.h"
#include "folders/index.h"
#include "folders/passage_search.h"
#include "folders/phrase_scores.h"
#include "folders/scan.h"
#include "folders/turns.h"
#include "readers/extract.h"
#include "readers/terms.h"
#include "shell/local_search.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <thread>

// posix_spawnp in recoll_index passes this process's environment on to recollindex; POSIX leaves
// it to the program to declare the variable.
extern char** environ;

namespace quov::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so a duration cannot come out
// negative or jump.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// NaN for no values.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    // The vector was passed by value, so sorting leaves the caller's samples in the order they
    // were measured.
    std::sort(values.begin(), values.end());
    // Picks the nearest sample and does not interpolate. For 300 samples, p = 0.99 gives 296.01 +
    // 0.5, cut to index 296, the 297th smallest. p = 0 gives the smallest sample and p = 1 the
    // largest.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// On Linux the value is in KiB. It is a peak over the whole life of the process, so it never falls
// again, and for RUSAGE_CHILDREN it is that of the largest child waited for, not a sum.
long max_rss_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Turns a failed open into an exception, which main reports with exit code 1. The caller owns the
// returned store.
Store must_open(const std::string& path) {
    auto db = open_store(path);
    if (!db) throw std::runtime_error(db.error_text());
    return std::move(db.value());
}

// Reads the first column of the first row, so the statement has to yield a row. The counts and
// sums passed in do so even over empty tables.
std::int64_t scalar(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt || !*stmt->step()) throw std::runtime_error("query failed: " + sql);
    return *stmt->int64(0);
}

// The checkpoint moves the write-ahead log into the main file and cuts the log to nothing. Without
// it, pages held in both files would be counted twice.
std::uintmax_t store_bytes(sqlite3* db, const std::string& path) {
    (void)exec_sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = fs::file_size(path + suffix, ec);
        // A side file that does not exist adds nothing, and its absence is not an error.
        if (!ec) total += size;
    }
    return total;
}

// ---- first index, by kind, through the real reader child ----

// `how`: "helper" (children forked by the reader helper, files read ahead, as the program reads),
// "helper-in-turn" (the same, each file handed over only once the one before is stored) or
// "spawn" (each child started from scratch).
int first_index(const std::string& corpus, const std::string& work, const std::string& how) {
    fs::create_directories(work);
    const std::string store_path = (fs::path(work) / "first-index.sqlite3").string();
    // A store left from an earlier run would already know the files, and the scan would then not
    // be a first index.
    fs::remove(store_path);
    Store db = must_open(store_path);
    // The last value is true for both helper modes. What separates these two is the scan_folder
    // call further down: one gets the read-ahead callback, the other the plain extractor.
    const ReaderChild child{QUOV_EXECUTABLE, std::chrono::seconds(90), how != "spawn"};
    fmt::print("reader children: {}\n", how == "spawn" ? "each started from scratch"
                                        : how == "helper-in-turn"
                                            ? "forked by the reader helper, each file in its turn"
                                            : "forked by the reader helper, files read ahead");
    const Extractor extract = [&](const std::string& path) {
        return extract_in_child(path, child);
    };
    // Declared before the callback made from it, so it is destroyed after the callback.
    ReadsAhead children(child);
    const ReadAhead ahead = read_ahead(children);
    fmt::print("{:<12} {:>7} {:>9} {:>9} {:>10}\n", "kind", "files", "seconds", "files/s",
               "passages");
    std::size_t all_files = 0;
    double all_seconds = 0;
    for (const auto& kind : kKinds) {
        const fs::path folder = fs::path(corpus) / kind;
        // A corpus without one of the kinds can still be measured; that kind gets no line in the
        // table.
        if (!fs::exists(folder)) continue;
        auto row = add_folder_row(db.get(), folder.string());
        ScanProgress progress;
        // The clock covers the scan alone, not the adding of the folder row or the counting
        // queries after it.
        const auto start = Clock::now();
        auto found = how == "helper" ? scan_folder(db.get(), row->id, progress, ahead)
                                     : scan_folder(db.get(), row->id, progress, extract);
        const double took = seconds_since(start);
        if (!found) throw std::runtime_error(found.error_text());
        const auto files = scalar(
            db.get(), fmt::format("SELECT count(*) FROM files WHERE folder_id = {}", row->id));
        // Files with another status than 'read' still count in files and files/s, so a rate is
        // only comparable if the note about files not read is missing or small.
        const auto failed = scalar(
            db.get(),
            fmt::format("SELECT count(*) FROM files WHERE folder_id = {} AND status != 'read'",
                        row->id));
        // All kinds go into the same store, so the count has to be limited to this folder. A
        // passage knows only its file, hence the join.
        const auto passages =
            scalar(db.get(), fmt::format("SELECT count(*) FROM passages JOIN files ON files.id = "
                                         "passages.file_id WHERE folder_id = {}",
                                         row->id));
        fmt::print("{:<12} {:>7} {:>9.2f} {:>9.1f} {:>10}{}\n", kind, files, took,
                   static_cast<double>(files) / took, passages,
                   failed ? fmt::format("  ({} not read)", failed) : "");
        all_files += static_cast<std::size_t>(files);
        all_seconds += took;
    }
    fmt::print("{:<12} {:>7} {:>9.2f} {:>9.1f}\n", "all", all_files, all_seconds,
               static_cast<double>(all_files) / all_seconds);

    // length() of a text value counts characters; the cast to BLOB makes it count bytes, which
    // matters for Chinese and for comparing with the store's size on disk. SUM over no rows is
    // NULL, which COALESCE turns into 0.
    const auto text_bytes =
        scalar(db.get(), "SELECT COALESCE(SUM(length(CAST(text AS BLOB))), 0) FROM passages");
    const auto stored = store_bytes(db.get(), store_path);
    // Children forked by the helper are not ours: their peak shows only when spawned.
    fmt::print("\npeak memory: this process {:.1f} MiB, largest reader child {:.1f} MiB\n",
               static_cast<double>(max_rss_kib(RUSAGE_SELF)) / 1024,
               static_cast<double>(max_rss_kib(RUSAGE_CHILDREN)) / 1024);
    fmt::print("store {:.1f} MiB for {:.1f} MiB of passage text ({:.2f}x)\n",
               static_cast<double>(stored) / 1048576, static_cast<double>(text_bytes) / 1048576,
               static_cast<double>(stored) / static_cast<double>(text_bytes));
    return 0;
}

// ---- the peer: recollindex over each kind's folder ----

int recoll_index(const std::string& corpus, const std::string& work) {
    fmt::print("{:<12} {:>7} {:>9} {:>9} {:>10}\n", "kind", "files", "seconds", "files/s",
               "peak MiB");
    for (const auto& kind : kKinds) {
        const fs::path folder = fs::path(corpus) / kind;
        if (!fs::exists(folder)) continue;
        const fs::path config = fs::path(work) / ("recoll-" + kind);
        // recollindex keeps its index under the configuration folder by default, so removing the
        // folder makes each run a first index as well.
        fs::remove_all(config);
        fs::create_directories(config);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before recollindex starts.
        std::ofstream(config / "recoll.conf")
            << "topdirs = " << folder.string() << "\nloglevel = 1\n";
        std::size_t files = 0;
        // The files are counted here, before the clock starts, as the number is not asked of
        // recollindex.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files += entry.is_regular_file();
        // argv takes pointers to writable characters, so the arguments are named strings that live
        // until the process has been started, and a null pointer ends the list.
        std::string program = "recollindex", flag = "-c", dir = config.string();
        char* argv[] = {program.data(), flag.data(), dir.data(), nullptr};
        pid_t pid = 0;
        const auto start = Clock::now();
        // The function returns an error number, with 0 for success. A failure ends the whole
        // comparison, since the other kinds would fail in the same way.
        if (posix_spawnp(&pid, "recollindex", nullptr, nullptr, argv, environ) != 0) {
            fmt::print("recollindex is not installed\n");
            return 1;
        }
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest over
        // all kinds so far, and a small kind after a large one would show the wrong peak.
        wait4(pid, &status, 0, &usage);
        const double took = seconds_since(start);
        // Filters recollindex could not run leave their files indexed by name only.
        std::string missing;
        // With '\0' as the delimiter, getline reads the whole file and not just a line. If there
        // is no such file, the string stays empty and no note is printed. The newlines are then
        // removed to keep the table row on one line.
        if (std::ifstream listed{config / "missing"}) std::getline(listed, missing, '\0');
        missing.erase(std::remove(missing.begin(), missing.end(), '\n'), missing.end());
        fmt::print("{:<12} {:>7} {:>9.2f} {:>9.1f} {:>10.1f}{}{}\n", kind, files, took,
                   static_cast<double>(files) / took, static_cast<double>(usage.ru_maxrss) / 1024,
                   WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)",
                   missing.empty() ? "" : "  (missing filters: " + missing + ")");
    }
    return 0;
}

// ---- a store naming one folder, for the program's own first index (bench/firstindex) ----

int store_with_folder(const std::string& store_path, const std::string& folder) {
    // Starts from an empty store and adds the folder's row without scanning it, so the indexing is
    // left to the program.
    fs::remove(store_path);
    Store db = must_open(store_path);
    auto row = add_folder_row(db.get(), folder);
    if (!row) throw std::runtime_error(row.error_text());
    // The program opens the store as a plain file, its log folded in.
    (void)exec_sql(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    fmt::print("folder {}\n", row->id);
    return 0;
}

// ---- rescan of unchanged files ----

Outcome small_text(const std::string&) {
    // The path is ignored and the file is not opened, so the first scan's time leaves out the cost
    // of reading documents.
    return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, "a note"}}};
}

int rescan(const std::string& work, std::size_t count) {
    // The count is part of the folder's name, so runs with different counts do not mix their
    // files. An existing folder is used as it is, which saves writing the files again.
    const fs::path folder = fs::path(work) / fmt::format("unchanged-{}", count);
    if (!fs::exists(folder)) make_text_files(folder.string(), count, 7);
    const std::string store_path = (fs::path(work) / "rescan.sqlite3").string();
    fs::remove(store_path);
    Store db = must_open(store_path);
    auto row = add_folder_row(db.get(), folder.string());
    ScanProgress progress;
    const auto first_start = Clock::now();
    // This scan fills the new store, so that the scans below have something to compare the files
    // with. The same ProgressScan state and the same connection serve all of them.
    if (!scan_folder(db.get(), row->id, progress, small_text)) return 1;
    fmt::print("first scan of {} files (in-process reader): {:.2f} s\n", count,
               seconds_since(first_start));
    std::vector<double> times;
    // Seven runs give a true middle value: percentile(times, 0.5) picks index 3, the fourth
    // smallest.
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        auto found =
            scan_folder(db.get(), row->id, progress, [](const std::string& path) -> Outcome {
                // Unchanged files should not reach the reader. Throwing here keeps a scan that
                // reads a file again from passing as a valid measurement.
                throw std::runtime_error("unchanged file read again: " + path);
            });
        times.push_back(seconds_since(start));
        if (!found) return 1;
    }
    fmt::print(
        "rescan of {} unchanged files: median {:.3f} s, best {:.3f} s, worst {:.3f} s (goal < 1 "
        "s)\n",
        count, percentile(times, 0.5), percentile(times, 0), percentile(times, 1));
    return 0;
}

// ---- passage search at a million passages ----

constexpr std::size_t kSmallFolderPassages = 20000;

// The first 20,000 passages go into a folder of their own, the rest into one big folder.
void fill_passages(sqlite3* db, std::size_t passages, FolderId small, FolderId big) {
    // The fixed seed makes each new fill produce the same passages.
    std::mt19937 random(11);
    constexpr std::size_t kPerFile = 100;
    (void)exec_sql(db, "BEGIN");
    // The three statements are prepared once and reused for all rows; each is reset before it is
    // bound again.
    auto file = std::move(
        Statement::prepare(
            db,
            "INSERT INTO files (folder_id, rel_path, kind, size, modified, status, passages)"
            " VALUES (?1, ?2, 'pdf', 1000, 1, 'read', ?3)")
            .value());
    auto passage = std::move(
        Statement::prepare(db,
                           "INSERT INTO passages (file_id, unit, number, name, ordinal, text)"
                           " VALUES (?1, 'page', ?2, NULL, ?3, ?4)")
            .value());
    auto terms = std::move(
        Statement::prepare(db, "INSERT INTO passages_fts (rowid, terms) VALUES (?1, ?2)").value());
    std::int64_t file_id = 0;
    for (std::size_t i = 0; i < passages; ++i) {
        // A new file row starts at every hundredth passage. 20,000 is a multiple of 100, so the
        // small folder gets exactly the first 200 files and no file is split between the folders.
        if (i % kPerFile == 0) {
            // Commits after every 100,000 passages, so that a fill of a million is not one huge
            // transaction. The test for i skips the empty start. 100,000 is a multiple of
            // kPerFile; otherwise this line would not be reached at the right moments.
            if (i % 100000 == 0 && i) {
                (void)exec_sql(db, "COMMIT; BEGIN");
                fmt::print("  {} passages\n", i);
            }
            file.reset();
            const std::string rel_path = fmt::format("docs/file{:06}.pdf", i / kPerFile);
            file.bind(1, i < kSmallFolderPassages ? small : big)
                .bind(2, std::string_view(rel_path))
                .bind(3, std::int64_t{kPerFile});
            (void)file.run();
            // Must be read before any passage is inserted, because each insert on the connection
            // replaces the last row id.
            file_id = sqlite3_last_insert_rowid(db);
        }
        // Every third passage is Chinese, with 300 characters in place of 70 words.
        const bool chinese = i % 3 == 0;
        const std::string text = chinese ? zipf_chinese(random, 300) : zipf_english(random, 70);
        passage.reset();
        // The number counts from 1 and the ordinal from 0. Passage 20150 belongs to file 201 in
        // the big folder, with number 51 and ordinal 50.
        passage.bind(1, file_id)
            .bind(2, static_cast<std::int64_t>(i % kPerFile + 1))
            .bind(3, static_cast<std::int64_t>(i % kPerFile))
            .bind(4, std::string_view(text));
        (void)passage.run();
        terms.reset();
        // The row in the full-text table gets the passage's own id as its rowid. This depends on
        // the passage insert being the last one on the connection, so nothing may be inserted
        // between the two.
        terms.bind(1, sqlite3_last_insert_rowid(db)).bind(2, std::string_view(passage_terms(text)));
        (void)terms.run();
    }
    (void)exec_sql(db, "COMMIT");
}

// Seeded questions, a fifth of each: natural English, specific terms, Chinese, mixed, and
// glossary hits.
std::vector<std::string> search_questions(std::size_t count) {
    static const char* const kGlossaryQuestions[] = {"What is the upfront payment?",
                                                     "里程碑付款是多少",
                                                     "Who holds the 全球权益?",
                                                     "How do phase 2 results look?",
                                                     "ROYALTY tiers and territory",
                                                     "ORR and PFS in NSCLC",
                                                     "首付款和销售分成",
                                                     "due diligence timeline",
                                                     "ADC licensing deal terms",
                                                     "III期临床试验的主要终点"};
    // The fixed seed gives each measure the same questions, and a smaller count gives the first
    // ones of a larger set.
    std::mt19937 random(3);
    std::vector<std::string> questions;
    // Each pass adds five questions, so the count is rounded down to a multiple of five: 300 gives
    // 60 passes, 7 gives five questions, and fewer than 5 gives none.
    for (std::size_t i = 0; i < count / 5; ++i) {
        questions.push_back(zipf_english(random, 6));
        questions.push_back(zipf_english_rare(random, 3));
        questions.push_back(zipf_chinese(random, 8));
        questions.push_back(zipf_english(random, 3) + " " + zipf_chinese(random, 4));
        // The ten glossary questions repeat in turn, six times each for 300 questions, but the
        // added rare word is drawn anew each time.
        questions.push_back(std::string(kGlossaryQuestions[i % 10]) + " " +
                            zipf_english_rare(random, 1));
    }
    return questions;
}

// Holds the path and the two folder ids, not an open connection; each measure opens its own.
struct SearchStore {
    std::string path;
    FolderId small = 0;
    FolderId big = 0;
};

// The store of `passages` passages the search measures share, filled on first use and kept in
// <work> for later runs.
SearchStore search_store(const std::string& work, std::size_t passages) {
    // Only the path is set here, the ids follow below. The number of passages is in the file name,
    // so stores of different sizes stay apart.
    SearchStore store{(fs::path(work) / fmt::format("search2-{}.sqlite3", passages)).string()};
    Store db = must_open(store.path);
    // These paths only name the two rows; nothing here scans them. The calls are repeated for a
    // store kept from an earlier run, and rely on getting the same ids that its files were stored
    // under.
    store.small = add_folder_row(db.get(), "/bench/search-small")->id;
    store.big = add_folder_row(db.get(), "/bench/search-big")->id;
    // A store that already has enough passages is used without filling it again.
    if (scalar(db.get(), "SELECT count(*) FROM passages") < static_cast<std::int64_t>(passages)) {
        fmt::print("filling {} passages (kept for later runs)...\n", passages);
        const auto start = Clock::now();
        fill_passages(db.get(), passages, store.small, store.big);
        fmt::print("filled in {:.0f} s\n", seconds_since(start));
    }
    return store;
}

// `compared`: how many of the questions also run the one statement and the bare MATCH (at a million
// passages the statement takes about a second in the big folder).
int search(const std::string& work, std::size_t passages, std::size_t question_count,
           std::size_t compared_count) {
    const SearchStore store = search_store(work, passages);
    const std::string& store_path = store.path;
    const FolderId small = store.small, big = store.big;
    // Searches the whole index without regard to the folder, so it is a reference for time and not
    // for results. FTS5 gives better matches a lower bm25 value, so ascending order puts the best
    // first.
    constexpr char kBareQuery[] =
        "SELECT rowid, bm25(passages_fts) FROM passages_fts WHERE passages_fts MATCH ?1"
        " ORDER BY bm25(passages_fts) LIMIT ?2";
    const auto questions = search_questions(question_count);
    struct Case {
        const char* folder_name;
        FolderId folder;
        std::int64_t limit;
    };
    // Each folder is asked with three limits, which shows how the time depends on the size of the
    // folder and on the number of results wanted.
    const Case cases[] = {{"big folder", big, 2},
                          {"big folder", big, 20},
                          {"big folder", big, 40},
                          {"20,000-passage folder", small, 2},
                          {"20,000-passage folder", small, 20},
                          {"20,000-passage folder", small, 40}};
    // One connection serves all the cases, so later ones may find pages in its cache that earlier
    // ones had to read.
    Store db = must_open(store_path);
    for (const Case& c : cases) {
        std::vector<double> fast_ms, statement_ms, bare_ms;
        std::size_t kept = 0, compared = 0;
        for (std::size_t q = 0; q < questions.size(); ++q) {
            const std::string& question = questions[q];
            auto start = Clock::now();
            auto fast = search_passages(db.get(), c.folder, question, c.limit);
            if (!fast) throw std::runtime_error(fast.error_text());
            fast_ms.push_back(seconds_since(start) * 1000);
            // The remaining questions are timed with search_passages only, so the other two series
            // can have fewer samples than the first.
            if (q >= compared_count) continue;

            start = Clock::now();
            auto statement =
                search_passages_in_one_statement(db.get(), c.folder, question, c.limit);
            if (!statement) throw std::runtime_error(statement.error_text());
            statement_ms.push_back(seconds_since(start) * 1000);
            // The top results shared with the statement's, counting a tie of scores as shared.
            for (std::size_t i = 0; i < statement->size() && i < fast->size(); ++i) {
                // Results are compared place by place over the shorter of the two lists. If one
                // search gives 7, 9, 4 and the other 7, 4, 9 with different scores, only one of
                // three agrees. Equal scores count as agreement because passages that tie have no
                // fixed order.
                ++compared;
                if ((*fast)[i].passage_id == (*statement)[i].passage_id ||
                    (*fast)[i].score == (*statement)[i].score)
                    ++kept;
            }

            const auto terms = search_terms(question);
            // Without terms there is nothing to match, so the question adds no sample to bare_ms;
            // its other two times are already recorded.
            if (terms.empty()) continue;
            // The time covers building the expression, preparing the statement and reading every
            // row, since a search is not finished until its rows have been fetched.
            start = Clock::now();
            auto bare = std::move(Statement::prepare(db.get(), kBareQuery).value());
            bare.bind(1, std::string_view(match_expression(terms))).bind(2, c.limit);
            while (*bare.step()) benchmark::DoNotOptimize(bare.int64(0));
            bare_ms.push_back(seconds_since(start) * 1000);
        }
        // If no questions were compared, the statement and MATCH columns show NaN and not a
        // misleading zero.
        fmt::print(
            "{} passages, {}, limit {}, {} questions: search_passages p50 {:.1f} ms p99 {:.1f} ms "
            "| "
            "one statement p50 {:.1f} ms p99 {:.1f} ms | bare FTS5 MATCH p50 {:.1f} ms p99 {:.1f} "
            "ms | top results as the statement's: {}/{} (goal p99 < 50 ms)\n",
            passages, c.folder_name, c.limit, questions.size(), percentile(fast_ms, 0.5),
            percentile(fast_ms, 0.99), percentile(statement_ms, 0.5),
            percentile(statement_ms, 0.99), percentile(bare_ms, 0.5), percentile(bare_ms, 0.99),
            kept, compared);
    }
    return 0;
}

// ---- passage search right after the index changed ----

// Each question comes after a write of one file's passages (a file of 100 pages rewritten through
// the scan, as a watched change is: its old rows removed, the new ones added), on a copy of the
// search store. Asked in the big folder at limit 20 three times: the first and second search after
// the write, and once more with nothing written between (warm, the reference). The questions are
// asked once before, unmeasured, so that what is timed is the write's cost, not a phrase's first
// reading. The first `compared` questions' first answers are compared with the one statement's.
int search_cold(const std::string& work, std::size_t passages, std::size_t question_count,
                std::size_t compared_count) {
    // The shared store is only read from here on. All the writes go to the copy, so the other
    // search measures keep finding it as it was filled.
    const SearchStore source = search_store(work, passages);
    const std::string store_path = (fs::path(work) / "search-cold.sqlite3").string();
    // The side files must go too: a log left from an earlier copy does not belong to the new
    // database file.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store_path + suffix);
    fs::copy_file(source.path, store_path);
    const fs::path folder = fs::path(work) / "search-cold-folder";
    fs::create_directories(folder);
    const std::string file_path = (folder / "changing.txt").string();

    // Writes go through this connection and searches through a second one opened below, so the
    // searching side has to notice changes made by another connection.
    Store writer = must_open(store_path);
    const FolderId changing = add_folder_row(writer.get(), folder.string())->id;
    std::mt19937 random(17);
    // Returns new text at each call, because the generator carries on from the last one. Of the
    // 100 pages, the 33 with a number divisible by 3 are Chinese.
    const Extractor extract = [&random](const std::string&) -> Outcome {
        OutcomeRead read;
        for (std::uint32_t page = 1; page <= 100; ++page) {
            read.sections.push_back(
                {Unit::Page, page, std::nullopt,
                 page % 3 == 0 ? zipf_chinese(random, 300) : zipf_english(random, 70)});
        }
        return read;
    };
    ScanProgress progress;
    // The file's size differs at every write, so that the scan sees it changed.
    auto write_file = [&](std::size_t n) {
        // Sizes run from 1 to 4000 bytes and start again: n = 3999 gives 4000 bytes and n = 4000
        // gives 1, so neighbouring writes still differ. What the file contains does not matter,
        // since the extractor ignores it. The stream is closed at the end of the statement, before
        // the scan looks at the file.
        std::ofstream(file_path, std::ios::trunc) << std::string(n % 4000 + 1, 'x');
        auto found = scan_folder(writer.get(), changing, progress, extract);
        if (!found) throw std::runtime_error(found.error_text());
    };
    // The first write adds the file and is not measured, so that each timed write replaces 100
    // existing passages.
    write_file(0);

    Store db = must_open(store_path);
    const auto questions = search_questions(question_count);
    auto timed_search = [&](const std::string& question) {
        const auto start = Clock::now();
        // The folder ids were copied along with the store, so source.big names the same folder
        // here.
        auto hits = search_passages(db.get(), source.big, question, 20);
        if (!hits) throw std::runtime_error(hits.error_text());
        return std::pair(seconds_since(start) * 1000, std::move(hits.value()));
    };
    // This pass puts the phrases in whatever caches the search keeps, and its times are reported
    // on their own line. The loop below then measures the effect of the write.
    std::vector<double> unseen_ms;
    for (const std::string& question : questions) unseen_ms.push_back(timed_search(question).first);
    fmt::print(
        "each question asked the first time, nothing written between: p50 {:.1f} ms p99 {:.1f} "
        "ms\n",
        percentile(unseen_ms, 0.5), percentile(unseen_ms, 0.99));

    std::vector<double> write_ms, first_ms, second_ms, warm_ms;
    std::size_t kept = 0, compared = 0;
    for (std::size_t q = 0; q < questions.size(); ++q) {
        const std::string& question = questions[q];
        const auto start = Clock::now();
        // Starts at 1 because size 0 was used by the write above; a repeated size could make the
        // file look unchanged.
        write_file(q + 1);
        write_ms.push_back(seconds_since(start) * 1000);
        // The order of the next three searches gives them their meaning: first after the write,
        // second after the write, then the warm reference. Nothing may write to the store between
        // them.
        auto [first, hits] = timed_search(question);
        first_ms.push_back(first);
        second_ms.push_back(timed_search(question).first);
        warm_ms.push_back(timed_search(question).first);
        if (q >= compared_count) continue;
        // Runs after the three timed searches, so that it cannot warm the caches for them. No
        // write comes between, so both answers come from the same content.
        auto statement = search_passages_in_one_statement(db.get(), source.big, question, 20);
        if (!statement) throw std::runtime_error(statement.error_text());
        for (std::size_t i = 0; i < statement->size() && i < hits.size(); ++i) {
            ++compared;
            if (hits[i].passage_id == (*statement)[i].passage_id ||
                hits[i].score == (*statement)[i].score)
                ++kept;
        }
        // A difference in length adds one place that can never agree: with 20 hits against 18, the
        // best possible result is 18/19.
        if (statement->size() != hits.size()) compared += 1;  // a missing or extra hit
    }
    fmt::print(
        "{} passages, big folder, limit 20, {} questions, each after one file's 100 passages "
        "written (write p50 {:.1f} ms): first search p50 {:.1f} ms p99 {:.1f} ms, second p50 "
        "{:.1f} ms p99 {:.1f} ms, warm p50 {:.1f} ms p99 {:.1f} ms; first answers as the "
        "statement's: {}/{} (goal first p99 < 50 ms)\n",
        passages, questions.size(), percentile(write_ms, 0.5), percentile(first_ms, 0.5),
        percentile(first_ms, 0.99), percentile(second_ms, 0.5), percentile(second_ms, 0.99),
        percentile(warm_ms, 0.5), percentile(warm_ms, 0.99), kept, compared);
    fmt::print("peak memory: {:.0f} MiB\n", static_cast<double>(max_rss_kib(RUSAGE_SELF)) / 1024);
    fmt::print("search-cold: first p99 {:.0f} ms, second p99 {:.0f} ms, warm p99 {:.0f} ms\n",
               percentile(first_ms, 0.99), percentile(second_ms, 0.99), percentile(warm_ms, 0.99));
    return 0;
}

// ---- the palette's local search at a million passages ----

// The main window's local search (folders, files and the best passages of each folder, as
// `app_search_local` answers it) over a copy of the search store opened as the program's index,
// on the 300 questions: the first time each is asked and once more. The reference, in the same
// run on the first `compared` questions: each folder searched with the one statement, as the
// palette would without the faster search, and the bare FTS5 MATCH of the same phrases.
int palette(const std::string& work, std::size_t passages, std::size_t question_count,
            std::size_t compared_count) {
    const SearchStore source = search_store(work, passages);
    const fs::path data = fs::path(work) / "palette-data";
    const fs::path store_path = data / kStoreFileName;
    // The copy has to be in place before the index starts below, so that the index opens a filled
    // store and does not create an empty one.
    if (!fs::exists(store_path)) {
        fs::create_directories(data);
        fs::copy_file(source.path, store_path);
    }
    start_folder_index_in(data.string(), FolderIndexOptions{});
    if (!running_folder_index()) return 1;
    const auto questions = search_questions(question_count);
    std::size_t answered = 0;
    // Times one question from the call to the finished answer and adds its passages to the total.
    // The function is used for both passes, so the printed number of passages covers each question
    // twice.
    auto timed = [&](const std::string& question) {
        const auto start = Clock::now();
        auto answer = search_local(question, open_local_store);
        if (!answer) throw std::runtime_error(answer.error_text());
        answered += (*answer)["passages"].size();
        return seconds_since(start) * 1000;
    };
    std::vector<double> first_ms, again_ms, statement_ms, bare_ms;
    for (const std::string& question : questions) first_ms.push_back(timed(question));
    // The second pass starts only after all the questions have been asked, so the other questions
    // lie between the two times each one is asked.
    for (const std::string& question : questions) again_ms.push_back(timed(question));

    Store db = must_open(store_path.string());
    auto folders = list_folders(db.get());
    if (!folders) throw std::runtime_error(folders.error_text());
    constexpr char kBareQuery[] =
        "SELECT rowid, bm25(passages_fts) FROM passages_fts WHERE passages_fts MATCH ?1"
        " ORDER BY bm25(passages_fts) LIMIT ?2";
    for (std::size_t q = 0; q < compared_count && q < questions.size(); ++q) {
        // One sample is the sum over all folders, to match the local search, which also covers
        // every folder in one answer.
        auto start = Clock::now();
        for (const Folder& folder : *folders) {
            auto hits = search_passages_in_one_statement(db.get(), folder.id, questions[q],
                                                         kPassagesPerFolder);
            if (!hits) throw std::runtime_error(hits.error_text());
        }
        statement_ms.push_back(seconds_since(start) * 1000);
        const auto terms = search_terms(questions[q]);
        // A question without terms has no MATCH to run, so bare_ms can hold fewer samples than
        // statement_ms.
        if (terms.empty()) continue;
        start = Clock::now();
        auto bare = std::move(Statement::prepare(db.get(), kBareQuery).value());
        bare.bind(1, std::string_view(match_expression(terms)))
            .bind(2, static_cast<std::int64_t>(kLocalPassageLimit));
        while (*bare.step()) benchmark::DoNotOptimize(bare.int64(0));
        bare_ms.push_back(seconds_since(start) * 1000);
    }
    fmt::print(
        "palette local search, {} passages in {} folders, {} questions ({} passages answered):\n"
        "  first time each  p50 {:.1f} ms p99 {:.1f} ms\n"
        "  asked again      p50 {:.1f} ms p99 {:.1f} ms\n"
        "  reference, first {} questions: each folder by the one statement p50 {:.1f} ms p99 "
        "{:.1f} ms, the bare FTS5 MATCH p50 {:.1f} ms p99 {:.1f} ms\n",
        passages, folders->size(), questions.size(), answered, percentile(first_ms, 0.5),
        percentile(first_ms, 0.99), percentile(again_ms, 0.5), percentile(again_ms, 0.99),
        statement_ms.size(), percentile(statement_ms, 0.5), percentile(statement_ms, 0.99),
        percentile(bare_ms, 0.5), percentile(bare_ms, 0.99));
    // The factor is the statement's median divided by the local search's: 900 ms against 9 ms
    // prints 100x. The first comes from the compared questions only, the second from all of them.
    fmt::print("palette: p50 {:.1f} ms, p99 {:.1f} ms; one statement p50 {:.1f} ms ({:.0f}x)\n",
               percentile(first_ms, 0.5), percentile(first_ms, 0.99), percentile(statement_ms, 0.5),
               percentile(statement_ms, 0.5) / percentile(first_ms, 0.5));
    std::fflush(stdout);  // _Exit flushes nothing, and a piped standard output is buffered
    std::_Exit(0);        // the index threads run for the life of the process
}

// ---- commands through the dispatcher, as a page calls them ----

CommandAnswer call(std::string_view name, std::string_view args = "{}") {
    // Turns the dispatcher's callback into an ordinary return value. The callback may run on
    // another thread; it refers to the local promise, which stays alive because get() waits for
    // the answer. A command that never answers would block here.
    std::promise<CommandAnswer> promise;
    auto future = promise.get_future();
    call_command(Caller{"main", "quov://localhost"}, name, args,
                 [&](CommandAnswer a) { promise.set_value(std::move(a)); });
    return future.get();
}

// ---- deals_history of 50 long turns ----

int history(const std::string& work) {
    const fs::path data = fs::path(work) / "history-data";
    // Removed at the start so that the history holds exactly the 50 turns stored below.
    fs::remove_all(data);
    start_folder_index_in(data.string(), FolderIndexOptions{});
    // The commands have to be registered before call() can reach deals_history by name.
    register_ask_commands();
    const FolderIndex* index = running_folder_index();
    if (!index) return 1;
    Store db = must_open(index->store_path);
    const FolderId folder = add_folder_row(db.get(), "/bench/history")->id;
    std::mt19937 random(5);
    std::vector<Source> sources;
    for (std::uint64_t n = 1; n <= 10; ++n)
        sources.push_back(Source{n, fmt::format("decks/deck{}.pdf", n), Unit::Page,
                                 static_cast<std::uint32_t>(n), std::nullopt,
                                 zipf_english(random, 200)});
    for (int i = 0; i < 50; ++i) {
        std::string answer;
        // Adds blocks of a heading, a paragraph, a table and a list item until the limit is
        // passed; the surplus is cut off below. The citation is the same throughout a turn: turn 0
        // cites [L1], turn 13 cites [L4].
        while (answer.size() < 20000) {
            answer += "## " + zipf_english(random, 4) + "\n\n" + zipf_english(random, 60) +
                      fmt::format(" [L{}]\n\n", 1 + i % 10);
            answer += "| Term | Value |\n|---|---|\n| " + zipf_english(random, 2) + " | " +
                      zipf_english(random, 3) + " |\n\n- " + zipf_english(random, 12) + "\n\n";
        }
        Turn turn;
        turn.folder_id = folder;
        // Turns lie one second apart, so their times give a definite order.
        turn.asked_at = 1700000000 + i;
        turn.kind = "question";
        turn.question = zipf_english(random, 8);
        // Cuts the text to exactly 20,000 bytes. The generated text is ASCII, so the cut cannot
        // split a character, though it may fall inside a table.
        turn.answer = answer.substr(0, 20000);
        turn.sources = write_sources(sources);
        turn.saved_files = "[]";
        if (!insert_turn(db.get(), turn)) throw std::runtime_error("could not store a turn");
    }
    // Doubled braces stand for single ones in a format string, so folder 1 gives {"id":1}.
    const std::string args = fmt::format(R"({{"id":{}}})", folder);
    std::vector<double> ms, value_ms, text_ms;
    double first_ms = 0;
    std::size_t bytes = 0;
    // Round 0 is kept apart, which leaves 99 samples for the later calls. Their p99 is index 97,
    // the second largest, so a single slow call does not set it.
    for (int round = 0; round < 100; ++round) {
        const auto start = Clock::now();
        auto answer = call("deals_history", args);
        // The first call renders every answer; later ones find them rendered already.
        if (round == 0)
            first_ms = seconds_since(start) * 1000;
        else
            ms.push_back(seconds_since(start) * 1000);
        if (!answer.ok) throw std::runtime_error(answer.json);
        bytes = answer.json.size();
        // The same work in its two parts: the answer's value, then its text.
        const auto value_start = Clock::now();
        // Opening the store is part of the value's time, as the clock for it has already started.
        Store fresh = must_open(index->store_path);
        auto list = turn_history(fresh.get(), folder);
        if (!list) throw std::runtime_error(list.error_text());
        const auto text_start = Clock::now();
        // Comparing the texts proves that the two parts timed here produce the same answer as the
        // command. The comparison itself falls within the text's time.
        if (json_text(*list) != answer.json) throw std::runtime_error("the texts differ");
        if (round > 0) {
            value_ms.push_back(std::chrono::duration<double>(text_start - value_start).count() *
                               1000);
            text_ms.push_back(seconds_since(text_start) * 1000);
        }
    }
    fmt::print(
        "deals_history of 50 turns with 20,000-character answers through the dispatcher: first "
        "call {:.2f} ms, later calls p50 {:.2f} ms, p99 {:.2f} ms ({} bytes; goal < 50 ms); "
        "apart: the value p50 {:.2f} ms, p99 {:.2f} ms, its JSON text p50 {:.2f} ms, p99 {:.2f} "
        "ms\n",
        first_ms, percentile(ms, 0.5), percentile(ms, 0.99), bytes, percentile(value_ms, 0.5),
        percentile(value_ms, 0.99), percentile(text_ms, 0.5), percentile(text_ms, 0.99));
    std::fflush(stdout);  // _Exit flushes nothing, and a piped standard output is buffered
    std::_Exit(0);        // the index threads run for the life of the process
}

// ---- deals_overview while a scan runs ----

// `reader_ms`: the time each file takes to read; the reader child takes about 15 ms for a small
// file, 0 makes the scan write as fast as the store allows.
int overview_during_scan(const std::string& work, int reader_ms) {
    const fs::path data = fs::path(work) / "overview-data";
    fs::remove_all(data);
    FolderIndexOptions options;
    // Atomic because the extractor can count on an index thread while this function reads the
    // number.
    std::atomic<int> read{0};
    // Uses local variables by reference. Once the index is running the function leaves through
    // _Exit and does not return, so the threads cannot outlive what they refer to. Every file gets
    // the same 20 lines, whatever its path.
    options.extract = [&](const std::string&) -> Outcome {
        ++read;
        if (reader_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reader_ms));
        std::string text;
        for (int i = 0; i < 20; ++i)
            text += "Phase two readout met the primary endpoint with a clear margin.\n";
        return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, text}}};
    };
    start_folder_index_in(data.string(), options);
    register_folder_commands();
    const FolderIndex* index = running_folder_index();
    if (!index) return 1;
    std::vector<FolderId> folders;
    {
        // The inner block ends this connection before any scan is queued.
        Store db = must_open(index->store_path);
        // Folder 0 gets 20,000 files and the other eleven 300 each, every folder from its own
        // seed. Only the index data is removed at the start, so the files are kept and reused by
        // later runs.
        for (int f = 0; f < 12; ++f) {
            const fs::path folder = fs::path(work) / fmt::format("overview-folder{}", f);
            if (!fs::exists(folder))
                make_text_files(folder.string(), f == 0 ? 20000 : 300,
                                100 + static_cast<std::uint32_t>(f));
            folders.push_back(add_folder_row(db.get(), folder.string())->id);
        }
    }
    for (std::size_t f = 1; f < folders.size(); ++f) queue_scan(*index, folders[f]);
    queue_scan(*index, folders[0]);  // the big one, last, so that it is running while we measure
    // Waits until the big folder's scan reports progress; calls made earlier would be measured
    // against the small folders or an idle index.
    while (!index->progress->get(folders[0]))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> ms;
    std::size_t answer_bytes = 0;
    // Ends after 2000 calls or as soon as the big scan is over, so that no idle calls get into
    // these figures. The pause after each call is outside its time.
    for (int i = 0; i < 2000 && index->progress->get(folders[0]); ++i) {
        const auto start = Clock::now();
        auto answer = call("deals_overview");
        ms.push_back(seconds_since(start) * 1000);
        if (!answer.ok) throw std::runtime_error(answer.json);
        answer_bytes = answer.json.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fmt::print(
        "deals_overview with {} folders while a 20,000-file folder is read at {} ms a file ({} "
        "files read meanwhile): "
        "p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms over {} calls ({} bytes; goal < 5 ms)\n",
        folders.size(), reader_ms, read.load(), percentile(ms, 0.5), percentile(ms, 0.99),
        percentile(ms, 1), ms.size(), answer_bytes);
    // With the fast reader the scan ends within seconds: the page goes on polling an idle index.
    if (reader_ms == 0) {
        // Progress for the folder disappears when its scan ends, so the calls below meet an index
        // that has finished the big folder.
        while (index->progress->get(folders[0]))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<double> idle_ms;
        for (int i = 0; i < 500; ++i) {
            const auto start = Clock::now();
            auto answer = call("deals_overview");
            idle_ms.push_back(seconds_since(start) * 1000);
            if (!answer.ok) throw std::runtime_error(answer.json);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        fmt::print(
            "deals_overview once the scan has ended: p50 {:.2f} ms, p99 {:.2f} ms, max "
            "{:.2f} ms over {} calls\n",
            percentile(idle_ms, 0.5), percentile(idle_ms, 0.99), percentile(idle_ms, 1),
            idle_ms.size());
    }
    std::fflush(stdout);  // _Exit flushes nothing, and a piped standard output is buffered
    std::_Exit(0);        // the index threads run for the life of the process
}

// Goes to standard error and gives exit code 2, which a script can tell from the 1 of a measure
// that failed.
int usage() {
    fmt::print(stderr,
               "usage: bench_store corpus <dir> <files> [seed]\n"
               "       bench_store first-index <corpus> <work> [helper|helper-in-turn|spawn]\n"
               "       bench_store recoll <corpus> <work>\n"
               "       bench_store store-with-folder <store> <folder>\n"
               "       bench_store rescan <work> [files]\n"
               "       bench_store search <work> [passages] [questions] [compared questions]\n"
               "       bench_store search-cold <work> [passages] [questions] [compared "
               "questions]\n"
               "       bench_store palette <work> [passages] [questions] [compared questions]\n"
               "       bench_store history <work>\n"
               "       bench_store overview <work> [reader ms per file]\n");
    return 2;
}

}  // namespace
}  // namespace quov::bench

int main(int argc, char** argv) {
    using namespace quov::bench;
    // Leaves out the program's name, so args[0] is the measure and its own arguments start at
    // args[1].
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    // Also catches what std::stoul and std::stoi throw for text that is not a number or is too
    // large, so a mistyped count ends with a message and code 1.
    try {
        if (args[0] == "corpus" && args.size() >= 3) {
            const auto stats =
                make_corpus(args[1], std::stoul(args[2]),
                            args.size() > 3 ? static_cast<std::uint32_t>(std::stoul(args[3])) : 1);
            fmt::print("corpus: {:.1f} MiB\n", static_cast<double>(stats.bytes) / 1048576);
            return 0;
        }
        if (args[0] == "first-index" && args.size() >= 3)
            return first_index(args[1], args[2], args.size() > 3 ? args[3] : "helper");
        // Measures without optional arguments ask for an exact count, so a surplus argument leads
        // to the usage text. Those with optional ones check only the minimum.
        if (args[0] == "recoll" && args.size() == 3) return recoll_index(args[1], args[2]);
        if (args[0] == "store-with-folder" && args.size() == 3)
            return store_with_folder(args[1], args[2]);
        if (args[0] == "rescan" && args.size() >= 2)
            return rescan(args[1], args.size() > 2 ? std::stoul(args[2]) : 20000);
        // The default for compared questions is far above any sensible number of questions, so all
        // of them are compared. The two searches below default to 20 and 30, as the single
        // statement is slow at a million passages.
        if (args[0] == "search" && args.size() >= 2)
            return search(args[1], args.size() > 2 ? std::stoul(args[2]) : 1000000,
                          args.size() > 3 ? std::stoul(args[3]) : 300,
                          args.size() > 4 ? std::stoul(args[4]) : std::size_t{1} << 30);
        if (args[0] == "search-cold" && args.size() >= 2)
            return search_cold(args[1], args.size() > 2 ? std::stoul(args[2]) : 1000000,
                               args.size() > 3 ? std::stoul(args[3]) : 300,
                               args.size() > 4 ? std::stoul(args[4]) : 20);
        if (args[0] == "palette" && args.size() >= 2)
            return palette(args[1], args.size() > 2 ? std::stoul(args[2]) : 1000000,
                           args.size() > 3 ? std::stoul(args[3]) : 300,
                           args.size() > 4 ? std::stoul(args[4]) : 30);
        if (args[0] == "history" && args.size() == 2) return history(args[1]);
        if (args[0] == "overview" && args.size() >= 2) {
            return overview_during_scan(args[1], args.size() > 2 ? std::stoi(args[2]) : 15);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "bench_store: {}\n", e.what());
        return 1;
    }
    // Reached for an unknown measure and for a known one with too few or too many arguments.
    return usage();
}
