/*
 * Checks how a question becomes a title and how a stored answer is saved as a Word, PowerPoint or
 * Excel file in its deal folder. A test puts a turn straight into the index, saves it through the
 * command by turn id and format, then compares the returned path with the file on disk, the paths
 * recorded on the turn and the calls made to the fake opener. The day, the language, the opener
 * and the log outlive a single test, so whatever changes them also resets them.
 */
#include "folders/saved_answers.h"

#include "ask_support.h"
#include "base/log.h"
#include "folders/turns.h"
#include "platform/fake/opener_fake.h"
#include "support/office_support.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quov {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The fixture fixes today to this value, so the expected titles and file names do not depend on
// the clock.
constexpr char kDay[] = "2026-03-04";
// The pipe table is what the Excel format needs. The text cites only L1, yet the Word file is
// expected to list both sources of the turn.
constexpr char kTableAnswer[] =
    "Terms [L1]\n\n| Milestone | Amount |\n|---|---|\n| Phase 2 start | 15 |\n";

// Binary mode keeps the zip bytes exact. A file that cannot be opened gives an empty string, not
// an error.
std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A title is the question with runs of blanks made one space, cut to 50 characters and stripped of
// end punctuation, then the day. In the case with 48 letters, the cut keeps the letters, the space
// and the "?", and stripping then leaves the 48 letters. A question of punctuation alone leaves
// nothing before the dash, and the slash in "A/B" stays.
TEST(SavedAnswerTitles, Table) {
    const std::string fifty_five(55, 'q');
    // Each é takes two bytes in UTF-8, so a limit counted in bytes would keep 25 of them where 50
    // are expected.
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "é";
    std::string accented_fifty;
    for (int i = 0; i < 50; ++i) accented_fifty += "é";
    const struct {
        std::string question;
        std::string title;
    } cases[] = {
        {"   What is   the\tupfront\n payment?? ", "What is the upfront payment – 2026-03-04"},
        {"??", " – 2026-03-04"},
        {"?", " – 2026-03-04"},
        {"Split A/B rights?", "Split A/B rights – 2026-03-04"},
        {fifty_five, std::string(50, 'q') + " – 2026-03-04"},
        {accented, accented_fifty + " – 2026-03-04"},
        // The cut comes first, then the punctuation at the new end goes.
        {std::string(48, 'a') + " ?. tail", std::string(48, 'a') + " – 2026-03-04"},
        {"里程碑付款是多少？", "里程碑付款是多少 – 2026-03-04"},
        {"请总结条款。", "请总结条款 – 2026-03-04"},
        {"Royalties . ", "Royalties – 2026-03-04"},
    };
    for (const auto& c : cases) EXPECT_EQ(question_title(c.question, kDay), c.title) << c.question;
}

// The folders before the name go, and so does the last extension only: "Alpha.final.pdf" keeps
// "Alpha.final". A name without a dot stays whole, and the ending follows the language in use.
TEST(SavedAnswerTitles, FirstLookTitles) {
    use_language("en_US");
    EXPECT_EQ(first_look_title("decks/Alpha.final.pdf"), "Alpha.final – QUOV first look");
    EXPECT_EQ(first_look_title("README"), "README – QUOV first look");
    use_language("zh_CN");
    EXPECT_EQ(first_look_title("Deck.PPTX"), "Deck – QUOV 初评");
    // Without this, later tests in the same process would run in Chinese.
    use_language("en_US");
}

// Every save goes into a deal folder of its own in a temporary folder, on a fixed day.
class SaveAnswer : public ::testing::Test {
protected:
    // The store is emptied before the folder is added, so the id kept in folder_ belongs to a row
    // the test can use.
    void SetUp() override {
        reset_service();
        clear_store();
        fake_opener::reset();
        fix_today_for_tests(kDay);
        ASSERT_TRUE(start_logging(logs_.path()).ok());
        // The last part of this path is the deal name that the saved documents show in their
        // heading line.
        deal_ = deals_ / "Project Alpha";
        fs::create_directories(deal_);
        folder_ = add_folder(deal_.string());
    }
    // Logging stops here because logs_ is destroyed after TearDown, and the log file lies in it.
    void TearDown() override {
        stop_logging();
        fix_today_for_tests(std::nullopt);
        fake_opener::reset();
    }

