/*
 * Follows a deck review from cutting its passages into sources, through asking, storing, saving
 * and announcing, to the hand-off of new decks found by a scan. The chunk tests call the chunker
 * directly. The fixture's tests run whole reviews against the fake service and then look at the
 * traces left in the store, the log, the notifications and the requests. The hand-off test builds
 * its own index with hooks in place of the real review and offer. The service, the language and
 * the notifications are shared state, so tests set them up first and put back what they change.
 */
#include "folders/review.h"

#include "ask_support.h"
#include "base/log.h"
#include "folders/asking.h"
#include "folders/reviews_state.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "shell/alerts.h"
#include "support/temp_folder.h"
#include "support/test_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace quov {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fill is one ASCII character, so the length asked for is the same in characters and in bytes.
DeckPassage passage(Unit unit, std::uint32_t number, std::size_t chars, char fill = 'x') {
    return DeckPassage{unit, number, std::nullopt, std::string(chars, fill)};
}

// A false from take means the chunker wants no more passages; finish then gives the sources
// gathered so far.
std::vector<Source> chunk(const std::vector<DeckPassage>& passages) {
    ReviewChunker chunker("decks/Deck.pdf");
    for (const auto& p : passages) {
        if (!chunker.take(p)) break;
    }
    return chunker.finish();
}

// A source without a name shows as "-", so one comparison covers names, their absence and the
// number of sources.
std::vector<std::string> names_of(const std::vector<Source>& sources) {
    std::vector<std::string> names;
    for (const auto& s : sources) names.push_back(s.name.value_or("-"));
    return names;
}

// Range names depend on the language, so it is set before the first chunk is made and put back to
// English at the end for the tests that follow.
TEST(ReviewChunks, Table) {
    use_language("en_US");
    std::vector<DeckPassage> thirty;
    for (std::uint32_t page = 1; page <= 30; ++page)
        thirty.push_back(passage(Unit::Page, page, 1000));
    // Two pages join into 2,002 characters with the blank line between them, and a third would
    // pass 2,400. The 24,000 limit is reached after page 24, which leaves 12 sources of two pages
    // each and drops pages 25 to 30.
    const auto pairs = chunk(thirty);
    ASSERT_EQ(pairs.size(), 12u);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].number, i + 1);
        EXPECT_EQ(pairs[i].file, "decks/Deck.pdf");
        EXPECT_EQ(pairs[i].page, 2 * i + 1);
        EXPECT_EQ(*pairs[i].name,
                  "p. " + std::to_string(2 * i + 1) + "–" + std::to_string(2 * i + 2));
        EXPECT_EQ(pairs[i].text, std::string(1000, 'x') + "\n\n" + std::string(1000, 'x'));
    }

    // A long passage is cut to 2,400 characters and counts in full against the 24,000.
    const auto long_one = chunk({passage(Unit::Page, 1, 5000), passage(Unit::Page, 2, 19001)});
    // 5,000 + 19,001 is one over the limit, so the second passage is left out whole rather than
    // shortened to fit.
    ASSERT_EQ(long_one.size(), 1u);
    EXPECT_EQ(long_one[0].text, std::string(2400, 'x'));
    // A source made of one passage gets no range name; its page number is enough.
    EXPECT_FALSE(long_one[0].name.has_value());
    // 5,000 + 19,000 is exactly 24,000, which still fits.
    EXPECT_EQ(chunk({passage(Unit::Page, 1, 5000), passage(Unit::Page, 2, 19000)}).size(), 2u);

    // Characters, not bytes: two passages of 1,199 two-byte characters join into 2,400.
    std::string wide;
    // 1,199 + 2 + 1,199 is exactly 2,400 characters but 4,798 bytes, so a count of bytes would
    // keep the two apart.
    for (int i = 0; i < 1199; ++i) wide += "é";
    EXPECT_EQ(chunk({DeckPassage{Unit::Page, 1, std::nullopt, wide},
                     DeckPassage{Unit::Page, 2, std::nullopt, wide}})
                  .size(),
              1u);

    // Pages need not follow one another to be joined: the name gives the first and the last
    // number, though 4 to 6 are absent.
    EXPECT_EQ(names_of(chunk({passage(Unit::Page, 3, 10), passage(Unit::Page, 7, 10)})),
              std::vector<std::string>{"p. 3–7"});
    // Passages join only with neighbours of the same unit, giving slides, page and sheets. The two
    // sheets share a source, or there would be four, yet they get no range name.
    EXPECT_EQ(names_of(chunk({passage(Unit::Slide, 1, 10), passage(Unit::Slide, 2, 10),
                              passage(Unit::Page, 5, 10), passage(Unit::Sheet, 1, 10),
                              passage(Unit::Sheet, 2, 10)})),
              (std::vector<std::string>{"slides 1–2", "-", "-"}));

    // Page and slide take turns, so no two neighbours can join and each passage would be a source
    // of its own. Only the limit of 16 sources ends this list, as 20 passages of 10 characters are
    // far below the limit on text.
    std::vector<DeckPassage> alternating;
    for (std::uint32_t n = 1; n <= 20; ++n)
        alternating.push_back(passage(n % 2 ? Unit::Page : Unit::Slide, n, 10));
    const auto sixteen = chunk(alternating);
    ASSERT_EQ(sixteen.size(), 16u);
    EXPECT_EQ(sixteen.back().page, 16u);

    // In Chinese the numbers sit inside the phrase, so the name cannot be built by putting a word
    // before the range.
    use_language("zh_CN");
    EXPECT_EQ(names_of(chunk({passage(Unit::Slide, 4, 10), passage(Unit::Slide, 6, 10)})),
              std::vector<std::string>{"第 4–6 张幻灯片"});
    use_language("en_US");
}

