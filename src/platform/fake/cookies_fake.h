// The fake cookie store: per window either a list of cookies or a read error. A window without an
// entry does not exist.
#pragma once

#include "platform/cookies.h"

#include <map>
#include <string>

namespace quov::fake_cookies {

void set_cookies(const std::string& window, std::vector<web::Cookie> cookies);
void set_read_error(const std::string& window, std::string error);
void remove_window(const std::string& window);
void reset();

}  // namespace quov::fake_cookies
