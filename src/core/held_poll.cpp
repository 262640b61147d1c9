#include "core/held_poll.h"

#include "base/fnv_hash.h"
#include "base/tasks.h"
#include "core/commands.h"
#include "platform/web.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quov {
namespace {

using nlohmann::ordered_json;

// The reads a page repeats on a timer; each takes no arguments.
constexpr std::array<std::string_view, 4> kPollable = {"deals_overview", "app_account",
                                                       "app_reports", "app_meeting_briefs"};

// Runs the command as the page's own call would: a sync one on the main thread.
CommandAnswer ask(const Caller& caller, const std::string& command) {
    auto done = std::make_shared<std::promise<CommandAnswer>>();
    auto answered = done->get_future();
    auto call = [caller, command, done] {
        call_command(caller, command, "{}", [done](CommandAnswer a) { done->set_value(std::move(a)); });
    };
    const CommandSpec* spec = find_command(command);
    if (spec && spec->runs == Runs::Sync)
        web::run_on_main(call);
    else
        call();
    return answered.get();
}

struct Marks {
    std::mutex lock;
    std::map<std::string, PollMark, std::less<>> by_command;
};

Marks& marks() {
    static Marks* kept = new Marks;  // never destroyed: a held poll may outlive the exit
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

Result<ordered_json> wait_for_change(const CommandArgs& args, const Caller& caller) {
    const std::string& command = args.text("command");
    if (std::find(kPollable.begin(), kPollable.end(), command) == kPollable.end())
        return fail(fmt::format("{} is not a command a poll may hold", command));
    auto every = std::max<Clock::duration>(std::chrono::milliseconds(args.count("every")),
                                           kShortestPollInterval);
    std::optional<std::string> answered = args.optional_text("answered");
    // The page that asked; once its window shows another, nobody waits for the answer.
    auto page = web::current_url(caller.window);
    auto end = clock().now() + kLongestHold;
    ordered_json same = {{"same", true}};
    // The mark when the answer the page has was last read; none before the first read.
    std::optional<std::string> read_at;
    auto looked_at = clock().now();
    const auto page_went = [&] {
        looked_at = clock().now();
        auto now_showing = web::current_url(caller.window);
        return !page || !now_showing || *now_showing != *page;
    };
    for (;;) {
        sleep_for(every);
        // Taken before the read: a change during it moves the next one.
        std::optional<std::string> mark = mark_of(command);
        if (mark && read_at && *mark == *read_at) {
            if (clock().now() >= end) return same;
            if (clock().now() - looked_at >= kPageLookEvery && page_went()) return same;
            continue;
        }
        if (page_went()) return same;
        if (auto shown = web::is_shown(caller.window); shown && *shown) {
            CommandAnswer answer = ask(caller, command);
            read_at = mark;
            std::string digest = digest_of(answer);
            if (digest != answered) {
                ordered_json reply = {{"digest", digest}, {"ok", answer.ok}};
                if (answer.ok)
                    reply["value"] = ordered_json::parse(answer.json, nullptr, false);
                else
                    reply["error"] = answer.json;
                return reply;
            }
        }
        if (clock().now() >= end) return same;
    }
}

}  // namespace

void register_held_poll_commands() {
    attach_command_body("app_wait_for_change", wait_for_change);
}

void set_poll_mark(std::string_view command, PollMark mark) {
    auto& m = marks();
    std::lock_guard guard(m.lock);
    if (mark)
        m.by_command.insert_or_assign(std::string(command), std::move(mark));
    else if (auto found = m.by_command.find(command); found != m.by_command.end())
        m.by_command.erase(found);
}

}  // namespace quov
