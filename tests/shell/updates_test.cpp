// The update check over a fake feed, installer and dialogs: versions, the manifest, the dialogs
// of each outcome, the one-prompt rule and the declined version, and the loop in virtual time.
#include "shell/updates.h"

#include "base/tasks.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "support/shell_support.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace quov {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Builds a feed answer body with a single linux-x86_64 entry. Both arguments are pasted into the
// JSON unescaped, so they must hold no quotes or backslashes. The default url is https, which lets
// tests that aren't about addresses get past parse_manifest's address check.
std::string manifest(const std::string& version,
                     const std::string& url = "https://u.example/q.zip") {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2024-01-01T00:00:00Z",
               "platforms":{"linux-x86_64":{"url":")" +
           url + R"(","signature":"sig"}}})";
}

// Each test starts with the region global, a feed offering 0.6.0 and every question answered with
// no. The callbacks capture the fixture and read feed, feed_error and install_error when called,
// so a test changes the next outcome by assigning a member, without setting the facility again.
class Updates : public testing_support::ShellTest {
protected:
    // The update state outlives a single check: it remembers a declined version. It is reset here
    // because nearly every test offers 0.6.0, and one test's Later would otherwise silence the
    // next test's unasked check.
    void SetUp() override {
        ShellTest::SetUp();
        fake_menus::reset();
        fake_opener::reset();
        reset_update_state();
        write_settings("global", true);
        feed = FeedAnswer{200, manifest("0.6.0")};
        set_update_facility({
            [this](const std::string& url) -> Result<FeedAnswer> {
                // Counted before the failure is considered, so a fetch that fails still shows in
                // fetches.
                ++fetches;
                fetched_url = url;
                if (feed_error) return fail(*feed_error);
                return feed;
            },
            [this](const UpdateOffer& offer) -> Result<void> {
                // Recorded before the error is returned, so installs lists attempts, not
                // successes. The failed install below relies on this.
                installs.push_back(offer.version);
                if (install_error) return fail(*install_error);
                return {};
            },
            [this] { ++restarts; },
        });
        // False stands for the Later button, true for Install and Restart, and nullopt holds the
        // question open until answer_question is called.
        fake_menus::answer_questions_with(false);
    }
    std::vector<std::string> dialogs() const { return fake_opener::snapshot().dialogs; }
    // Counts the questions since the last reset, not the open ones, so the expected numbers within
    // a test add up from check to check.
    std::size_t prompts() const { return fake_menus::snapshot().questions.size(); }

    FeedAnswer feed;
    // While set, the fetch fails with this text and feed is ignored.
    std::optional<std::string> feed_error;
    std::optional<std::string> install_error;
    // Atomic because the loop test increments it on the loop's thread while the test body reads
    // it.
    std::atomic<int> fetches{0};
    std::string fetched_url;
    std::vector<std::string> installs;
    std::atomic<int> restarts{0};
};

// The offered version is compared for difference, not for order: with 0.5.2 running, the older
// 0.5.1 is an update too. So is 0.5.2+build1, although semver precedence ignores build metadata.
TEST_F(Updates, AnyDifferentVersionIsAnUpdate) {
    struct Case {
        const char* offered;
        bool update;
    } cases[] = {{"0.5.1", true},
                 {"0.5.2+build1", true},
                 {"0.5.2-rc.1", true},
                 {"0.6.0", true},
                 {"0.5.2", false}};
    for (const auto& c : cases) {
        auto judged = judge_feed_answer({200, manifest(c.offered)}, "0.5.2");
        ASSERT_TRUE(judged) << c.offered;
        EXPECT_EQ(std::holds_alternative<UpdateOffer>(*judged), c.update) << c.offered;
    }
    // The refused forms are missing parts, a non-numeric part, leading zeros (01.2.3 and the
    // numeric pre-release 01), an empty pre-release or build after its sign, an empty identifier
    // between two dots, and a leading v.
    for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                            "v1.2.3", "1.2.3-01"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    EXPECT_EQ(parse_semver("1.2.3-rc.1+b.5")->build, "b.5");
}