    // Stores a turn without asking anything. The two sources cover both ways of naming a place:
    // the page has no name and shows as "p. 3", while the sheet shows its name, "Rates", instead
    // of its number.
    std::int64_t add_turn(const std::string& question, const std::string& answer,
                          const std::string& kind = kTurnKindQuestion) {
        std::vector<Source> sources = {
            Source{1, "decks/2024/Deck.pdf", Unit::Page, 3, std::nullopt, "upfront"},
            Source{2, "model.xlsx", Unit::Sheet, 2, "Rates", "rates"}};
        Turn turn;
        turn.folder_id = folder_;
        turn.kind = kind;
        turn.question = question;
        turn.answer = answer;
        turn.sources = write_sources(sources);
        // An empty list, so whatever saved_files returns later was put there by a save.
        turn.saved_files = "[]";
        auto db = folder_index();
        return *insert_turn(db->get(), turn);
    }

    CommandResult save(std::int64_t turn, const std::string& format) {
        return call("deals_save_answer", {{"turnId", turn}, {"format", format}});
    }

    // Reads the turn from the index again, which shows what the save stored and not merely what it
    // answered.
    std::vector<std::string> saved_files(std::int64_t turn) {
        auto db = folder_index();
        auto stored = turn_by_id(db->get(), turn);
        return read_saved_files((*stored)->saved_files);
    }

    std::vector<std::string> answers_folder() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code, a missing folder gives an empty list instead of an exception.
        for (const auto& entry : fs::directory_iterator(deal_ / "QUOV answers", ec))
            names.push_back(entry.path().filename().string());
        // Directory order is not defined, so the names are sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string log_text() const {
        std::ifstream in(logs_.path() / std::string(log_file_name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The deal folder is one level below this one, which leaves room to rename it and to place
    // link targets outside it.
    TempFolder deals_;
    TempFolder logs_;
    fs::path deal_;
    FolderId folder_ = 0;
};

// One turn is saved in three formats. The file name has the blanks tidied, while the document
// shows the question exactly as it was asked. The extensions differ, so no name is taken and none
// gets a number.
TEST_F(SaveAnswer, EachFormatIsWrittenReadBackAndRecorded) {
    const auto turn = add_turn("What are the   milestone terms??", kTableAnswer);
    const std::string stem = "What are the milestone terms – 2026-03-04";
    const struct {
        const char* format;
        const char* extension;
        const char* part;
        std::vector<std::string> texts;
    } cases[] = {
        {"word",
         "docx",
         "word/document.xml",
         {"What are the   milestone terms??", "QUOV · Project Alpha · 2026-03-04",
          "[L1] Deck.pdf · p. 3", "[L2] model.xlsx · Rates", "Sources from your files",
          "Phase 2 start"}},
        {"powerpoint",
         "pptx",
         "ppt/slides/slide1.xml",
         {"What are the   milestone terms??", "QUOV · Project Alpha · 2026-03-04"}},
        {"excel", "xlsx", "xl/worksheets/sheet1.xml", {"Milestone", "Phase 2 start"}},
    };
    std::vector<std::string> recorded;
    for (const auto& c : cases) {
        const auto answer = save(turn, c.format);
        ASSERT_TRUE(answer.ok) << c.format << ": " << answer.error;
        const std::string relative = "QUOV answers/" + stem + "." + c.extension;
        EXPECT_EQ(answer.value, relative);
        recorded.push_back(relative);
        // Office files are zip archives, so the text is looked up in the named part after
        // unpacking the file from disk.
        const auto entries = testing::unzip(bytes_of(deal_ / relative));
        const std::string body = testing::part(entries, c.part);
        for (const auto& text : c.texts) {
            EXPECT_NE(body.find(text), std::string::npos) << c.format << ": " << text;
        }
    }
    // The turn keeps the relative paths of all three saves in the order they were made.
    EXPECT_EQ(saved_files(turn), recorded);
    const auto opened = fake_opener::snapshot().calls;
    // Each save opens its file once. The count is asserted first because the next line indexes the
    // list.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], "file " + (deal_ / recorded[0]).string());
}

// A name already in the folder is never overwritten, even by the same answer: the plain name comes
// first, then (2), and with (3) taken by a link the next save gets (4).
TEST_F(SaveAnswer, TheSameSaveTwiceAndTakenNamesGetTheNextNumber) {
    const auto turn = add_turn("Royalty?", "The rate is 5% [L1].");
    ASSERT_TRUE(save(turn, "word").ok);
    const auto again = save(turn, "word");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, "QUOV answers/Royalty – 2026-03-04 (2).docx");
    EXPECT_EQ(saved_files(turn).size(), 2u);

    // A symbolic link of the next name, even a dangling one, is never written through.
    fs::create_symlink(deals_ / "elsewhere.docx",
                       deal_ / "QUOV answers" / "Royalty – 2026-03-04 (3).docx");
    const auto third = save(turn, "word");
    ASSERT_TRUE(third.ok) << third.error;
    EXPECT_EQ(third.value, "QUOV answers/Royalty – 2026-03-04 (4).docx");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(deals_ / "elsewhere.docx"));
    EXPECT_EQ(saved_files(turn).size(), 3u);
}

