/*
 * Follows a question about a deal folder from search hits to the stored answer. The first tests
 * call the parts directly: choosing passages within limits, labelling them and making ask keys.
 * The DealsAsk tests then send whole commands and compare what three places recorded: the requests
 * at the fake service, the sent and turns tables, and the log file. With hits, the order is
 * availability check, sent rows, upload, question, polls and removal of the upload; without hits,
 * only the question and its polls remain. The fixture starts each test with an empty store holding
 * one folder.
 */
#include "folders/asking.h"

#include "ask_support.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "support/temp_folder.h"
#include "support/test_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

namespace quov {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

// The text is just a run of x, because only its length matters to the limits.
PassageHit hit(std::string file, std::size_t chars, Unit unit = Unit::Page,
               std::uint32_t number = 1) {
    PassageHit h;
    h.file = std::move(file);
    h.text = std::string(chars, 'x');
    h.unit = unit;
    h.number = number;
    return h;
}

std::vector<std::string> files_of(const std::vector<Source>& sources) {
    std::vector<std::string> files;
    for (const Source& source : sources) files.push_back(source.file);
    return files;
}

TEST(Pick, AtMostFourOfOneFileTenInAllAnd24000Characters) {
    // The eight surplus hits of a.pdf are passed over rather than ending the choice, so b.pdf
    // after them still gets in.
    std::vector<PassageHit> one_file(12, hit("a.pdf", 10));
    one_file.push_back(hit("b.pdf", 10));
    const auto spread = pick_passages(one_file);
    EXPECT_EQ(files_of(spread),
              (std::vector<std::string>{"a.pdf", "a.pdf", "a.pdf", "a.pdf", "b.pdf"}));

    // After a and b the total is 18,000. Adding c would make 27,000, so it is skipped, and d still
    // fits at 23,000.
    const auto sized =
        pick_passages({hit("a", 9000), hit("b", 9000), hit("c", 9000), hit("d", 5000)});
    EXPECT_EQ(files_of(sized), (std::vector<std::string>{"a", "b", "d"}));

    std::vector<PassageHit> small;
    // Forty hits of 100 characters, each from another file, stay under the size and per-file
    // limits, so only the limit of ten applies.
    for (int i = 0; i < 40; ++i) small.push_back(hit("f" + std::to_string(i), 100, Unit::Slide, i));
    const auto ten = pick_passages(small);
    ASSERT_EQ(ten.size(), 10u);
    for (std::size_t i = 0; i < ten.size(); ++i) {
        // A source's number is its place in the list, counted from 1; its page is the hit's own
        // number, which starts at 0 here.
        EXPECT_EQ(ten[i].number, i + 1);
        EXPECT_EQ(ten[i].file, "f" + std::to_string(i));
        EXPECT_EQ(ten[i].page, i);
        EXPECT_EQ(ten[i].unit, Unit::Slide);
    }
    EXPECT_TRUE(pick_passages({}).empty());
}

TEST(Pick, LabelsNameTheFileAndThePlace) {
    use_language("en_US");
    Source source{1, "decks/2024/Deck.pdf", Unit::Page, 3, std::nullopt, "text"};
    EXPECT_EQ(passage_label(source), "Deck.pdf · p. 3");
    use_language("zh_CN");
    EXPECT_EQ(passage_label(source), "Deck.pdf · 第 3 页");
    // The language is an environment variable of the whole process, so it is put back for the
    // checks below and for later tests.
    use_language("en_US");

    source.file = "decks/" + std::string(300, 'n') + ".pdf";
    const std::string label = passage_label(source);
    // The cut counts characters, not bytes: 279 letters and the ellipsis make 280, though the
    // ellipsis alone takes three bytes in UTF-8. The place at the end of the label is lost.
    EXPECT_EQ(count_chars(label), 280u);
    EXPECT_TRUE(label.ends_with("…"));
    EXPECT_EQ(std::string(first_chars(label, 279)), std::string(279, 'n'));
}

TEST(Pick, AskKeysCountUpInThisProcess) {
    const std::regex form("desktop-([0-9]+)-([0-9]+)-([0-9]+)");
    std::smatch first, second;
    // The first declarator is finished before the second starts, so a is the earlier key.
    const std::string a = next_ask_key(), b = next_ask_key();
    ASSERT_TRUE(std::regex_match(a, first, form)) << a;
    ASSERT_TRUE(std::regex_match(b, second, form)) << b;
    EXPECT_EQ(first[2], std::to_string(::getpid()));
    // Compared as numbers, because as text "10" would sort before "9".
    EXPECT_EQ(std::stoull(second[3]), std::stoull(first[3]) + 1);
}

// Every question runs against the fake service in virtual time, the log going to a file the test
// reads back.
class DealsAsk : public ::testing::Test {
protected:
    // The folder is added after the store is cleared, since clearing would delete its row and
    // leave folder_ pointing at nothing.
    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        reset_service();
        clear_store();
        ASSERT_TRUE(start_logging(logs_.path()).ok());
        folder_ = add_folder("/deals/acme");
    }
    // Logging stops here, before the members are destroyed and the log's folder goes with them.
    void TearDown() override { stop_logging(); }

