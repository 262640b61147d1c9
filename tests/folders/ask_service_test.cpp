/*
 * Checks how a question reaches the service and how its outcome comes back: the request body, the
 * single POST, the progress polls after it, and the error code each ending turns into. The waiting
 * tests call ask_service_and_wait with a sender, which is either api_request talking to the fake
 * service or a lambda that answers by itself. Virtual time carries the polls, so a wait of 3,000
 * seconds costs no real one. With the fake, a test scripts the replies first, then asks, then
 * reads the recorded requests. The accepted flag of an error separates failures after the service
 * took the question from those before.
 */
#include "folders/ask_service.h"

#include "ask_support.h"
#include "support/test_build.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

ServiceQuestion plain_question(std::string key = "key-1") {
    return ServiceQuestion{std::nullopt, "What is the upfront?", std::move(key), std::nullopt};
}

ApiResult<ApiResponse> ok_json(std::string body) {
    return ApiResponse{200, std::move(body), std::nullopt};
}

// Carries both ids because an acceptance without conversation_id counts as a server error.
constexpr char kStartedBody[] = R"({"task_id":"t-1","conversation_id":"c-1"})";

// A blank conversation is left out of the body, while one with any text goes out exactly as given,
// outer spaces included.
TEST(AskService, QuestionBodies) {
    struct Case {
        std::optional<std::string> conversation;
        std::optional<std::string> handle;
        std::string body;
    } cases[] = {
        {std::nullopt, std::nullopt, R"({"question":"Q"})"},
        {"  ", std::nullopt, R"({"question":"Q"})"},
        {" abc ", std::nullopt, R"({"question":"Q","conversation_id":" abc "})"},
        {" abc ", "h/1",
         R"({"question":"Q","conversation_id":" abc ","context":{"type":"local_passages","ref":"h/1"}})"},
        {std::nullopt, "h", R"({"question":"Q","context":{"type":"local_passages","ref":"h"}})"},
    };
    for (const auto& c : cases) {
        const ServiceQuestion question{c.conversation, "Q", "k", c.handle};
        // Both sides are parsed before comparing, so key order and spacing in the body do not
        // matter.
        EXPECT_EQ(nlohmann::json::parse(question_body(question)), nlohmann::json::parse(c.body))
            << c.body;
    }
}

class AskWait : public ::testing::Test {
protected:
    void SetUp() override {
        QUOV_NEEDS_TEST_BUILD(testing_support::kRegionsAtTheFakeService);
        reset_service();
    }

    // The real client, with the virtual time of each request noted.
    ApiSender timed_sender() {
        // The time is noted before the request goes out. The lambda holds the fixture's pointer,
        // so it must not outlive the test.
        return [this](const ApiRequest& request) {
            sent_at_.push_back(time_.clock().now());
            return api_request(request);
        };
    }

    std::vector<std::string> polled_paths() const {
        std::vector<std::string> paths;
        for (const auto& seen : fake().requests())
            if (seen.method == "GET") paths.push_back(seen.path);
        return paths;
    }

    VirtualTime time_;
    std::vector<Clock::time_point> sent_at_;
};

TEST_F(AskWait, PollsEvery2500MsFromAcceptanceUntilCompleted) {
    // Three scripted steps mean one POST and three GETs, so four noted times with three gaps.
    fake().script_progress({"running", "running", "completed"});
    auto answer = ask_service_and_wait(plain_question(), timed_sender());
    ASSERT_TRUE(answer.ok()) << answer.error().code;
    EXPECT_EQ(answer->started.task_id, "task-1");
    EXPECT_EQ(answer->progress.status, "completed");
    ASSERT_TRUE(answer->progress.answer);
    EXPECT_NE(answer->progress.answer->find("[L1]"), std::string::npos);
    EXPECT_FALSE(answer->progress.partial);

    ASSERT_EQ(sent_at_.size(), 4u);
    // Starting at 1 includes the gap between the POST and the first poll: requests leave at 0,
    // 2.5, 5 and 7.5 seconds.
    for (std::size_t i = 1; i < sent_at_.size(); ++i)
        EXPECT_EQ(sent_at_[i] - sent_at_[i - 1], 2500ms);
    EXPECT_EQ(polled_paths(), std::vector<std::string>(3, "/api/chat/ask/task-1"));
    const auto asked = fake().requests().front();
    EXPECT_EQ(asked.method, "POST");
    EXPECT_EQ(asked.headers.at("idempotency-key"), "key-1");
}

// The status is matched exactly: "Completed" ends as failed although "completed" succeeds.
TEST_F(AskWait, HowEachFinalAnswerEnds) {
    struct Case {
        std::string step;
        std::string code;  // empty: success
    } cases[] = {
        {"needs_input", "needs_input"},
        {"finished_without_text", "finished_without_text"},
        {"Completed", "failed"},
        {"queued", "failed"},
        {"", "failed"},
        {"no-status", "server"},
        {"401", "signed_out"},
        {"dropped", "server"},
        {"completed-bare", ""},
        {"partial", ""},
    };
    for (const auto& c : cases) {
        fake().reset();
        fake().script_progress({"running", c.step});
        // A repeated key names the same task, so each case asks under a key of its own.
        auto answer = ask_service_and_wait(plain_question("key-" + c.step), api_request);
        if (c.code.empty()) {
            ASSERT_TRUE(answer.ok()) << c.step << ": " << answer.error().code;
            // A completed task without answer text is still a success: completed-bare has neither
            // an answer nor the partial flag, partial has both.
            EXPECT_EQ(answer->progress.partial, c.step == "partial");
            EXPECT_EQ(answer->progress.answer.has_value(), c.step == "partial");
        } else {
            ASSERT_FALSE(answer.ok()) << c.step;
            EXPECT_EQ(answer.error().code, c.code) << c.step;
            EXPECT_TRUE(answer.error().accepted) << c.step;
        }
    }
}

