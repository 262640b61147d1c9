#include "shell/account.h"

#include "base/unicode_text.h"
#include "core/api_calls.h"
#include "core/commands.h"

#include <cmath>
#include <optional>
#include <string>

namespace quov {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kMePath[] = "/api/auth/me";
constexpr char kBalancePath[] = "/api/credits/balance";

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

Result<ordered_json> read_account() {
    auto me = read_me();
    if (!me) return fail(api_error_code(me.error()));
    ordered_json answer = ordered_json::object();
    answer["name"] = trim_white(me->name).empty() ? me->email : me->name;
    answer["credits"] = read_credits();
    return answer;
}

void register_account_commands() {
    attach_command_body("app_account",
                        [](const CommandArgs&, const Caller&) { return read_account(); });
}

}  // namespace quov
