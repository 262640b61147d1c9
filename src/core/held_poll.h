// A page's poll held in the program: `app_wait_for_change` {command, every, answered} asks one of
// the pollable commands every `every` ms while the calling window is shown, and answers only when
// the answer differs from the one the page last had (`answered`, the digest of the last answer
// this gave it; none answers at the first check). So a page whose data does not change runs no
// script and makes no call while it waits: each call costs the page process far more than the
// check costs the program.
//
// Answers {"digest", "ok": true, "value"} or {"digest", "ok": false, "error"} with the command's
// own value or error text; {"same": true} after kLongestHold without a change (the page asks
// again) or when that page load is over (end_polls_of_other_pages); {"replaced": true} when a
// newer poll of the same page load and command took its place (the page does not ask again).
//
// A waiting poll holds no thread: one poller thread keeps the time of them all, and a read runs as
// the page's own call of the command would. A window that is hidden or minimized is not read.
//
// A command may have a mark (set_poll_mark): a short text, taken on the poller's thread without
// the main thread, that moves whenever the command's answer may differ. While it stays what it
// was at the poll's last read, the check ends there: no read, and the window is not looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quov {

// Each poll that ends costs the page a message, and the program a script context to take it in
// and answer it (some 20 ms): held long.
inline constexpr auto kLongestHold = std::chrono::minutes(30);
// A shorter interval asked for is taken as this one.
inline constexpr auto kShortestPollInterval = std::chrono::milliseconds(1000);

void register_held_poll_commands();

// None: nothing to go by now, read. A null mark takes the command's away.
using PollMark = std::function<std::optional<std::string>()>;
void set_poll_mark(std::string_view command, PollMark mark);

// The window now shows page load `page_load` (0: the window is gone): the polls of its other
// loads end.
void end_polls_of_other_pages(const std::string& window, std::uint64_t page_load);

// Ends every held poll and returns once the poller no longer sleeps on the clock: a clean slate
// for a test that swaps the clock.
void end_all_held_polls();

}  // namespace quov
