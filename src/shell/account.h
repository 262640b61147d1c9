// Who is signed in: the command `app_account`, the name from /api/auth/me and the credits from
// /api/credits/balance, read one after the other. Only the first read can fail the command; a
// failed balance leaves the credits null.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

namespace quov {

// {name, credits}, or the error code of the first read.
Result<nlohmann::ordered_json> read_account();

void register_account_commands();

}  // namespace quov
