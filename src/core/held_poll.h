// A page's poll held in the program: `app_wait_for_change` {command, every, answered} asks one of
// the pollable commands every `every` ms, while the calling window is shown, and answers only when
// the answer differs from the one the page last had (`answered`, the digest of the last answer
// this gave it; none answers at the first check). So a page whose data does not change runs no
// script and makes no call while it waits: each call costs the page process far more than the
// check costs the program.
//
// Answers {"digest", "ok": true, "value"} or {"digest", "ok": false, "error"} with the command's
// own value or error text; {"same": true} once the page that asked no longer shows, or after
// kLongestHold without a change (the page asks again).
//
// A command may have a mark (set_poll_mark): a short text, taken on the poll's own thread without
// the main thread, that moves whenever the command's answer may differ. While it stays what it
// was at the poll's last read, the check ends there: no read, and the window is looked at only
// every kPageLookEvery (a page that went is noticed then).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quov {

// Each poll that ends costs the page a message, and the program a script context to take it in and
// one to answer (some 20 ms each): held long.
inline constexpr auto kLongestHold = std::chrono::minutes(30);
inline constexpr auto kPageLookEvery = std::chrono::minutes(1);
// A shorter interval asked for is taken as this one.
inline constexpr auto kShortestPollInterval = std::chrono::milliseconds(1000);

void register_held_poll_commands();

// None: nothing to go by now, read. A null mark takes the command's away.
using PollMark = std::function<std::optional<std::string>()>;
void set_poll_mark(std::string_view command, PollMark mark);

}  // namespace quov
