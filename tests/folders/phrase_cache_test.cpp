#include "folders/phrase_cache.h"

#include "ask_support.h"
#include "folders/index.h"
#include "folders/kept_list.h"
#include "folders/scan.h"
#include "folders/store.h"
#include "search_support.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>
#include <utility>

namespace quov {
namespace {

using namespace testing_support;

// A deal folder on disk that the scan reads, one page per line of each file, written between
// searches: each write is followed by what the searches keep.
struct ScannedFolder {
    explicit ScannedFolder(FallingWords& made) : made(made) {}

    // Scans after setting `file` to `pages` new pages (none: the file is removed).
    void write(const std::string& file, int pages) {
        if (pages == 0) {
            std::filesystem::remove(folder / file);
        } else {
            std::string lines;
            for (int page = 0; page < pages; ++page) lines += made.text(20) + "\n";
            // The size tells the scan the file changed.
            lines += std::string(++writes, '.') + "\n";
            testing_support::write_file(folder / file, lines);
        }
        scan();
    }
    void scan() {
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        ScanProgress progress;
        auto found = scan_folder(db->get(), id, progress, pages_by_line());
        ASSERT_TRUE(found.ok()) << found.error_text();
    }

    FallingWords& made;
    testing_support::TempFolder folder;
    FolderId id = add_folder(folder.str());
    int writes = 0;
};

// Searches right after the scan's writes (files added, rewritten with their ids taken again or
// new ones, removed, several writes at once) and after writes the searches cannot follow (rows
// written on another connection, between followed ones), each against the one statement.
TEST_F(Search, SearchesAfterEachWriteFindWhatTheOneStatementFinds) {
    FallingWords made('s', 'k', 150, 12);
    const FolderId mine = add_folder("/deals/written");
    const FolderId other = add_folder("/deals/written-other");
    for (int i = 0; i < 1500; ++i)
        add_passage(i % 6 ? mine : other, "f" + std::to_string(i % 40) + ".pdf", made.text(25));
    ScannedFolder scanned(made);
    struct Write {
        const char* file;
        int pages;                // 0 removes the file
        bool unfollowed = false;  // rows added on another connection instead
    };
    const std::vector<std::pair<const char*, std::vector<Write>>> sequences = {
        {"a new file", {{"a.txt", 8}}},
        {"the last file rewritten: its ids are taken again", {{"a.txt", 5}}},
        {"a file before the last rewritten", {{"b.txt", 6}, {"a.txt", 9}}},
        {"a file removed", {{"b.txt", 0}}},
        {"several writes between two searches", {{"c.txt", 4}, {"d.txt", 7}, {"c.txt", 3}}},
        {"a file emptied", {{"d.txt", 0}, {"a.txt", 1}}},
        {"a write on another connection", {{"e.txt", 0, true}}},
        {"followed, unfollowed, followed", {{"e.txt", 5}, {"x", 0, true}, {"a.txt", 6}}},
        {"after the unfollowed write", {{"f.txt", 4}}},
    };
    std::vector<std::string> questions;
    for (int q = 0; q < 6; ++q) questions.push_back(made.text(4) + made.words[60 + q * 13]);
    auto search_all = [&](const char* when) {
        SCOPED_TRACE(when);
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        for (const std::string& question : questions) {
            expect_same_as_one_statement(db->get(), mine, question, 20);
            expect_same_as_one_statement(db->get(), mine, question, 2);
            expect_same_as_one_statement(db->get(), other, question, 5);
            expect_same_as_one_statement(db->get(), scanned.id, question, 5);
        }
    };
    search_all("before any write");
    for (const auto& [name, writes] : sequences) {
        for (const Write& write : writes) {
            if (write.unfollowed)
                add_passage(other, "by-hand.pdf", made.text(25));
            else
                scanned.write(write.file, write.pages);
        }
        search_all(name);
    }
}

// Searches on two connections at once share what is kept of the index: both read the same
// phrases for the first time, then find them kept.
TEST_F(Search, TwoSearchesAtOnceFindWhatTheOneStatementFinds) {
    FallingWords made('t', 'z', 200, 5);
    const FolderId mine = add_folder("/deals/together");
    const FolderId other = add_folder("/deals/together-other");
    for (int i = 0; i < 1200; ++i)
        add_passage(i % 5 ? mine : other, "f" + std::to_string(i % 40) + ".pdf", made.text(25));
    std::vector<std::string> questions;
    for (int q = 0; q < 30; ++q) questions.push_back(made.text(5) + made.words[120 + q]);
    auto search_all = [&](unsigned start) {
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        for (std::size_t q = 0; q < questions.size(); ++q) {
            const std::string& question = questions[(q + start) % questions.size()];
            expect_same_as_one_statement(db->get(), mine, question, 20);
            expect_same_as_one_statement(db->get(), other, question, 2);
        }
    };
    {
        auto db = folder_index();
        ASSERT_TRUE(db.ok());
        (void)search_passages(db->get(), mine, "t0z", 2);  // the index state's first search
    }
    std::thread first(search_all, 0u);
    std::thread second(search_all, 0u);
    std::thread third(search_all, 7u);
    first.join();
    second.join();
    third.join();
}

// FTS5's own count of the index, through its vocabulary tables (its public view of the rows),
// against what the cache read from FTS5's private records or kept and patched itself.
struct Fts5Count {
    explicit Fts5Count(sqlite3* db) : db(db) {
        EXPECT_TRUE(exec_sql(db,
                             "CREATE VIRTUAL TABLE IF NOT EXISTS temp.vocab_instance USING "
                             "fts5vocab(main, passages_fts, instance);"
                             "CREATE VIRTUAL TABLE IF NOT EXISTS temp.vocab_row USING "
                             "fts5vocab(main, passages_fts, row)"));
    }
    // Each row's tokens, or one term's instances in each row holding it, by row.
    std::map<std::int64_t, std::uint32_t> by_row(const std::string& term = {}) const {
        auto query = Statement::prepare(
            db, term.empty() ? "SELECT doc, count(*) FROM temp.vocab_instance GROUP BY doc"
                             : "SELECT doc, count(*) FROM temp.vocab_instance WHERE term = ?1 "
                               "GROUP BY doc");
        EXPECT_TRUE(query.ok());
        if (!term.empty()) query->bind(1, std::string_view(term));
        std::map<std::int64_t, std::uint32_t> rows;
        while (*query->step())
            rows[*query->int64(0)] = static_cast<std::uint32_t>(*query->int64(1));
        return rows;
    }
    // Every term of the index, the fewest rows first.
    std::vector<std::string> terms() const {
        auto query = Statement::prepare(db, "SELECT term FROM temp.vocab_row ORDER BY doc, term");
        std::vector<std::string> found;
        while (*query->step()) found.push_back(*query->text(0));
        return found;
    }
    sqlite3* db;
};

TEST_F(Search, EveryRowsLengthIsTheTokensFts5CountsInIt) {
    FallingWords made('l', 'n', 80, 3);
    const FolderId folder = add_folder("/deals/lengths");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(add_passage(folder, "f.pdf", made.text(30)));
    for (int i = 0; i < 40; ++i) remove_passage(ids[static_cast<std::size_t>(i) * 7]);
    auto db = folder_index();
    ASSERT_TRUE(db.ok());
    const Fts5Count count(db->get());
    auto state = read_index_state(db->get());
    ASSERT_TRUE(state.ok());
    auto lengths = row_lengths(db->get(), *state);
    ASSERT_TRUE(lengths.ok()) << lengths.error_text();
    ASSERT_TRUE(*lengths);
    const auto tokens = count.by_row();
    ASSERT_EQ(tokens.size(), 260u);
    for (std::size_t id = 0; id < (*lengths)->size(); ++id) {
        const auto found = tokens.find(static_cast<std::int64_t>(id));
        EXPECT_EQ((**lengths)[id], found == tokens.end() ? 0u : found->second) << "row " << id;
    }
    EXPECT_GT((*lengths)->size(), static_cast<std::size_t>(tokens.rbegin()->first));
}

// After each of the scan's writes (followed: the kept rows are patched) and a write on another
// connection (not followed: they are read again), every phrase's count, kept rows and bound are
// FTS5's own.
TEST_F(Search, KeptRowsAfterEachWriteAreTheRowsFts5Holds) {
    FallingWords made('k', 'p', 60, 9);
    const FolderId other = add_folder("/deals/kept-other");
    for (int i = 0; i < 400; ++i) add_passage(other, "f.pdf", made.text(20));
    ScannedFolder scanned(made);
    scanned.write("a.txt", 30);
    scanned.write("b.txt", 20);
    auto db = folder_index();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(add_phrase_functions(db->get()).ok());
    const Fts5Count count(db->get());
    // Rare to common, in byte order as the search gives them.
    const auto all_terms = count.terms();
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < all_terms.size(); i += 6) terms.push_back(all_terms[i]);
    terms.push_back("nowherep");
    std::sort(terms.begin(), terms.end());
    std::vector<std::string> phrases;
    for (const std::string& term : terms) phrases.push_back('"' + term + '"');
    std::vector<std::size_t> every(phrases.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;

    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(exec_sql(db->get(), "BEGIN"));
        auto state = read_index_state(db->get());
        ASSERT_TRUE(state.ok());
        auto rows = phrase_rows(db->get(), *state, phrases);
        ASSERT_TRUE(rows.ok()) << rows.error_text();
        auto peaks = phrase_peak_list(db->get(), *state, phrases, every, false);
        ASSERT_TRUE(peaks.ok()) << peaks.error_text();
        const auto lengths = count.by_row();
        const double average = double(state->tokens) / double(state->rows);
        for (std::size_t i = 0; i < phrases.size(); ++i) {
            SCOPED_TRACE(phrases[i]);
            const auto expected = count.by_row(terms[i]);
            EXPECT_EQ((*rows)[i], static_cast<std::int64_t>(expected.size()));
            if (expected.empty()) continue;
            const auto& peak = (*peaks)[i];
            ASSERT_TRUE(peak && peak->list);
            std::map<std::int64_t, std::uint32_t> kept;
            for (KeptListCursor row(*peak->list->rows); !row.done(); row.next())
                kept[row.id()] = row.frequency();
            EXPECT_EQ(kept, expected);
            EXPECT_DOUBLE_EQ(peak->list->average_length, average);
            double largest = 0;
            for (const auto& [id, frequency] : expected) {
                EXPECT_EQ((*peak->list->lengths)[static_cast<std::size_t>(id)], lengths.at(id));
                largest = std::max(largest, share_per_idf(frequency, lengths.at(id), average));
            }
            EXPECT_GE(peak->peak * (1 + 1e-9), largest);
        }
        ASSERT_TRUE(exec_sql(db->get(), "COMMIT"));
    };
    check("the index state's first search");
    const std::pair<const char*, std::vector<std::pair<const char*, int>>> writes[] = {
        {"a new file", {{"c.txt", 12}}},
        {"the last file rewritten: its ids taken again", {{"c.txt", 9}}},
        {"a file before the last rewritten", {{"a.txt", 25}}},
        {"a file removed, another added", {{"b.txt", 0}, {"d.txt", 14}}},
    };
    for (const auto& [name, files] : writes) {
        for (const auto& [file, pages] : files) scanned.write(file, pages);
        check(name);
    }
    add_passage(other, "by-hand.pdf", made.text(20));
    check("a write on another connection");
    scanned.write("a.txt", 3);
    check("a followed write after it");
}

}  // namespace
}  // namespace quov