TEST(ReviewChunks, IsDeck) {
    const std::pair<const char*, bool> cases[] = {
        {"Deck.PPTX", true},   {"a/b/Deck.pdf", true},  {"x.pptm", true},
        {"notes.docx", false}, {"noextension", false},  {"pdf", false},
        {"dir.pdf/x", false},  {"Deck.pdf.bak", false},
    };
    for (const auto& [path, deck] : cases) EXPECT_EQ(is_deck(path), deck) << path;
}

// Reviews against the fake service in virtual time, in a deal folder of their own.
class Reviews : public ::testing::Test {
public:
    // The shared fakes and the store are emptied before the folder is added, so its id belongs to
    // the fresh store. The log goes to a folder of this test's own, so log_text finds no lines of
    // another test.
    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        reset_service();
        clear_store();
        reset_alerts();
        fake_menus::reset();
        fake_opener::reset();
        ASSERT_TRUE(start_logging(logs_.path()).ok());
        deal_ = deals_ / "Acme";
        fs::create_directories(deal_);
        folder_ = add_folder(deal_.string());
    }
    // The delay belongs to the fake service, which outlives the test, so it is set back here even
    // after a failed assertion.
    void TearDown() override {
        stop_logging();
        fake().set_slow_delay(0ms);
    }

    // Writes the passages straight into the index; no deck file is put on disk, and a review needs
    // none.
    void add_deck(const std::string& path, int pages) {
        for (int page = 1; page <= pages; ++page)
            add_passage(folder_, path, "page text " + std::to_string(page), "page", page);
    }

    // Polls for up to 500 × 20 ms, ten seconds of real time. An empty list also means that nothing
    // was begun, so call it only after the review has been accepted.
    bool wait_until_done() {
        for (int i = 0; i < 500; ++i) {
            if (reviews_of_folder(folder_).empty()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Gives the whole log since SetUp; it is not emptied between the cases of one test.
    std::string log_text() const {
        std::ifstream in(logs_.path() / std::string(log_file_name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<fake_menus::Notification> shown() const {
        return fake_menus::snapshot().notifications;
    }

    // Counts questions only, leaving out the availability checks that go to the same service.
    long long asked() const {
        const auto requests = fake().requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) {
            return r.method == "POST" && r.path == kAskPath;
        });
    }

    TempFolder deals_;
    TempFolder logs_;
    VirtualTime time_;
    fs::path deal_;
    FolderId folder_ = 0;
};

TEST_F(Reviews, AReviewIsAskedStoredSavedAndAnnounced) {
    add_deck("decks/Deck.pdf", 3);
    // The availability check answers late, so the review is seen under way.
    fake().answer(kAvailablePath, 200, R"({"available":true})");
    // The path keeps the answer set above and only gives it later. The delay must be set before
    // the first call, which may send the check at once.
    fake().fail(kAvailablePath, "slow");
    fake().set_slow_delay(300ms);
    const auto first = call("deals_review", {{"id", folder_}, {"path", "decks/Deck.pdf"}});
    // Asking again while the deck is under review succeeds but starts nothing; the single question
    // counted below shows it.
    const auto second = call("deals_review", {{"id", folder_}, {"path", "decks/Deck.pdf"}});
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(first.value, nullptr);
    // Must come before the wait: the deck is listed as under review only until its review ends.
    const auto overview = call("deals_overview", nlohmann::ordered_json::object());
    ASSERT_TRUE(overview.ok);
    EXPECT_EQ(overview.value[0]["reviewing"], nlohmann::ordered_json::array({"decks/Deck.pdf"}));
    ASSERT_TRUE(wait_until_done());

    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM turns WHERE kind = 'review' AND question = "
                     "'decks/Deck.pdf' AND saved_files LIKE '%Deck – QUOV first look.docx%'"),
              1);
    // The three short pages join into one source, so one row is logged as sent. The history below
    // names it "p. 1–3".
    EXPECT_EQ(scalar("SELECT count(*) FROM sent WHERE question = 'First look: Deck.pdf'"), 1);
    const auto requests = fake().requests();
    const auto question = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.method == "POST" && r.path == kAskPath;
    });
    ASSERT_NE(question, requests.end());
    EXPECT_NE(nlohmann::json::parse(question->body)["question"].get<std::string>().find(
                  "First look at the deck “Deck.pdf”"),
              std::string::npos);
    // A review stands alone and must not carry on a conversation.
    EXPECT_FALSE(nlohmann::json::parse(question->body).contains("conversation_id"));

    const fs::path saved = deal_ / "QUOV answers" / "Deck – QUOV first look.docx";
    EXPECT_TRUE(fs::exists(saved));
    // The answer is saved without being opened; the user gets to it through the alert, whose
    // target is the saved file.
    EXPECT_TRUE(fake_opener::snapshot().calls.empty());
    const auto notes = shown();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "First look ready");
    EXPECT_EQ(notes[0].body, "Deck.pdf");
    const auto alerts = alert_records();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().target, AlertTarget::saved_file(saved.string()));

    const auto history = call("deals_history", {{"id", folder_}});
    ASSERT_TRUE(history.ok);
    ASSERT_EQ(history.value.size(), 1u);
    EXPECT_EQ(history.value[0]["kind"], "review");
    EXPECT_EQ(history.value[0]["sources"][0]["name"], "p. 1–3");
}

