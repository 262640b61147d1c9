#include "core/held_poll.h"

#include "base/fnv_hash.h"
#include "base/log.h"
#include "base/tasks.h"
#include "core/commands.h"
#include "platform/web.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace quov {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kTarget = "quov_desktop::core::held_poll";

// The reads a page repeats on a timer; each takes no arguments.
constexpr std::array<std::string_view, 4> kPollable = {"deals_overview", "app_account",
                                                       "app_reports", "app_meeting_briefs"};

// One page load's wait for a change of one command's answer.
struct Poll {
    Caller caller;
    std::string command;
    Clock::duration every{};
    std::optional<std::string> answered;
    Clock::time_point end;
    LaterAnswer answer;
    // Under the poller's lock. A busy poll is being checked or read: the poller leaves it alone.
    Clock::time_point next_check;
    bool busy = false;
    // Only by whoever has the poll busy: the mark when the answer the page has was last read.
    std::optional<std::string> read_at;
};
using PollPtr = std::shared_ptr<Poll>;

struct Poller {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<PollPtr> polls;
    bool started = false;
    // Set (under the lock) to make the poller look at its polls again.
    std::atomic<bool> woken{false};
    // The clock the poller sleeps on, if it does.
    Clock* sleeping_on = nullptr;
};

Poller& poller() {
    static Poller* kept = new Poller;  // never destroyed: see process_end.h
    return *kept;
}

// With the poller's lock held.
void wake(Poller& p) {
    p.woken = true;
    p.changed.notify_all();
    if (p.sleeping_on) p.sleeping_on->wake_sleepers();
}

struct Marks {
    std::mutex lock;
    std::map<std::string, PollMark, std::less<>> by_command;
};

Marks& marks() {
    static Marks* kept = new Marks;  // never destroyed: see process_end.h
    return *kept;
}

std::optional<std::string> mark_of(std::string_view command) {
    PollMark mark;
    {
        auto& m = marks();
        std::lock_guard guard(m.lock);
        auto found = m.by_command.find(command);
        if (found == m.by_command.end()) return std::nullopt;
        mark = found->second;
    }
    return mark();
}

std::string digest_of(const CommandAnswer& answer) {
    std::uint64_t hash = fnv1a_64(answer.ok ? "1" : "0");
    return fmt::format("{:016x}", fnv1a_64(answer.json, hash));
}

ordered_json same() {
    return {{"same", true}};
}

// The answer of a poll whose place a newer one of the same page load and command took: the page
// must not ask again, or two polls of one command on one page would take turns for ever.
ordered_json replaced() {
    return {{"replaced", true}};
}

// Takes the polls `ends` picks out of the list; answers them `answer`.
template <typename Pick>
void end_polls(Pick ends, const ordered_json& answer = same()) {
    auto& p = poller();
    std::vector<PollPtr> ended;
    {
        std::lock_guard guard(p.lock);
        auto kept = std::stable_partition(p.polls.begin(), p.polls.end(),
                                          [&](const PollPtr& poll) { return !ends(*poll); });
        ended.assign(kept, p.polls.end());
        p.polls.erase(kept, p.polls.end());
        if (!ended.empty()) wake(p);
    }
    for (auto& poll : ended) poll->answer(answer);
}

// Answers the poll, unless it has already ended (a newer one took its place, its page went).
void finish(const PollPtr& poll, Result<ordered_json> answer) {
    auto& p = poller();
    {
        std::lock_guard guard(p.lock);
        auto found = std::find(p.polls.begin(), p.polls.end(), poll);
        if (found == p.polls.end()) return;
        p.polls.erase(found);
    }
    poll->answer(std::move(answer));
}

// Ends a busy poll's check: it waits for its next, or ends after its longest hold.
void rest(const PollPtr& poll) {
    auto now = clock().now();
    if (now >= poll->end) return finish(poll, same());
    auto& p = poller();
    std::lock_guard guard(p.lock);
    poll->busy = false;
    poll->next_check = now + poll->every;
    wake(p);
}

void read_done(const PollPtr& poll, std::optional<std::string> mark, const CommandAnswer& answer) {
    std::string digest = digest_of(answer);
    if (digest != poll->answered) {
        ordered_json reply = {{"digest", digest}, {"ok", answer.ok}};
        if (answer.ok)
            reply["value"] = ordered_json::parse(answer.json, nullptr, false);
        else
            reply["error"] = answer.json;
        return finish(poll, std::move(reply));
    }
    poll->read_at = std::move(mark);
    rest(poll);
}

