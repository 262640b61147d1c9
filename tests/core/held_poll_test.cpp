// app_wait_for_change: a page's poll held in the program, in virtual time.
#include "core/held_poll.h"

#include "base/tasks.h"
#include "core/commands.h"
#include "platform/fake/web_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quov {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Caller main_page{"main", "quov://localhost"};
constexpr char kToday[] = "quov://localhost/app.html";

// Each test asks through app_wait_for_change and gets a future; the poll sleeps on the manual
// clock, runs the attached body when its interval is over, and completes the future when there is
// something to say. The bodies run away from the test's thread, so what they share with it is
// guarded by lock. Time for the polls moves just through pass and pass_to_read, while waits and
// answer_of wait in real time.
class HeldPoll : public ::testing::Test {
protected:
    void SetUp() override {
        detach_all_command_bodies();
        register_held_poll_commands();
        attach_command_body("deals_overview",
                            [this](const CommandArgs&, const Caller&) -> Result<ordered_json> {
                                std::lock_guard guard(lock);
                                ++reads;
                                if (!error.empty()) return fail(error);
                                return folders;
                            });
        attach_command_body("app_account",
                            [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
                                return fail("signed_out");
                            });
        fake_web::reset();
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().state["main"].url = kToday;
        set_clock(&manual);
    }
    void TearDown() override {
        // The polls have to end first: they sleep on manual, which dies with the fixture, and they
        // may still call the bodies and the mark detached below.
        end_all_held_polls();
        set_clock(nullptr);
        set_poll_mark("deals_overview", nullptr);
        detach_all_command_bodies();
    }

    std::future<CommandAnswer> ask(const std::string& args, const Caller& caller = main_page) {
        // A promise can only be moved, but the callback may need to be copyable, hence the shared
        // pointer, which also keeps it alive until the answer comes. A second answer to the same
        // call would make set_value throw.
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto future = promise->get_future();
        call_command(caller, "app_wait_for_change", args,
                     [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
        return future;
    }
    // Moves the clock once the poll sleeps on it.
    void pass(Clock::duration by) {
        // Advancing earlier could move the clock before the poll has worked out when to wake, and
        // its interval would then start too late.
        ASSERT_TRUE(manual.wait_for_sleepers(1));
        manual.advance(by);
    }
    // Moves the clock by one interval of a poll that stays held: once the poller sleeps again, its
    // read of it, the `read`th, is done.
    void pass_to_read(Clock::duration by, int read) {
        ASSERT_TRUE(manual.wait_for_sleepers(1));
        ASSERT_TRUE(manual.advance_and_settle(by));
        ASSERT_EQ(reads_so_far(), read);
    }
    static ordered_json answer_of(std::future<CommandAnswer>& pending) {
        // Ten real seconds, so that a poll wrongly held fails the comparison with "no answer"
        // instead of hanging the run. A refusal becomes text starting with "refused: ". Since get
        // empties the future, each one can be read once.
        if (pending.wait_for(seconds(10)) != std::future_status::ready) return "no answer";
        auto a = pending.get();
        return a.ok ? ordered_json::parse(a.json) : ordered_json("refused: " + a.json);
    }
    // True if no answer comes within 50 real milliseconds. Call it before answer_of, which leaves
    // the future without a state to wait on.
    static bool waits(std::future<CommandAnswer>& pending) {
        return pending.wait_for(milliseconds(50)) == std::future_status::timeout;
    }
    int reads_so_far() {
        std::lock_guard guard(lock);
        return reads;
    }
    void set_folders(ordered_json value) {
        std::lock_guard guard(lock);
        folders = std::move(value);
    }
    static void set_window(bool visible, bool minimized = false) {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().state["main"].visible = visible;
        fake_web::recorded().state["main"].minimized = minimized;
    }

    ManualClock manual;
    std::mutex lock;
    int reads = 0;
    ordered_json folders = ordered_json::array({1});
    std::string error;
};

TEST_F(HeldPoll, AnswersAtTheFirstCheckThenOnlyWhenTheAnswerChanges) {
    auto first = ask(R"({"command":"deals_overview","every":5000})");
    // At 4999 ms nothing has been read and at 5000 ms the first read happens, so a new poll waits
    // out a full interval before it answers.
    pass(milliseconds(4999));
    EXPECT_TRUE(waits(first));
    EXPECT_EQ(reads_so_far(), 0);
    pass(milliseconds(1));
    ordered_json answer = answer_of(first);
    ASSERT_TRUE(answer.contains("digest")) << answer.dump();
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["value"], ordered_json::array({1}));
    std::string digest = answer["digest"];

    auto held = ask(
        ordered_json{{"command", "deals_overview"}, {"every", 5000}, {"answered", digest}}.dump());
    // Reads 2 to 4 give the digest the page sent as answered, so the poll stays held; read 5 finds
    // [1,2] and answers.
    for (int read = 2; read <= 4; ++read) pass_to_read(seconds(5), read);
    EXPECT_TRUE(waits(held));
    set_folders(ordered_json::array({1, 2}));
    pass(seconds(5));
    answer = answer_of(held);
    EXPECT_EQ(answer["value"], ordered_json::array({1, 2}));
    EXPECT_NE(answer["digest"], digest);
}

TEST_F(HeldPoll, ErrorsAreAnswersToo) {
    auto account = ask(R"({"command":"app_account","every":5000})");
    pass(seconds(5));
    ordered_json answer = answer_of(account);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "signed_out");
    // The same text as a value is another answer.
    auto overview = ask(
        ordered_json{{"command", "deals_overview"}, {"every", 5000}, {"answered", answer["digest"]}}
            .dump());
    // The digest handed over came from the error "signed_out". If it covered the text alone, this
    // value would count as the same answer and the poll would stay held.
    set_folders("signed_out");
    pass(seconds(5));
    EXPECT_EQ(answer_of(overview)["value"], "signed_out");
}