// The 401 here gives signed_out just as it does during polling; only accepted, false here and true
// there, tells a caller whether a task was started.
TEST_F(AskWait, AQuestionThatIsNotAcceptedFailsWithoutPolling) {
    struct Case {
        std::string failure;
        std::string code;
    } cases[] = {{"402", "credits"},    {"404", "not_found"},  {"409", "busy"},
                 {"429", "busy"},       {"503", "busy"},       {"500", "server"},
                 {"401", "signed_out"}, {"not-json", "server"}};
    for (const auto& c : cases) {
        fake().reset();
        fake().fail(kAskPath, c.failure);
        auto answer = ask_service_and_wait(plain_question(), api_request);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code, c.code) << c.failure;
        EXPECT_FALSE(answer.error().accepted) << c.failure;
        EXPECT_TRUE(polled_paths().empty()) << c.failure;
    }

    fake().reset();
    // A 200 reply alone is not an acceptance: without conversation_id the question counts as not
    // taken.
    fake().answer(kAskPath, 200, R"({"task_id":"t-1"})");
    auto no_conversation = ask_service_and_wait(plain_question(), api_request);
    ASSERT_FALSE(no_conversation.ok());
    EXPECT_EQ(no_conversation.error().code, "server");
    EXPECT_FALSE(no_conversation.error().accepted);

    // A reply naming task_id twice is refused, rather than one of the two values being picked.
    fake().answer(kAskPath, 200, R"({"task_id":"t-1","conversation_id":"c","task_id":"t-2"})");
    EXPECT_EQ(ask_service_and_wait(plain_question(), api_request).error().code, "server");
}

// There is no reset between the asks, so the fake can still recognise the first key.
TEST_F(AskWait, ARepeatedKeyNamesTheSameTask) {
    auto first = ask_service_and_wait(plain_question("same"), api_request);
    auto second = ask_service_and_wait(plain_question("same"), api_request);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->started.task_id, second->started.task_id);
    EXPECT_NE(ask_service_and_wait(plain_question("other"), api_request)->started.task_id,
              first->started.task_id);
}

// Stands in for the service: the question is accepted, then every progress request answers the
// same way.
struct Scripted {
    ApiResult<ApiResponse> progress;
    std::vector<ApiRequest> requests;
    std::vector<Clock::time_point> times;

    // The lambda keeps this object and the clock by reference, so both must outlive the wait.
    ApiSender sender(JumpClock& clock) {
        return [this, &clock](const ApiRequest& request) -> ApiResult<ApiResponse> {
            requests.push_back(request);
            times.push_back(clock.now());
            if (request.method == HttpMethod::Post) return ok_json(kStartedBody);
            return progress;
        };
    }
};

TEST_F(AskWait, RunningOrUnreachableForEverEndsWithTimeoutAt3000Seconds) {
    // A network error while polling does not end the wait; it is tried again just like a running
    // status.
    for (auto progress : {ok_json(R"({"status":"running"})"),
                          ApiResult<ApiResponse>(ApiError{ApiErrorKind::Network})}) {
        // Each case gets a fresh clock, which lets the sleep count below start from zero.
        VirtualTime time;
        Scripted service{progress, {}, {}};
        auto answer = ask_service_and_wait(plain_question(), service.sender(time.clock()));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code, "timeout");
        EXPECT_TRUE(answer.error().accepted);
        // Polls at 2.5 s ... 2,997.5 s; the check at 3,000 s ends the wait before a request.
        EXPECT_EQ(service.requests.size(), 1u + 1199u);
        // The last poll is the 1,199th, and 1,199 times 2.5 seconds is 2,997.5 seconds after the
        // POST.
        EXPECT_EQ(service.times.back() - service.times.front(), 2997500ms);
        // One sleep comes before each of the 1,199 polls, and one more reaches the limit.
        EXPECT_EQ(time.clock().sleeps(), 1200u);
    }
}

// Put into the path as it stands, this id would climb to another endpoint and start a query string
// at the question mark.
TEST_F(AskWait, TheTaskIdStaysOnePathSegment) {
    VirtualTime time;
    std::vector<std::string> paths;
    auto answer = ask_service_and_wait(plain_question(), [&](const ApiRequest& request) {
        paths.push_back(request.path);
        if (request.method == HttpMethod::Post)
            return ok_json(R"({"task_id":"../../auth/me?x","conversation_id":"c"})");
        return ok_json(R"({"status":"completed","answer":"A","conversation_url":null})");
    });
    ASSERT_TRUE(answer.ok());
    ASSERT_EQ(paths.size(), 2u);
    // Dots need no encoding: with each slash as %2F, the two ".." are just part of a longer
    // segment and no longer mean the parent folder.
    EXPECT_EQ(paths[1], "/api/chat/ask/..%2F..%2Fauth%2Fme%3Fx");
    EXPECT_EQ(paths[1], progress_path("../../auth/me?x"));
}

}  // namespace
}  // namespace quov
