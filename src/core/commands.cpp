/*
 * Carries a page's call from its name and argument text to an answer. call_command checks
 * allowance, finds the declared command and its attached body, refuses oversized text unread, then
 * decodes the arguments and runs the body on the calling thread or in a spawned task. Bodies sit
 * in one mutex-guarded map, so a command must have its body attached before calls to it can
 * succeed. Results, refusals and exceptions all end up as a CommandAnswer. Channel messages travel
 * the other way, as a script run in the channel's window.
 */
#include "core/commands.h"

#include "base/json_text.h"
#include "base/log.h"
#include "base/tasks.h"
#include "core/capabilities.h"
#include "platform/web.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace quov {

namespace {

constexpr std::string_view log_target = "quov_desktop::commands";
constexpr std::string_view not_allowed_text = "Command {} not allowed by ACL";
constexpr std::string_view not_found_text = "Command {} not found";

// One of the two set: a body that answers as it returns, or one that answers later.
struct Body {
    CommandBody now;
    DeferredCommandBody later;
    explicit operator bool() const { return now || later; }
};

struct Bodies {
    std::mutex mutex;
    // std::less<> lets find() take a string_view without building a string first.
    std::map<std::string, Body, std::less<>> by_name;
};

Bodies& bodies() {
    static Bodies b;
    return b;
}

// Returns a copy, so the lock is not held while a body runs: a body may attach or detach others
// without deadlock, and detaching does not destroy one that is running.
Body body_of(std::string_view name) {
    auto& b = bodies();
    std::lock_guard lock(b.mutex);
    auto it = b.by_name.find(name);
    return it == b.by_name.end() ? Body{} : it->second;
}

void attach(std::string_view name, Body body) {
    if (!find_command(name)) {
        log_error(log_target, "no command {} to attach a body to", name);
        return;
    }
    auto& b = bodies();
    std::lock_guard lock(b.mutex);
    b.by_name.insert_or_assign(std::string(name), std::move(body));
}

CommandAnswer refusal(std::string text) {
    return {false, std::move(text)};
}

// Writing the value can fail (text that is not UTF-8); the writer's reason is then the answer.
CommandAnswer written(const Result<nlohmann::ordered_json>& result) {
    if (!result) return refusal(result.error_text());
    try {
        return {true, json_text(result.value())};
    } catch (const std::exception& e) {
        return refusal(e.what());
    }
}

Result<CommandArgs> decoded_args(const CommandSpec& command, const Caller& caller,
                                 std::string_view args_json) {
    std::optional<nlohmann::json> args;
    // Blank text counts as an empty object, so a required argument is reported as a missing key
    // and not as a bytes payload.
    if (command.args.empty() || args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        args = nlohmann::json::object();
    } else {
        // With exceptions off, bad text gives a discarded value; args then stays unset and
        // decoding receives null, its sign for a bytes payload.
        auto parsed = nlohmann::json::parse(args_json, nullptr, false);
        if (!parsed.is_discarded()) args = std::move(parsed);
    }
    return decode_command_args(command, args ? &*args : nullptr, caller.window);
}

// Steps 3 to 5 of a call: decode, run, answer. The same on the main thread and in a task.
CommandAnswer run_command(const CommandSpec& command, const CommandBody& body, const Caller& caller,
                          std::string_view args_json) {
    auto decoded = decoded_args(command, caller, args_json);
    if (!decoded) return refusal(decoded.error_text());
    try {
        return written(body(decoded.value(), caller));
    } catch (const std::exception& e) {
        // A body should answer errors as values; one that throws still answers exactly once.
        log_error(log_target, "command {} failed: {}", command.name, e.what());
        return refusal(e.what());
    }
}

void run_deferred(const CommandSpec& command, const DeferredCommandBody& body, const Caller& caller,
                  std::string_view args_json, AnswerFn answer) {
    auto decoded = decoded_args(command, caller, args_json);
    if (!decoded) return answer(refusal(decoded.error_text()));
    // Shared by all copies of `later`. exchange returns the old value, so only the first answer
    // gets through, even when two threads race.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto later = [answer, once](Result<nlohmann::ordered_json> result) {
        if (!once->exchange(true)) answer(written(result));
    };
    try {
        body(decoded.value(), caller, later);
    } catch (const std::exception& e) {
        log_error(log_target, "command {} failed: {}", command.name, e.what());
        // Does nothing if the body had already answered before it threw.
        later(fail(e.what()));
    }
}

// The message is pasted in as a JavaScript literal, so it must already be JSON text. The && makes
// the script do nothing in a page without the object.
std::string channel_script(std::uint64_t id, const std::string& message) {
    return fmt::format("window.__QUOV__&&window.__QUOV__.deliver({},{})", id, message);
}

}  // namespace

void call_command(const Caller& caller, std::string_view name, std::string_view args_json,
                  AnswerFn answer) {
    if (!command_allowed(caller, name)) {
        answer(refusal(fmt::format(fmt::runtime(not_allowed_text), name)));
        return;
    }
    const CommandSpec* command = find_command(name);
    Body body = command ? body_of(name) : Body{};
    // A declared command without a body is answered like an undeclared one.
    if (!command || !body) {
        answer(refusal(fmt::format(fmt::runtime(not_found_text), name)));
        return;
    }
    if (auto refused = unread_args_refusal(*command, args_json)) {
        answer(refusal(std::move(*refused)));
        return;
    }
    // Tested before `runs`, which has no effect on a deferred body.
    if (body.later) {
        run_deferred(*command, body.later, caller, args_json, std::move(answer));
        return;
    }
    if (command->runs == Runs::Sync) {
        answer(run_command(*command, body.now, caller, args_json));
        return;
    }
    // The task may outlive this call, so it owns copies of the caller and the text; the command
    // pointer is into the permanent table.
    spawn([command, body = std::move(body.now), caller, args = std::string(args_json),
           answer = std::move(answer)] { answer(run_command(*command, body, caller, args)); });
}

void attach_command_body(std::string_view name, CommandBody body) {
    attach(name, Body{std::move(body), {}});
}

void attach_deferred_command_body(std::string_view name, DeferredCommandBody body) {
    attach(name, Body{{}, std::move(body)});
}

void detach_all_command_bodies() {
    auto& b = bodies();
    std::lock_guard lock(b.mutex);
    b.by_name.clear();
}

Result<void> channel_send(const Channel& channel, const nlohmann::json& message) {
    try {
        return web::run_script(channel.window, channel_script(channel.id, message.dump()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<void> channel_send(const Channel& channel, const nlohmann::ordered_json& message) {
    try {
        return web::run_script(channel.window, channel_script(channel.id, message.dump()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace quov