TEST_F(HeldPoll, AHiddenOrMinimizedWindowIsNotReadAndAPageThatWentEndsItsPollAtOnce) {
    const Caller today{"main", "quov://localhost", 7};
    auto held = ask(R"({"command":"deals_overview","every":5000})", today);
    for (bool minimized : {false, true}) {
        // One flag fills both arguments: the first round has a hidden window, the second a visible
        // but minimized one, so each condition is tested alone.
        set_window(minimized, minimized);
        // Settled: the poller has looked at the window and gone back to sleep.
        ASSERT_TRUE(manual.wait_for_sleepers(1));
        ASSERT_TRUE(manual.advance_and_settle(seconds(5)));
        EXPECT_TRUE(waits(held));
    }
    EXPECT_EQ(reads_so_far(), 0);
    end_polls_of_other_pages("web", 9);  // another window's page: not this poll's
    end_polls_of_other_pages("main", 7);
    EXPECT_TRUE(waits(held));
    end_polls_of_other_pages("main", 8);  // reloaded, or gone elsewhere
    // Ending a poll still answers the page, with "same" and no value, and without one last read.
    EXPECT_EQ(answer_of(held), (ordered_json{{"same", true}}));
    EXPECT_EQ(reads_so_far(), 0);
}

// A page asks again when its interval changes, and a reloaded page asks anew: a poll of the same
// page load and command takes the older one's place; other loads and commands keep theirs.
TEST_F(HeldPoll, OnePollPerPageLoadAndCommand) {
    const Caller first_load{"main", "quov://localhost", 1};
    const Caller second_load{"main", "quov://localhost", 2};
    auto folders = ask(R"({"command":"deals_overview","every":5000})", first_load);
    auto account = ask(R"({"command":"app_account","every":5000})", first_load);
    auto other_load = ask(R"({"command":"deals_overview","every":5000})", second_load);
    // The same load and command as the first poll, though with another interval, so the first is
    // answered at once, before the clock moves.
    auto faster = ask(R"({"command":"deals_overview","every":2000})", first_load);
    EXPECT_EQ(answer_of(folders), (ordered_json{{"replaced", true}}));
    EXPECT_TRUE(waits(account));
    EXPECT_TRUE(waits(other_load));
    // All polls began at the same clock time: the faster one is due after 2 seconds, and 3 more
    // bring the other two to their 5.
    pass(seconds(2));
    EXPECT_EQ(answer_of(faster)["value"], ordered_json::array({1}));
    pass(seconds(3));
    EXPECT_EQ(answer_of(account)["error"], "signed_out");
    EXPECT_EQ(answer_of(other_load)["value"], ordered_json::array({1}));
}