// The file name comes from the title with two changes: the blank in front of " – 2026-03-04" goes,
// and of "Split A/B rights" only the part after the slash remains.
TEST_F(SaveAnswer, TitlesNameTheFile) {
    const struct {
        std::string question;
        std::string kind;
        std::string file;
    } cases[] = {
        {"??", kTurnKindQuestion, "– 2026-03-04.docx"},
        {"Split A/B rights?", kTurnKindQuestion, "B rights – 2026-03-04.docx"},
        {"decks/Alpha.final.pdf", kTurnKindReview, "Alpha.final – QUOV first look.docx"},
    };
    for (const auto& c : cases) {
        const auto answer = save(add_turn(c.question, "Text.", c.kind), "word");
        ASSERT_TRUE(answer.ok) << c.question << ": " << answer.error;
        EXPECT_EQ(answer.value, "QUOV answers/" + c.file);
    }
    // A review's document is headed by its title, not by the deck's path.
    const auto review = add_turn("decks/Beta.pdf", "Text.", kTurnKindReview);
    ASSERT_TRUE(save(review, "word").ok);
    const auto entries =
        testing::unzip(bytes_of(deal_ / "QUOV answers" / "Beta – QUOV first look.docx"));
    const std::string body = testing::part(entries, "word/document.xml");
    EXPECT_NE(body.find("Beta – QUOV first look"), std::string::npos);
    EXPECT_EQ(body.find("decks/Beta.pdf"), std::string::npos);
}

// Formats are matched as exact words, so the extension "docx" and the capitalised "Word" are both
// refused. The id 1000 above the stored turn has no row.
TEST_F(SaveAnswer, RefusalsCreateNothing) {
    const auto plain = add_turn("Royalty?", "No table here.");
    const struct {
        std::int64_t turn;
        std::string format;
        std::string error;
    } cases[] = {
        {plain, "excel", "no_table"},
        {plain, "docx", "format"},
        {plain, "Word", "format"},
        {plain + 1000, "word", "unknown answer"},
    };
    for (const auto& c : cases) {
        const auto answer = save(c.turn, c.format);
        EXPECT_FALSE(answer.ok) << c.format;
        EXPECT_EQ(answer.error, c.error) << c.format;
    }
    // The refusal comes before the answers folder is made, so not even an empty folder is left
    // behind.
    EXPECT_FALSE(fs::exists(deal_ / "QUOV answers"));
    EXPECT_TRUE(saved_files(plain).empty());
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());

    sql("DELETE FROM turns");
    const auto orphan = add_turn("Royalty?", "Text.");
    // Foreign keys are off while the folder is deleted, so that the turn can outlive its folder.
    // The setting belongs to one connection, which is why the three statements go in one call.
    sql("PRAGMA foreign_keys = OFF; DELETE FROM folders; PRAGMA foreign_keys = ON;");
    EXPECT_EQ(save(orphan, "word").error, "unknown folder");
}

// The index still holds the old path after the move. Only the answers folder itself may be
// created, not its parents; otherwise the save would bring back an empty "Project Alpha" beside
// the moved one.
TEST_F(SaveAnswer, AMovedDealFolderIsNotMadeAgain) {
    const auto turn = add_turn("Royalty?", "Text.");
    fs::rename(deal_, deals_ / "Moved");
    const auto answer = save(turn, "word");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "could not create " + (deal_ / "QUOV answers").string() +
                                ": No such file or directory");
    EXPECT_FALSE(fs::exists(deal_));
    EXPECT_TRUE(saved_files(turn).empty());

    // A file where the answers folder belongs is not a folder to save into.
    fs::rename(deals_ / "Moved", deal_);
    write_file(deal_ / "QUOV answers", "x");
    EXPECT_EQ(save(turn, "word").error,
              "could not create " + (deal_ / "QUOV answers").string() + ": Not a directory");
}