// Runs the command as the page's own call would (a sync one on the main thread); the answer
// comes back from wherever the call answers.
void read(const PollPtr& poll, std::optional<std::string> mark) {
    AnswerFn done = [poll, mark](CommandAnswer answer) { read_done(poll, mark, answer); };
    auto call = [poll, done] { call_command(poll->caller, poll->command, "{}", done); };
    const CommandSpec* spec = find_command(poll->command);
    if (spec && spec->runs == Runs::Sync)
        web::run_on_main(call);
    else
        call();
}

// A busy poll's check, on the poller's thread.
void check(const PollPtr& poll) {
    // Taken before the read: a change during it moves the next one.
    std::optional<std::string> mark = mark_of(poll->command);
    if (mark && poll->read_at && *mark == *poll->read_at) return rest(poll);
    auto shown = web::is_shown(poll->caller.window);
    if (!shown) return finish(poll, same());  // the window is gone
    if (!*shown) return rest(poll);
    read(poll, std::move(mark));
}

std::optional<Clock::time_point> next_due(const Poller& p) {
    std::optional<Clock::time_point> due;
    for (const auto& poll : p.polls)
        if (!poll->busy && (!due || poll->next_check < *due)) due = poll->next_check;
    return due;
}

[[noreturn]] void poll_loop() {
    auto& p = poller();
    std::unique_lock lock(p.lock);
    for (;;) {
        p.woken = false;
        auto due = next_due(p);
        if (!due) {
            p.changed.wait(lock, [&] { return p.woken.load(); });
            continue;
        }
        Clock& time = clock();
        p.sleeping_on = &time;
        lock.unlock();
        time.sleep_until_woken(*due, p.woken);
        auto now = time.now();
        lock.lock();
        p.sleeping_on = nullptr;
        p.changed.notify_all();
        std::vector<PollPtr> ready;
        for (auto& poll : p.polls) {
            if (poll->busy || poll->next_check > now) continue;
            poll->busy = true;
            ready.push_back(poll);
        }
        lock.unlock();
        for (auto& poll : ready) check(poll);
        lock.lock();
    }
}

constexpr const char* kNoPoller = "the program could not start waiting for changes";

// With the poller's lock held. Marked started only once its thread runs, so that a start that
// failed is tried again by the next poll instead of leaving every poll unchecked.
bool start_poller(Poller& p) {
    try {
        std::thread(poll_loop).detach();
    } catch (const std::system_error& e) {
        log_warn(kTarget, "could not start the poller: {}", e.what());
        return false;
    }
    p.started = true;
    return true;
}

void hold(const CommandArgs& args, const Caller& caller, LaterAnswer answer) {
    const std::string& command = args.text("command");
    if (std::find(kPollable.begin(), kPollable.end(), command) == kPollable.end())
        return answer(fail(fmt::format("{} is not a command a poll may hold", command)));
    auto poll = std::make_shared<Poll>();
    poll->caller = caller;
    poll->command = command;
    poll->every = std::max<Clock::duration>(std::chrono::milliseconds(args.count("every")),
                                            kShortestPollInterval);
    poll->answered = args.optional_text("answered");
    poll->answer = std::move(answer);
    auto now = clock().now();
    poll->end = now + kLongestHold;
    poll->next_check = now + poll->every;
    // A page asks again when its interval changes: the poll it had waiting is then nobody's.
    end_polls(
        [&](const Poll& other) {
            return other.caller.window == caller.window &&
                   other.caller.page_load == caller.page_load && other.command == command;
        },
        replaced());
    auto& p = poller();
    std::unique_lock guard(p.lock);
    if (!p.started && !start_poller(p)) {
        guard.unlock();
        return poll->answer(fail(kNoPoller));
    }
    p.polls.push_back(std::move(poll));
    wake(p);
}

}  // namespace

void register_held_poll_commands() {
    attach_deferred_command_body("app_wait_for_change", hold);
}

void set_poll_mark(std::string_view command, PollMark mark) {
    auto& m = marks();
    std::lock_guard guard(m.lock);
    if (mark)
        m.by_command.insert_or_assign(std::string(command), std::move(mark));
    else if (auto found = m.by_command.find(command); found != m.by_command.end())
        m.by_command.erase(found);
}

void end_polls_of_other_pages(const std::string& window, std::uint64_t page_load) {
    end_polls([&](const Poll& poll) {
        return poll.caller.window == window && poll.caller.page_load != page_load;
    });
}

void end_all_held_polls() {
    end_polls([](const Poll&) { return true; });
    auto& p = poller();
    std::unique_lock lock(p.lock);
    p.changed.wait(lock, [&] { return !p.sleeping_on; });
}

}  // namespace quov