TEST_F(Updates, TheFeedAndItsManifest) {
    // The status is judged before the body: 204 means no update even with an empty body, and 503
    // is an error that names the status. The body counts only for a 200.
    EXPECT_TRUE(std::holds_alternative<NoUpdate>(*judge_feed_answer({204, ""}, "0.5.2")));
    EXPECT_EQ(judge_feed_answer({503, ""}, "0.5.2").error_text(), "the update feed answered 503");
    EXPECT_FALSE(judge_feed_answer({200, "{not json"}, "0.5.2"));
    // The version differs and the JSON is sound, yet an entry for another platform alone is an
    // error, not a NoUpdate.
    EXPECT_EQ(judge_feed_answer({200, R"({"version":"0.6.0","platforms":{"darwin-x86_64":
               {"url":"https://x/y","signature":"s"}}})"},
                                "0.5.2")
                  .error_text(),
              "the update manifest has no entry for linux-x86_64");
    // A manifest without a platforms map may carry url and signature at the top level.
    auto top = parse_manifest(R"({"version":"0.6.0","url":"https://x/y.zip","signature":"s"})");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->url, "https://x/y.zip");
    EXPECT_EQ(parse_manifest(manifest("0.6.0", "http://updates.example/q.zip")).error_text(),
              "the update's address is not https: http://updates.example/q.zip");
    // Plain http to this machine is the fake service's download, allowed only in the test build.
#ifdef QUOV_TEST_BUILD
    EXPECT_TRUE(parse_manifest(manifest("0.6.0", "http://127.0.0.1:8080/q.zip")));
#else
    EXPECT_FALSE(parse_manifest(manifest("0.6.0", "http://127.0.0.1:8080/q.zip")));
#endif
    // The text before the @ is user information, so the host here is evil.example. Matching only
    // the start of the address would take it for this machine.
    EXPECT_FALSE(parse_manifest(manifest("0.6.0", "http://127.0.0.1:80@evil.example/q.zip")));
    EXPECT_FALSE(parse_manifest(manifest("0.6.0", "file:///tmp/q.zip")));
}

TEST_F(Updates, NoRegion) {
    // A null region means none has been chosen. The argument of check_for_update says whether the
    // user asked: without a region an unasked check ends silently and an asked one explains
    // itself, both before anything is fetched.
    write_settings(nullptr, false);
    check_for_update(false);
    EXPECT_THAT(dialogs(), IsEmpty());
    check_for_update(true);
    EXPECT_THAT(dialogs(), ElementsAre("info Check for Updates… | Choose China or Global first, "
                                       "then check for updates."));
    EXPECT_EQ(fetches, 0);
}

TEST_F(Updates, FailuresAndNoUpdate) {
    feed_error = "could not connect";
    check_for_update(false);
    EXPECT_THAT(dialogs(), IsEmpty());
    check_for_update(true);
    // The dialog gives only general advice; the actual reason, could not connect, goes to the log.
    EXPECT_THAT(dialogs(), ElementsAre("warning Couldn't check for updates | Please check your "
                                       "internet connection and try again later."));
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::updates][WARN] update check failed: could "
                                      "not connect"));
    feed_error.reset();
    // Drops the recorded warning, which would otherwise still be in dialogs() and fail the IsEmpty
    // below.
    fake_opener::reset();
    feed = {204, ""};
    check_for_update(false);
    EXPECT_THAT(dialogs(), IsEmpty());
    check_for_update(true);
    EXPECT_THAT(dialogs(),
                ElementsAre("info You're up to date | QUOV 0.5.2 is the latest version."));
    EXPECT_THAT(fetched_url, HasSubstr("/desktop/latest.json"));
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(Updates, LaterSilencesTheLoopForThatVersionOnly) {
    check_for_update(false);
    ASSERT_EQ(prompts(), 1u);
    auto question = fake_menus::snapshot().questions[0];
    EXPECT_EQ(question.title, "Update available");
    EXPECT_EQ(question.message, "QUOV 0.6.0 is ready. Install it and restart now?");
    EXPECT_EQ(question.confirm, "Install and Restart");
    EXPECT_EQ(question.cancel, "Later");
    // 0.6.0 was just declined, so an unasked check stays quiet and the count remains 1. The asked
    // check after it ignores the decline, and 0.6.1 is asked about because only 0.6.0 was
    // declined.
    check_for_update(false);
    EXPECT_EQ(prompts(), 1u);
    check_for_update(true);
    EXPECT_EQ(prompts(), 2u);
    feed = {200, manifest("0.6.1")};
    check_for_update(false);
    EXPECT_EQ(prompts(), 3u);
    EXPECT_THAT(installs, IsEmpty());
    EXPECT_FALSE(update_prompt_is_open());
}

