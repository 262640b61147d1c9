#include "core/commands.h"

#include "base/json_text.h"
#include "base/log.h"
#include "base/tasks.h"
#include "core/capabilities.h"
#include "platform/web.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace quov {

namespace {

constexpr std::string_view log_target = "quov_desktop::commands";
constexpr std::string_view not_allowed_text = "Command {} not allowed by ACL";
constexpr std::string_view not_found_text = "Command {} not found";

struct Bodies {
    std::mutex mutex;
    std::map<std::string, CommandBody, std::less<>> by_name;
};

Bodies& bodies() {
    static Bodies b;
    return b;
}

CommandBody body_of(std::string_view name) {
    auto& b = bodies();
    std::lock_guard lock(b.mutex);
    auto it = b.by_name.find(name);
    return it == b.by_name.end() ? CommandBody{} : it->second;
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

// Steps 3 to 5 of a call: decode, run, answer. The same on the main thread and in a task.
CommandAnswer run_command(const CommandSpec& command, const CommandBody& body, const Caller& caller,
                          std::string_view args_json) {
    std::optional<nlohmann::json> args;
    if (command.args.empty() || args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        args = nlohmann::json::object();
    } else {
        auto parsed = nlohmann::json::parse(args_json, nullptr, false);
        if (!parsed.is_discarded()) args = std::move(parsed);
    }
    auto decoded = decode_command_args(command, args ? &*args : nullptr, caller.window);
    if (!decoded) return refusal(decoded.error_text());
    try {
        return written(body(decoded.value(), caller));
    } catch (const std::exception& e) {
        // A body should answer errors as values; one that throws still answers exactly once.
        log_error(log_target, "command {} failed: {}", command.name, e.what());
        return refusal(e.what());
    }
}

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
    CommandBody body = command ? body_of(name) : CommandBody{};
    if (!command || !body) {
        answer(refusal(fmt::format(fmt::runtime(not_found_text), name)));
        return;
    }
    if (auto refused = unread_args_refusal(*command, args_json)) {
        answer(refusal(std::move(*refused)));
        return;
    }
    if (command->runs == Runs::Sync) {
        answer(run_command(*command, body, caller, args_json));
        return;
    }
    spawn([command, body = std::move(body), caller, args = std::string(args_json),
           answer = std::move(answer)] { answer(run_command(*command, body, caller, args)); });
}

void attach_command_body(std::string_view name, CommandBody body) {
    if (!find_command(name)) {
        log_error(log_target, "no command {} to attach a body to", name);
        return;
    }
    auto& b = bodies();
    std::lock_guard lock(b.mutex);
    b.by_name.insert_or_assign(std::string(name), std::move(body));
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