    CommandResult ask(const std::string& question,
                      std::optional<std::string> conversation = std::nullopt) {
        ordered_json args{{"id", folder_}, {"question", question}};
        // The key is present in every call; a question without a conversation sends null.
        args["conversationId"] = conversation ? ordered_json(*conversation) : ordered_json(nullptr);
        return call("deals_ask", args);
    }

    std::vector<std::string> asked() const {
        std::vector<std::string> lines;
        for (const auto& seen : fake().requests()) lines.push_back(seen.method + " " + seen.path);
        return lines;
    }

    std::string log_text() const {
        std::ifstream in(logs_.path() / std::string(log_file_name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Each passage sits in its own file, so the limit of four per file does not cut the count, and
    // the word royalty finds them all.
    void add_royalty_passages(int count) {
        for (int i = 0; i < count; ++i)
            add_passage(folder_, "file" + std::to_string(i) + ".pdf",
                        "royalty rate " + std::to_string(i));
    }

    TempFolder logs_;
    VirtualTime time_;
    FolderId folder_ = 0;
};

TEST_F(DealsAsk, AQuestionGoesThroughEveryStepInOrder) {
    add_passage(folder_, "decks/2024/Deck.pdf", "The upfront payment is USD 20 million", "page", 3);
    // This passage shares no word with the English question, yet it is expected among the two
    // uploaded ones.
    add_passage(folder_, "terms.pdf", "首付款为2000万美元", "slide", 2, "Economics");
    fake().script_progress({"running", "running", "completed"});

    const auto answer = ask("  What is the upfront payment?\n");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(asked(),
              (std::vector<std::string>{
                  "GET /api/desktop/passages/available", "POST /api/desktop/passages",
                  "POST /api/chat/ask", "GET /api/chat/ask/task-1", "GET /api/chat/ask/task-1",
                  "GET /api/chat/ask/task-1", "DELETE /api/desktop/passages/held-1"}));
    // Both sent rows were already in the store when the upload arrived.
    EXPECT_EQ(fake().sent_counts_at_uploads(), std::vector<long long>{2});

    const auto requests = fake().requests();
    const auto upload = nlohmann::json::parse(requests[1].body);
    ASSERT_EQ(upload["passages"].size(), 2u);
    // The service sees only the file's name; its folders stay in the sent row checked below.
    EXPECT_EQ(upload["passages"][0]["source"].get<std::string>().rfind("Deck.pdf · ", 0), 0u);
    const auto body = nlohmann::json::parse(requests[2].body);
    EXPECT_EQ(body["question"], "What is the upfront payment?");
    EXPECT_EQ(body["context"]["ref"], "held-1");
    EXPECT_FALSE(body.contains("conversation_id"));
    EXPECT_TRUE(requests[2].headers.at("idempotency-key").starts_with("desktop-"));

    const auto& view = answer.value;
    EXPECT_EQ(view["kind"], "question");
    EXPECT_EQ(view["question"], "What is the upfront payment?");
    EXPECT_EQ(view["sources"].size(), 2u);
    EXPECT_EQ(view["conversation_id"], "conv-1");
    EXPECT_EQ(view["has_table"], true);
    EXPECT_NE(view["html"].get<std::string>().find("cite"), std::string::npos);

    EXPECT_EQ(scalar("SELECT count(*) FROM turns"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM sent WHERE question = 'What is the upfront payment?' "
                     "AND file = 'decks/2024/Deck.pdf' AND locator = 'p. 3'"),
              1);
    // A passage with a name is logged under that name, not under its slide number; the unnamed one
    // above gets "p. 3".
    EXPECT_EQ(scalar("SELECT count(*) FROM sent WHERE locator = 'Economics'"), 1);

    const auto sent = call("deals_sent", {{"id", folder_}});
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(sent.value.size(), 2u);

    const auto history = call("deals_history", {{"id", folder_}});
    ASSERT_TRUE(history.ok);
    ASSERT_EQ(history.value.size(), 1u);
    // The history must rebuild from the stored turn the same view that the question returned.
    EXPECT_EQ(history.value[0], view);
}

TEST_F(DealsAsk, QuestionsOfNothingOrTooLongAreRefusedBeforeAnything) {
    add_royalty_passages(1);
    // The third case shows that trimming comes before counting: without its outer spaces it still
    // has 8,001 characters.
    for (const std::string& question :
         {std::string(" \t\n "), std::string(8001, 'q'), " " + std::string(8000, 'q') + "q "}) {
        const auto answer = ask(question);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, "question");
    }
    EXPECT_TRUE(fake().requests().empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM sent"), 0);

    std::string longest;  // characters, not bytes, are counted
    // Each character takes three bytes in UTF-8, so 24,000 bytes pass as 8,000 characters; the
    // space and line break around them are trimmed.
    for (int i = 0; i < 8000; ++i) longest += "题";
    EXPECT_TRUE(ask(" " + longest + "\n").ok);
}

// With nothing to upload, even the availability check is left out, and there is no upload to
// remove afterwards.
TEST_F(DealsAsk, NoHitAsksWithoutPassages) {
    add_royalty_passages(2);
    const auto answer = ask("weather tomorrow?");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(asked(),
              (std::vector<std::string>{"POST /api/chat/ask", "GET /api/chat/ask/task-1"}));
    EXPECT_FALSE(nlohmann::json::parse(fake().requests()[0].body).contains("context"));
    EXPECT_EQ(scalar("SELECT count(*) FROM sent"), 0);
    EXPECT_EQ(answer.value["sources"], ordered_json::array());
}

TEST_F(DealsAsk, AFailedSentWriteSendsNothing) {
    add_royalty_passages(5);
    // The trigger counts the rows already there: the first insert sees 0, the second 1, and the
    // third sees 2 and is aborted.
    sql("CREATE TRIGGER sent_fails BEFORE INSERT ON sent WHEN (SELECT count(*) FROM sent) >= 2 "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    const auto answer = ask("royalty?");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "log");
    // The two rows written before the failure stay, although nothing was uploaded.
    EXPECT_EQ(scalar("SELECT count(*) FROM sent"), 2);
    EXPECT_EQ(asked(), std::vector<std::string>{"GET /api/desktop/passages/available"});
    EXPECT_NE(log_text().find("[quov_desktop::folders::ask][ERROR] could not record passages "
                              "before sending them: the disk is full"),
              std::string::npos)
        << log_text();
}

TEST_F(DealsAsk, RefusalsBeforeTheQuestionKeepTheirSentRows) {
    add_royalty_passages(3);
    struct Case {
        std::string path;
        std::string failure;  // or "false" for an account without passages
        std::string code;
        // A refusal at the availability check comes before any sent row is written; from the
        // upload on, all three rows are in place and stay, even if the service took nothing.
        long long rows;
    } cases[] = {
        {kAvailablePath, "false", "not_available", 0}, {kAvailablePath, "401", "signed_out", 0},
        {kAvailablePath, "not-json", "server", 0},     {kPassagesPath, "403", "not_available", 3},
        {kPassagesPath, "402", "credits", 3},          {kPassagesPath, "503", "busy", 3},
        {kPassagesPath, "not-json", "server", 3},      {kAskPath, "429", "busy", 3},
    };
    for (const auto& c : cases) {
        clear_store();
        // Clearing removed the old folder, so folder_ must be renewed before passages are added
        // under it.
        folder_ = add_folder("/deals/acme");
        add_royalty_passages(3);
        reset_service();
        if (c.failure == "false") {
            fake().answer(c.path, 200, R"({"available":false})");
        } else {
            fake().fail(c.path, c.failure);
        }
        const auto answer = ask("royalty?");
        EXPECT_FALSE(answer.ok) << c.path << " " << c.failure;
        EXPECT_EQ(answer.error, c.code) << c.path << " " << c.failure;
        EXPECT_EQ(scalar("SELECT count(*) FROM sent"), c.rows) << c.path << " " << c.failure;
        EXPECT_EQ(scalar("SELECT count(*) FROM turns"), 0);
        const auto lines = asked();
        const bool asked_question =
            std::count(lines.begin(), lines.end(), "POST /api/chat/ask") > 0;
        // Only the case that fails at the question itself may have posted it; a refusal at an
        // earlier step ends the command there.
        EXPECT_EQ(asked_question, c.path == kAskPath) << c.path << " " << c.failure;
    }
}

TEST_F(DealsAsk, AFailedEarlyRemovalOnlyLogs) {
    add_royalty_passages(1);
    // Stays in force for both questions below, as there is no reset between them.
    fake().set_delete_status(500);
    fake().script_progress({"needs_input"});
    const auto failed = ask("royalty?");
    EXPECT_EQ(failed.error, "needs_input");
    const auto lines = asked();
    ASSERT_FALSE(lines.empty());
    // A question that fails still has its upload removed, as the last request.
    EXPECT_EQ(lines.back(), "DELETE /api/desktop/passages/held-1");

    fake().script_progress({"completed"});
    const auto answer = ask("royalty?", "conv-7");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["conversation_id"], "conv-7");
    const std::string line =
        "[quov_desktop::folders::ask][INFO] passages were not deleted early (they expire within "
        "the hour): Server(500)";
    const std::string logs = log_text();
    EXPECT_NE(logs.find(line), std::string::npos) << logs;
    // Different first and last positions prove that the line occurs at least twice.
    EXPECT_NE(logs.find(line), logs.rfind(line));  // once per question
}

TEST_F(DealsAsk, TheUploadHandleStaysOnePathSegment) {
    add_royalty_passages(1);
    // Joined to the path without encoding, this handle would aim the DELETE at the chat endpoint.
    fake().answer(kPassagesPath, 200, R"({"handle":"../../chat/ask"})");
    ASSERT_TRUE(ask("royalty?").ok);
    // Without this flag the test would also pass if no DELETE had been sent.
    bool removed = false;
    for (const auto& seen : fake().requests()) {
        if (seen.method != "DELETE") continue;
        removed = true;
        // The fake sees the decoded path; the slashes arrived encoded inside one segment.
        EXPECT_EQ(seen.path, "/api/desktop/passages/../../chat/ask");
    }
    EXPECT_TRUE(removed);
}

// Beta's question waits on a slow availability check while Beta is removed and another folder
// added: that folder gets Beta's question and Sent rows in neither case. Next: the program gives
// it a new id. Same id: an older program gave Beta's id again, and the added time tells them apart.
TEST_F(DealsAsk, AQuestionOfARemovedFolderWritesNothingUnderTheNextFolder) {
    for (const bool same_id : {false, true}) {
        SCOPED_TRACE(same_id ? "same id" : "next folder");
        clear_store();
        reset_service();
        folder_ = add_folder("/deals/beta");
        add_royalty_passages(2);
        fake().set_slow_delay(std::chrono::milliseconds(800));
        fake().answer(kAvailablePath, 200, R"({"available":true})");
        fake().fail(kAvailablePath, "slow");

        // The question runs on a second thread so that this one can change the folders meanwhile.
        // That thread reads folder_, so it must not be assigned again before get() returns.
        auto asking = std::async(std::launch::async, [this] { return ask("royalty?"); });
        // Waits up to 2.5 seconds of real time, in steps of 5 ms, until the availability request
        // has arrived; only then is the question known to be under way when Beta is removed.
        for (int i = 0; i < 500 && fake().requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(fake().requests().empty());
        ASSERT_TRUE(call("deals_remove_folder", {{"id", folder_}}).ok);
        FolderId gamma = 0;
        if (same_id) {
            // Written directly because the row needs a chosen id. Its added time of 1 is what sets
            // it apart from Beta's row.
            sql("INSERT INTO folders (id, path, name, added_at) VALUES (" +
                std::to_string(folder_) + ", '/deals/gamma', 'gamma', 1)");
            gamma = folder_;
        } else {
            gamma = add_folder("/deals/gamma");
            EXPECT_NE(gamma, folder_);
        }
        // The counts below are final only once the question has finished.
        const auto answer = asking.get();

        EXPECT_FALSE(answer.ok);
        const auto in_gamma = [&](const char* table) {
            return scalar(std::string("SELECT count(*) FROM ") + table +
                          " WHERE folder_id = " + std::to_string(gamma));
        };
        EXPECT_EQ(in_gamma("sent"), 0);
        EXPECT_EQ(in_gamma("turns"), 0);
        if (same_id) {
            // The id exists again, but the folder behind it is another one, so the command stops
            // after the availability check, before it writes or uploads anything.
            EXPECT_EQ(answer.error, kUnknownFolder);
            EXPECT_EQ(asked(), std::vector<std::string>{"GET /api/desktop/passages/available"});
        } else {
            // Beta's own rows stay in the log under Beta's id; its turn has no folder to go to.
            EXPECT_EQ(
                scalar("SELECT count(*) FROM sent WHERE folder_id = " + std::to_string(folder_)),
                2);
            EXPECT_NE(answer.error.find("FOREIGN KEY"), std::string::npos) << answer.error;
        }
    }
}

}  // namespace
}  // namespace quov