// Runs the review on four failing set-ups. In each the entry must end, or the deck would stay
// listed as under review, and the log must tell the reason. Only the unavailable service stays
// silent towards the user.
TEST_F(Reviews, FailuresEndTheEntryAndAreAnnounced) {
    const struct {
        const char* name;
        std::function<void(Reviews&)> arrange;
        std::string logged;  // the log line's level and text
        bool notified;
        long long turns;
    } cases[] = {
        {"no passages", [](Reviews&) {}, "[WARN] deck review stopped: no_text", true, 0},
        {"not available",
         [](Reviews& t) {
             t.add_deck("decks/Deck.pdf", 2);
             fake().answer(kAvailablePath, 200, R"({"available":false})");
         },
         "[INFO] deck not reviewed: answers from files are not available", false, 0},
        {"no credits",
         [](Reviews& t) {
             t.add_deck("decks/Deck.pdf", 2);
             // The check passes and the question itself is refused with 402, which the review
             // reports as missing credits.
             fake().fail(kAskPath, "402");
         },
         "[WARN] deck review stopped: credits", true, 0},
        {"a save that fails",
         [](Reviews& t) {
             t.add_deck("decks/Deck.pdf", 2);
             // A plain file stands where the folder for answers has to be made, so saving fails
             // after the answer has been stored. That is why this case alone leaves one turn.
             write_file(t.deal_ / "QUOV answers", "not a folder");
         },
         "[WARN] deck review stopped: could not create ", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the store, the folder on disk, the service and the
        // notifications start again for each. The arrangement comes last, as the resets would undo
        // it.
        clear_store();
        fs::remove_all(deal_);
        fs::create_directories(deal_);
        folder_ = add_folder(deal_.string());
        reset_service();
        fake_menus::reset();
        c.arrange(*this);
        // review_deck is called directly here, so the entry the deals_review call would make has
        // to be made first. The review runs on this thread and is over when it returns, with no
        // need to wait.
        ASSERT_TRUE(reviews_begin(folder_, "decks/Deck.pdf"));
        review_deck(folder_, "decks/Deck.pdf");
        EXPECT_TRUE(reviews_of_folder(folder_).empty());
        // Earlier cases are still in this log, so the texts looked for must differ from case to
        // case.
        EXPECT_NE(log_text().find("[quov_desktop::folders::review]" + c.logged), std::string::npos)
            << log_text();
        const auto notes = shown();
        if (c.notified) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].title, "Couldn't review a deck");
            EXPECT_EQ(notes[0].body, "Deck.pdf");
            EXPECT_EQ(alert_records().back().target, AlertTarget::deal_folders());
        } else {
            EXPECT_TRUE(notes.empty());
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM turns"), c.turns);
    }
}