// A link named like the answers folder would carry answers out of the deal folder: to a folder,
// to nowhere, or to a folder of the deal itself by another way.
TEST_F(SaveAnswer, AnAnswersFolderThatIsALinkIsRefused) {
    const auto turn = add_turn("Royalty?", "Text.");
    TempFolder elsewhere;
    const fs::path answers = deal_ / "QUOV answers";
    // The three targets are an empty folder outside the deal, a path that does not exist, and a
    // folder inside the deal.
    for (const fs::path& target :
         {elsewhere.path(), elsewhere.path() / "missing", deal_ / "decks"}) {
        SCOPED_TRACE(target.string());
        fs::create_directories(deal_ / "decks");
        // Removes the link of the round before, not its target. In the first round there is
        // nothing to remove, which is no error.
        fs::remove(answers);
        fs::create_directory_symlink(target, answers);
        const auto answer = save(turn, "word");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, "could not save: " + answers.string() +
                                    " is a link, and answers are saved only into a folder inside "
                                    "the deal folder");
        // Also shows that the missing target was not created, since it would lie in this folder.
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        EXPECT_TRUE(fs::is_empty(deal_ / "decks"));
        EXPECT_TRUE(saved_files(turn).empty());
    }
}

TEST_F(SaveAnswer, AFileThatCannotBeCreatedSavesNothing) {
    const auto turn = add_turn("Royalty?", "Text.");
    const fs::path answers = deal_ / "QUOV answers";
    write_file(answers / "Royalty – 2026-03-04.docx", "mine");
    // With the plain name, the numbers 2 to 100 make 100 taken names, after which the search for a
    // free one gives up.
    for (int n = 2; n <= 100; ++n)
        write_file(answers / ("Royalty – 2026-03-04 (" + std::to_string(n) + ").docx"), "mine");
    const auto full = save(turn, "word");
    EXPECT_EQ(full.error, "could not save: too many files with this name");
    EXPECT_EQ(answers_folder().size(), 100u);
    EXPECT_TRUE(saved_files(turn).empty());

    // The first half has already been checked; only the permission half is skipped.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    fs::remove_all(answers);
    fs::create_directories(answers);
    // Without the write bit the folder can be listed and entered, but no file can be created in
    // it.
    fs::permissions(answers, fs::perms::owner_read | fs::perms::owner_exec);
    const auto refused = save(turn, "word");
    // Restored before the expectations, so the temporary folder can be cleaned up whatever the
    // save did.
    fs::permissions(answers, fs::perms::owner_all);
    EXPECT_EQ(refused.error, "could not save: Permission denied");
    EXPECT_TRUE(answers_folder().empty());
}

// The folder name, the page wording and the sources heading follow the language in use at the time
// of the save. The full-width question mark is stripped from the title like the plain one.
TEST_F(SaveAnswer, ChineseAnswersFolderAndSourceLines) {
    use_language("zh_CN");
    const auto turn = add_turn("首付款？", "首付款为 2000 万美元 [L1]。");
    const auto answer = save(turn, "word");
    // Put back before the assertion, which would otherwise leave the test with Chinese still set.
    use_language("en_US");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, "QUOV 回答/首付款 – 2026-03-04.docx");
    const auto entries = testing::unzip(bytes_of(deal_ / answer.value.get<std::string>()));
    const std::string body = testing::part(entries, "word/document.xml");
    EXPECT_NE(body.find("[L1] Deck.pdf · 第 3 页"), std::string::npos);
    EXPECT_NE(body.find("来自您文件的来源"), std::string::npos);
}

// The file is already written when the opener fails, so the save still succeeds and the failure
// shows up only as a warning in the log.
TEST_F(SaveAnswer, AFailingOpenerOnlyLogs) {
    const auto turn = add_turn("Royalty?", "Text.");
    fake_opener::fail_with("no application for this file");
    const auto answer = save(turn, "word");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(fs::exists(deal_ / answer.value.get<std::string>()));
    EXPECT_NE(log_text().find("[quov_desktop::folders::ask][WARN] saved an answer but could not "
                              "open it: no application for this file"),
              std::string::npos)
        << log_text();
}

}  // namespace
}  // namespace quov
