#include "folders/phrase_cache.h"

#include "ask_support.h"
#include "folders/scan.h"
#include "search_support.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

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
        const Extractor read = [](const std::string& path) -> Outcome {
            std::ifstream in(path);
            OutcomeRead pages;
            std::uint32_t number = 0;
            for (std::string line; std::getline(in, line);)
                pages.sections.push_back({Unit::Page, ++number, std::nullopt, line});
            return pages;
        };
        auto found = scan_folder(db->get(), id, progress, read);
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

}  // namespace
}  // namespace quov