TEST_F(Reviews, OnlyDecksAreReviewed) {
    // The last path has .pdf in its folder's name only. Refusal comes before an entry is made,
    // which the empty list below checks.
    for (const char* path : {"notes.docx", "README", "decks.pdf/notes"}) {
        const auto refused = call("deals_review", {{"id", folder_}, {"path", path}});
        EXPECT_FALSE(refused.ok) << path;
        EXPECT_EQ(refused.error, "not_a_deck") << path;
    }
    EXPECT_TRUE(reviews_of_folder(folder_).empty());
    add_deck("Deck.PPTX", 1);
    ASSERT_TRUE(call("deals_review", {{"id", folder_}, {"path", "Deck.PPTX"}}).ok);
    ASSERT_TRUE(wait_until_done());
    EXPECT_EQ(scalar("SELECT count(*) FROM turns WHERE question = 'Deck.PPTX'"), 1);
}

TEST_F(Reviews, OffersAskTheServiceFirst) {
    // The reset service says answers are available, so these two offers are shown. The next two,
    // one told false and one met by a 503, are dropped with the same log line.
    offer_new_decks_now(3, "Acme");
    offer_new_decks_now(1, "Acme");
    fake().answer(kAvailablePath, 200, R"({"available":false})");
    offer_new_decks_now(4, "Acme");
    fake().fail(kAvailablePath, "503");
    offer_new_decks_now(4, "Acme");
    const auto notes = shown();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].title, "3 new decks in Acme");
    EXPECT_EQ(notes[1].title, "1 new deck in Acme");
    EXPECT_EQ(notes[0].body,
              "Open Deal Folders to review the ones you need. Each review uses QUOV credits.");
    EXPECT_EQ(alert_records().back().target, AlertTarget::deal_folders());
    const std::string line =
        "[quov_desktop::folders::review][INFO] new decks not offered for "
        "review: answers from files unavailable";
    const std::string logs = log_text();
    // First and last place differ only if the line is there at least twice. If it is absent both
    // searches give npos, so the check fails then too.
    EXPECT_NE(logs.find(line), logs.rfind(line)) << logs;  // twice

    // Clears the 503 set above, which would otherwise stop this offer as well.
    reset_service();
    use_language("zh_CN");
    offer_new_decks_now(3, "Acme");
    use_language("en_US");
    EXPECT_EQ(shown().back().title, "「Acme」中有 3 份新材料");
}

