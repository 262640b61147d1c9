// The palette's local search over stand-in store functions: bounds, order, snippets, errors.
#include "shell/local_search.h"

#include <gmock/gmock.h>

#include <map>

namespace quov {
namespace {

using nlohmann::ordered_json;

// Holds the data of a store in plain fields, keyed by folder id, and counts how it is used. The
// functions it hands out capture this, so the object must stay in place for as long as an opener
// or a store made from it is in use.
struct FakeStore {
    std::vector<LocalFolder> folders;
    std::map<std::int64_t, std::vector<LocalFile>> files;
    std::map<std::int64_t, std::vector<LocalPassage>> passages;
    // When false, search_passages stays an empty function, and the search has to manage without
    // passages.
    bool with_passages = true;
    std::optional<std::string> open_error, list_error, files_error, passages_error;
    int opened = 0;
    std::vector<std::string> passage_queries;  // "<folder>:<query>:<limit>"
    int file_reads = 0;

    OpenLocalStore opener() {
        return [this]() -> Result<LocalStore> {
            // Counted before the error check, so a failed opening counts too.
            ++opened;
            if (open_error) return fail(*open_error);
            LocalStore store;
            store.list_folders = [this]() -> Result<std::vector<LocalFolder>> {
                if (list_error) return fail(*list_error);
                return folders;
            };
            store.folder_files = [this](std::int64_t id) -> Result<std::vector<LocalFile>> {
                ++file_reads;
                if (files_error) return fail(*files_error);
                // The index operator adds an empty list for an unknown folder, so folders without
                // files need no setup.
                return files[id];
            };
            if (with_passages)
                store.search_passages =
                    [this](std::int64_t id, const std::string& query,
                           std::size_t limit) -> Result<std::vector<LocalPassage>> {
                    passage_queries.push_back(std::to_string(id) + ":" + query + ":" +
                                              std::to_string(limit));
                    if (passages_error) return fail(*passages_error);
                    auto hits = passages[id];
                    // Keeps to the limit as a store should. It works on a copy, so the test's own
                    // list stays whole.
                    if (hits.size() > limit) hits.resize(limit);
                    return hits;
                };
            return store;
        };
    }
};

ordered_json search(FakeStore& store, std::string_view query) {
    auto answer = search_local(query, store.opener());
    EXPECT_TRUE(answer) << (answer ? "" : answer.error_text());
    // After a failure the test goes on with a null value instead of reading an answer that is not
    // there.
    return answer ? *answer : ordered_json();
}

// A query of white space alone counts as blank. The three lists are still present, and the store
// is not even opened.
TEST(LocalSearch, ABlankQueryAnswersEmptyListsWithoutTheStore) {
    FakeStore store;
    for (const char* query : {"", "   ", "\t\n "}) {
        auto answer = search(store, query);
        EXPECT_EQ(answer.dump(), R"({"folders":[],"files":[],"passages":[]})");
    }
    EXPECT_EQ(store.opened, 0);
}

TEST(LocalSearch, FoldersByNameWithoutCaseAtMostFive) {
    FakeStore store;
    for (int i = 1; i <= 7; ++i) store.folders.push_back({i, "ACME Bio " + std::to_string(i)});
    store.folders.push_back({8, "Other"});
    // The blanks around the query are dropped and case is ignored, so seven folders match; the
    // first five are returned in the order of the store.
    auto answer = search(store, "  acme ");
    ASSERT_EQ(answer["folders"].size(), 5u);
    EXPECT_EQ(answer["folders"][0].dump(), R"({"id":1,"name":"ACME Bio 1"})");
    EXPECT_EQ(answer["folders"][4]["id"], 5);
}

// Folder 1 gives one file: term-notes.txt matches but was not read as text, and x.docx does not
// match. Folder 2 fills the remaining five places, so term5.pdf is the last and term6.pdf is left
// out.
TEST(LocalSearch, ReadFilesByPathAtMostSixAndNoMoreReadsOnceFull) {
    FakeStore store;
    store.with_passages = false;
    store.folders = {{1, "A"}, {2, "B"}, {3, "C"}};
    store.files[1] = {
        {"deck/Term Sheet.pdf", "read"}, {"term-notes.txt", "no_text"}, {"x.docx", "read"}};
    store.files[2] = {{"TERM1.pdf", "read"}, {"term2.pdf", "read"}, {"term3.pdf", "read"},
                      {"term4.pdf", "read"}, {"term5.pdf", "read"}, {"term6.pdf", "read"}};
    store.files[3] = {{"term7.pdf", "read"}};
    auto answer = search(store, "Term");
    ASSERT_EQ(answer["files"].size(), 6u);
    EXPECT_EQ(answer["files"][0].dump(),
              R"({"folder_id":1,"folder":"A","path":"deck/Term Sheet.pdf"})");
    EXPECT_EQ(answer["files"][5]["path"], "term5.pdf");
    EXPECT_EQ(store.file_reads, 2) << "the third folder's files are not listed once 6 are taken";
    EXPECT_TRUE(answer["passages"].empty());
}

// Two passages from each of three folders make six, so the fourth folder is not asked, as the
// recorded queries show. The limit of 2 is passed to the store itself.
TEST(LocalSearch, TwoPassagesPerFolderSixInAllWithSnippets) {
    FakeStore store;
    for (int i = 1; i <= 4; ++i) {
        store.folders.push_back({i, "F" + std::to_string(i)});
        store.passages[i] = {{"a.pdf", "page", 3, std::string(200, 'x')},
                             {"b.pptx", "slide", 2, "line one\n\tline   two"},
                             {"c.pdf", "page", 9, "third"}};
    }
    auto answer = search(store, "x");
    ASSERT_EQ(answer["passages"].size(), 6u);
    // The 200 characters are cut to 160 and an ellipsis is added. The next passage is short and
    // only has its runs of white space, line breaks included, folded to single spaces.
    EXPECT_EQ(answer["passages"][0].dump(),
              R"({"folder_id":1,"folder":"F1","file":"a.pdf","unit":"page","number":3,"text":")" +
                  std::string(160, 'x') + "…\"}");
    EXPECT_EQ(answer["passages"][1]["text"], "line one line two");
    EXPECT_EQ(answer["passages"][5]["folder_id"], 3);
    EXPECT_THAT(store.passage_queries, testing::ElementsAre("1:x:2", "2:x:2", "3:x:2"));
}

TEST(LocalSearch, TheQueryIsCutTo200CharactersAndLowerCasedForNames) {
    FakeStore store;
    store.folders = {{1, "ÉTUDE " + std::string(300, 'a')}};
    std::string query = "étude " + std::string(294, 'a');  // 300 characters
    auto answer = search(store, query);
    ASSERT_EQ(store.passage_queries.size(), 1u);
    // Six characters of "étude " and 194 of the 294 letters make 200. The é counts as one although
    // it takes two bytes in UTF-8. The folder is still found, so lower-casing works beyond ASCII:
    // É matches é.
    EXPECT_EQ(store.passage_queries[0], "1:étude " + std::string(194, 'a') + ":2");
    EXPECT_EQ(answer["folders"].size(), 1u);
}

// Each row names one error field through a pointer to member. Whichever step fails, the search as
// a whole fails with the store's own text and gives no partial lists.
TEST(LocalSearch, StoreErrorsRejectTheSearch) {
    struct Case {
        std::optional<std::string> FakeStore::*error;
        const char* text;
    } cases[] = {
        {&FakeStore::open_error, "deal folders are not available"},
        {&FakeStore::list_error, "no such table: folders"},
        {&FakeStore::files_error, "disk I/O error"},
        {&FakeStore::passages_error, "database is locked"},
    };
    for (const auto& c : cases) {
        FakeStore store;
        // One folder is needed, since files and passages are asked for per folder and their errors
        // would otherwise never come up.
        store.folders = {{1, "A"}};
        store.*c.error = c.text;
        auto answer = search_local("a", store.opener());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error_text(), c.text);
    }
}

}  // namespace
}  // namespace quov