TEST_F(Updates, OnePromptAtATime) {
    fake_menus::answer_questions_with(std::nullopt);  // held until answered
    // The check blocks until its question is answered, so it needs its own thread. The second
    // check starts only once the question is held, or it could be the one to open the prompt.
    std::thread first([] { check_for_update(false); });
    while (fake_menus::held_questions() == 0) std::this_thread::yield();
    check_for_update(true);
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::updates][INFO] an update prompt is "
                                      "already open"));
    EXPECT_EQ(prompts(), 1u);
    // Must come before the join, since the first check can't return while its question is open.
    ASSERT_TRUE(fake_menus::answer_question(false));
    first.join();
    fake_menus::answer_questions_with(false);
    // Asked for by the user, because the answer above declined 0.6.0 and an unasked check would
    // show no prompt even with the first one closed.
    check_for_update(true);
    EXPECT_EQ(prompts(), 2u);
}

TEST_F(Updates, InstallThenRestartOrTheErrorDialog) {
    fake_menus::answer_questions_with(true);
    install_error = "the update's signature does not match";
    check_for_update(false);
    EXPECT_THAT(installs, ElementsAre("0.6.0"));
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::updates][INFO] installing QUOV 0.6.0"));
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::updates][ERROR] update install failed: the "
                                      "update's signature does not match"));
    EXPECT_THAT(dialogs(), ElementsAre("error Update available | The update couldn't be "
                                       "installed. Please try again later."));
    // The restart follows only a successful install. A failed one also has to close the prompt
    // state, or the next check would be turned away as a second prompt.
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(update_prompt_is_open());
    // Not declined: the loop asks again.
    install_error.reset();
    check_for_update(false);
    EXPECT_EQ(prompts(), 2u);
    EXPECT_EQ(restarts, 1);
}

TEST_F(Updates, TheLoopWaits30sThen6hAfterEachCheckEnds) {
    // Kept for ever: the loop never ends and still sleeps on it after the test.
    static ManualClock& manual = *new ManualClock;
    // Set before the loop's thread starts, so that its first sleep of 30 s is already on virtual
    // time.
    set_clock(&manual);
    feed = {204, ""};
    // Each check's feed read takes an hour of virtual time.
    set_update_facility({[this](const std::string&) -> Result<FeedAnswer> {
        // Counted before the hour's sleep, so fetches shows a check that has begun, not one that
        // has ended.
        ++fetches;
        sleep_for(std::chrono::hours(1));
        return feed;
    }});
    std::thread loop_thread([] { update_loop(); });
    loop_thread.detach();  // it never ends; its clock stands still after the test
    // Each settled advance returns once the loop sleeps again: in a check's feed read or after it.
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    ASSERT_TRUE(manual.advance_and_settle(std::chrono::seconds(29)));
    EXPECT_EQ(fetches, 0);
    ASSERT_TRUE(manual.advance_and_settle(std::chrono::seconds(1)));
    EXPECT_EQ(fetches, 1);
    ASSERT_TRUE(manual.advance_and_settle(std::chrono::hours(1)));  // the check ends
    // The first check starts at 0:00:30 and ends at 1:00:30, so the next is due at 7:00:30. This
    // advance stops at 7:00:29 with one fetch. Were the six hours counted from the start of the
    // check, the second fetch would have come at 6:00:30.
    ASSERT_TRUE(manual.advance_and_settle(std::chrono::hours(6) - std::chrono::seconds(1)));
    EXPECT_EQ(fetches, 1);
    ASSERT_TRUE(manual.advance_and_settle(std::chrono::seconds(1)));
    EXPECT_EQ(fetches, 2);
    set_clock(nullptr);
}

}  // namespace
}  // namespace quov