// New files of a scan reach the hooks: the first scan of a folder reports nothing, a saved
// answer is never a new file, and a folder without automatic review hands nothing on.
TEST(DeckHandOff, NewDecksOfAScanGoToReviewOrToAnOffer) {
    TempFolder data;
    TempFolder deal;
    // The hooks run on the index's own thread, so this lock guards both lists. Lock, signal and
    // lists are declared before the index because the hooks hold references to them and must not
    // outlive them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> reviewed;
    std::vector<std::pair<std::string, std::size_t>> offered;
    FolderIndexOptions options;
    // Stands in for the real reader, so files holding just "x" count as read with one page of
    // text.
    options.extract = [](const std::string& path) -> Outcome {
        return OutcomeRead{{Section{Unit::Page, 1, std::nullopt, "text of " + path}}};
    };
    options.reviews.start_review = [&](FolderId, const std::string& deck) {
        std::lock_guard guard(lock);
        reviewed.push_back(deck);
        changed.notify_all();
    };
    options.reviews.offer_review = [&](const std::string& name, std::size_t decks) {
        std::lock_guard guard(lock);
        offered.push_back({name, decks});
        changed.notify_all();
    };
    auto made = make_folder_index(data.str(), options);
    ASSERT_TRUE(made.ok()) << made.error_text();
    auto& index = *made.value();
    FolderId id = 0;
    {
        auto db = open_store(index.store_path);
        id = add_folder_row(db->get(), deal.str())->id;
    }
    // Waits up to ten seconds for the index to hold this many files, opening the store anew on
    // each try. It sees rows, not the end of the scan.
    auto scanned = [&](std::size_t files) {
        for (int i = 0; i < 500; ++i) {
            auto db = open_store(index.store_path);
            auto q = Statement::prepare(db->get(), "SELECT count(*) FROM files");
            if (*q->step() && static_cast<std::size_t>(*q->int64(0)) == files) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    write_file(deal / "old.pdf", "x");
    queue_scan(index, id);
    // The first scan has to take in old.pdf before more files are written; files it found itself
    // would not be reported as new.
    ASSERT_TRUE(scanned(1));

    write_file(deal / "a.pdf", "x");
    write_file(deal / "sub" / "b.pptx", "x");
    write_file(deal / "terms.docx", "x");
    write_file(deal / "QUOV answers" / "Old – QUOV first look.docx", "x");
    write_file(deal / "QUOV answers" / "saved.pdf", "x");
    queue_scan(index, id);
    {
        std::unique_lock guard(lock);
        // The wait gives up the lock while it sleeps, so the hooks can add to the lists. Two new
        // decks go straight to review; the Word file and the two saved answers do not. Sorting
        // makes the order of the calls irrelevant.
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return reviewed.size() == 2; }));
        std::sort(reviewed.begin(), reviewed.end());
        EXPECT_EQ(reviewed, (std::vector<std::string>{"a.pdf", "sub/b.pptx"}));
    }

    for (const char* name : {"c.pdf", "d.pdf", "e.pptm"}) write_file(deal / name, "x");
    queue_scan(index, id);
    {
        std::unique_lock guard(lock);
        // Three new decks at once are too many to review unasked: they become one offer with the
        // folder's name and the count, and the final check that reviewed still holds two shows
        // none was started.
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return !offered.empty(); }));
        EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::size_t>>{
                               {deal.path().filename().string(), 3}}));
    }

    {
        auto db = open_store(index.store_path);
        ASSERT_TRUE(set_folder_auto_review(db->get(), id, false).ok());
    }
    write_file(deal / "f.pdf", "x");
    queue_scan(index, id);
    // 1 + 3 + 3 + 1 files make 8: the two under "QUOV answers" are not in the index at all.
    ASSERT_TRUE(scanned(8));
    // The file's row may be there before a hook would be called, so an unwanted call gets a moment
    // to show itself before the lists are checked.
    std::this_thread::sleep_for(200ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(reviewed.size(), 2u);
    EXPECT_EQ(offered.size(), 1u);
}

}  // namespace
}  // namespace quov
