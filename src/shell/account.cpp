#include "shell/account.h"

#include "base/tasks.h"
#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/commands.h"
#include "core/held_poll.h"
#include "core/settings.h"
#include "platform/cookies.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

namespace quov {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kMePath[] = "/api/auth/me";
constexpr char kBalancePath[] = "/api/credits/balance";
// How long a poll goes by the mark alone before it reads again all the same.
constexpr auto kMarkTrusted = std::chrono::seconds(60);

// Whether the last read was answered without the service: no region chosen, or no sign-in to
// send. Such an answer stays the same while the settings file and the cookies do.
std::atomic<bool> last_read_here{false};

bool answered_here(const ApiError& error) {
    return error.kind == ApiErrorKind::NoRegion ||
           (error.kind == ApiErrorKind::SignedOut && error.status == 0);
}

struct Me {
    std::string email;
    std::string name;
};

// A missing key reads as empty text; a value that is not text makes the answer unreadable.
std::optional<std::string> text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

ApiResult<Me> read_me() {
    auto answer = api_get_json(kMePath, {});
    if (!answer) return answer.error();
    if (!answer->is_object()) return unreadable_answer(kMePath, "not an object");
    auto email = text_member(*answer, "email");
    auto name = text_member(*answer, "name");
    if (!email || !name) return unreadable_answer(kMePath, "email and name must be text");
    return Me{*email, *name};
}

// Any failure only leaves the credits out; the client has logged what went wrong.
ordered_json read_credits() {
    auto answer = api_get_json(kBalancePath, {});
    if (!answer) return nullptr;
    auto balance = answer->is_object() ? answer->find("balance") : answer->end();
    if (!answer->is_object() || balance == answer->end() || !balance->is_number()) {
        unreadable_answer(kBalancePath, "no balance number");
        return nullptr;
    }
    if (balance->is_number_float() && !std::isfinite(balance->get<double>())) return nullptr;
    return ordered_json(*balance);
}

}  // namespace

std::optional<std::string> account_poll_mark() {
    if (!last_read_here.load()) return std::nullopt;
    std::string file = "none";
    struct stat about {};
    if (auto path = settings_path(); path && ::stat(path->c_str(), &about) == 0) {
        file = fmt::format("{}.{}.{}.{}", about.st_ino, about.st_size, about.st_mtim.tv_sec,
                           about.st_mtim.tv_nsec);
    }
    auto minute = clock().now().time_since_epoch() / kMarkTrusted;
    return fmt::format("{}:{}:{}", file, web::cookie_changes(), minute);
}

Result<ordered_json> read_account() {
    auto me = read_me();
    last_read_here.store(!me && answered_here(me.error()));
    if (!me) return fail(api_error_code(me.error()));
    ordered_json answer = ordered_json::object();
    answer["name"] = trim_white(me->name).empty() ? me->email : me->name;
    answer["credits"] = read_credits();
    return answer;
}

void register_account_commands() {
    attach_command_body("app_account",
                        [](const CommandArgs&, const Caller&) { return read_account(); });
    set_poll_mark("app_account", account_poll_mark);
}

}  // namespace quov