// A waiting poll holds no thread: a page asking thousands of times costs the program none.
TEST_F(HeldPoll, WaitingPollsHoldNoThread) {
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    auto before = threads();
    std::vector<std::future<CommandAnswer>> held;
    // A load number of its own for each poll keeps them from replacing one another.
    for (std::uint64_t load = 1; load <= 3000; ++load)
        held.push_back(ask(R"({"command":"app_account","every":60000})",
                           Caller{"main", "quov://localhost", load}));
    EXPECT_LE(threads(), before + 1);  // the poller's own, the first time
    EXPECT_TRUE(waits(held.front()));
    EXPECT_TRUE(waits(held.back()));
    // Load 0 matches none of the loads 1 to 3000, so this ends them all.
    end_polls_of_other_pages("main", 0);
    for (auto& poll : held) EXPECT_EQ(answer_of(poll), (ordered_json{{"same", true}}));
}

TEST_F(HeldPoll, AnUnchangedAnswerIsHeldAtMostTheLongestHold) {
    auto first = ask(R"({"command":"deals_overview","every":60000})");
    pass(seconds(60));
    std::string digest = answer_of(first)["digest"];
    auto held = ask(
        ordered_json{{"command", "deals_overview"}, {"every", 60000}, {"answered", digest}}.dump());
    int read = 1;
    // Stops one interval short of the limit. With a limit of 300 seconds, say, it would run four
    // times, reaching read 5, and the pass after it would end the hold.
    for (auto waited = seconds(0); waited + seconds(60) < kLongestHold; waited += seconds(60))
        pass_to_read(seconds(60), ++read);
    EXPECT_TRUE(waits(held));
    pass(seconds(60));
    EXPECT_EQ(answer_of(held), (ordered_json{{"same", true}}));
}

// While the command's mark stays, a check neither reads nor looks at the window; a mark that moved,
// or none, reads as before.
TEST_F(HeldPoll, WhileTheMarkStaysNothingIsRead) {
    std::optional<std::string> mark = "m1";
    set_poll_mark("deals_overview", [&]() -> std::optional<std::string> {
        std::lock_guard guard(lock);
        return mark;
    });
    const auto set_mark = [&](std::optional<std::string> to) {
        std::lock_guard guard(lock);
        mark = std::move(to);
    };
    auto first = ask(R"({"command":"deals_overview","every":5000})");
    pass(seconds(5));
    std::string digest = answer_of(first)["digest"];
    auto held = ask(
        ordered_json{{"command", "deals_overview"}, {"every", 5000}, {"answered", digest}}.dump());
    pass_to_read(seconds(5), 2);  // the first check of a held poll reads
    set_window(false);
    for (int i = 0; i < 3; ++i) pass(seconds(5));
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    EXPECT_EQ(reads_so_far(), 2);
    EXPECT_TRUE(waits(held));

    set_window(true);
    set_mark("m2");  // moved: read again, the same answer, held on
    pass_to_read(seconds(5), 3);
    set_mark(std::nullopt);  // nothing to go by: every check reads
    pass_to_read(seconds(5), 4);
    // Two checks in a row without a mark must both read: having no mark twice does not count as a
    // mark that stayed.
    pass_to_read(seconds(5), 5);
    EXPECT_TRUE(waits(held));
    set_mark("m3");
    set_folders(ordered_json::array({1, 2}));
    pass(seconds(5));
    EXPECT_EQ(answer_of(held)["value"], ordered_json::array({1, 2}));
    ASSERT_EQ(reads_so_far(), 6);
}

TEST_F(HeldPoll, OnlyThePageReadsArePolledAndNeverFasterThanTheShortestInterval) {
    // These are refused without the clock moving. Holding app_wait_for_change itself would let one
    // poll wait on another.
    for (const char* command : {"deals_files", "app_wait_for_change", "app_quit"}) {
        auto refused = ask(ordered_json{{"command", command}, {"every", 5000}}.dump());
        EXPECT_EQ(answer_of(refused),
                  "refused: " + std::string(command) + " is not a command a poll may hold");
    }
    // An interval of 1 ms is raised to the shortest one rather than refused: one millisecond
    // before that nothing has been read, and at it the answer comes.
    auto fast = ask(R"({"command":"deals_overview","every":1})");
    pass(kShortestPollInterval - milliseconds(1));
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    EXPECT_EQ(reads_so_far(), 0);
    pass(milliseconds(1));
    EXPECT_EQ(answer_of(fast)["value"], ordered_json::array({1}));
}

}  // namespace
}  // namespace quov
