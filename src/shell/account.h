// Who is signed in: the command `app_account`, the name from /api/auth/me and the credits from
// /api/credits/balance, read one after the other. Only the first read can fail the command; a
// failed balance leaves the credits null.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quov {

// {name, credits}, or the error code of the first read.
Result<nlohmann::ordered_json> read_account();

// The mark a held poll of `app_account` goes by (held_poll.h): while the last read was answered
// without the service (no region, no sign-in here), the settings file, the cookie store's changes
// and the minute; none while the service answered.
std::optional<std::string> account_poll_mark();

void register_account_commands();

}  // namespace quov
