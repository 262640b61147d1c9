#include "app/command_bodies.h"

#include "answers/answer_commands.h"
#include "app/app_commands.h"
#include "app/shell_hooks.h"
#include "core/commands.h"
#include "core/held_poll.h"
#include "folders/ask_commands.h"
#include "folders/folders_commands.h"
#include "online/brief_commands.h"
#include "online/chat_commands.h"
#include "online/meetings_commands.h"
#include "online/records_commands.h"
#include "online/report_commands.h"
#include "platform/web.h"
#include "shell/account.h"
#include "shell/alerts.h"
#include "shell/links.h"
#include "shell/lookup.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <thread>

namespace quov {

#ifdef QUOV_TEST_BUILD
namespace {

// A tick on the main loop every few milliseconds, each noting how long the loop held it: the
// longest is the longest the main loop was held. Held is at work or waiting on something else,
// not waiting for a processor: on a loaded machine the main thread waits its turn for one, and
// that says nothing of the program. Started by the first test_main_loop_stall; kept for the life
// of the process, which ends without waiting for it.
struct StallProbe {
    using Steady = std::chrono::steady_clock;
    std::mutex lock;
    std::condition_variable ran;
    Steady::time_point posted{};
    Steady::duration turns_when_posted{};
    pid_t main_thread = 0;  // known from the first tick on
    bool pending = false;
    Steady::duration longest{};
};

// How long a thread of this process has waited for a processor so far (the scheduler's
// statistics); zero where the kernel keeps none.
StallProbe::Steady::duration waited_for_turns(pid_t thread) {
    if (thread == 0) return {};
    std::ifstream stat(fmt::format("/proc/self/task/{}/schedstat", thread));
    std::uint64_t on_processor_ns = 0;
    std::uint64_t waiting_ns = 0;
    stat >> on_processor_ns >> waiting_ns;
    return std::chrono::duration_cast<StallProbe::Steady::duration>(
        std::chrono::nanoseconds(waiting_ns));
}

// Under the lock: how long the tick posted last has been held so far.
StallProbe::Steady::duration held_so_far(const StallProbe& probe) {
    const auto turns = waited_for_turns(probe.main_thread) - probe.turns_when_posted;
    return StallProbe::Steady::now() - probe.posted - turns;
}

void tick_forever(StallProbe* probe) {
    for (;;) {
        {
            std::lock_guard guard(probe->lock);
            probe->posted = StallProbe::Steady::now();
            probe->turns_when_posted = waited_for_turns(probe->main_thread);
            probe->pending = true;
        }
        web::run_on_main([probe] {
            std::lock_guard guard(probe->lock);
            // The first tick finds out which thread the main one is, and is not measured.
            if (probe->main_thread == 0)
                probe->main_thread = ::gettid();
            else
                probe->longest = std::max(probe->longest, held_so_far(*probe));
            probe->pending = false;
            probe->ran.notify_all();
        });
        std::unique_lock guard(probe->lock);
        probe->ran.wait(guard, [probe] { return !probe->pending; });
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The longest the main loop was held since the last call, in milliseconds; then starts afresh.
std::int64_t longest_stall_ms() {
    static StallProbe* probe = [] {
        auto* made = new StallProbe;
        std::thread(tick_forever, made).detach();
        return made;
    }();
    std::lock_guard guard(probe->lock);
    auto longest = probe->longest;
    if (probe->pending) longest = std::max(longest, held_so_far(*probe));
    probe->longest = {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
}

}  // namespace

// Round trips for the program test: echo (sync and async), a channel, and an error.
static void register_test_commands() {
    attach_command_body("test_main_loop_stall",
                        [](const CommandArgs&, const Caller&) -> Result<nlohmann::ordered_json> {
                            return nlohmann::ordered_json(longest_stall_ms());
                        });
    using nlohmann::ordered_json;
    attach_command_body("test_echo",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            return ordered_json(args.text("value"));
                        });
    attach_command_body("test_echo_async",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            return ordered_json(args.text("value"));
                        });
    attach_command_body("test_channel",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            const Channel& channel = args.channel("onEvent");
                            for (std::uint32_t i = 0; i < args.count("count"); ++i) {
                                auto sent = channel_send(channel, ordered_json{{"n", i}});
                                if (!sent) return fail(sent.error_text());
                            }
                            return ordered_json(nullptr);
                        });
    attach_command_body("test_fail", [](const CommandArgs&, const Caller&) -> Result<ordered_json> {
        return fail("test failure");
    });
    // A notification whose click opens a report's screen; with an empty task, one without a target.
    attach_command_body("test_alert",
                        [](const CommandArgs& args, const Caller&) -> Result<ordered_json> {
                            const std::string& task = args.text("task");
                            std::optional<AlertTarget> target;
                            if (!task.empty())
                                target = AlertTarget::screen("report.html", {{"task", task}});
                            show_alert(args.text("title"), args.text("body"), target);
                            return ordered_json(nullptr);
                        });
}
#endif

void register_command_bodies() {
    register_app_commands();
    register_answer_commands();
    register_ask_commands();
    register_folder_commands();
    register_links_commands();
    register_account_commands();
    register_lookup_commands();
    register_shell_hook_commands();
    register_report_commands();
    register_meetings_commands();
    register_brief_commands();
    register_records_commands();
    register_chat_commands();
    register_held_poll_commands();
#ifdef QUOV_TEST_BUILD
    register_test_commands();
#endif
}

}  // namespace quov
