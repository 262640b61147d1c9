// The text the user has selected in another program: the X11 PRIMARY selection. Nothing is
// copied and the user's clipboard (CLIPBOARD) is neither read nor written. Reading blocks up to
// the time limit, so it runs on the blocking pool, never on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quov::selection {

inline constexpr std::chrono::milliseconds kReadLimit{400};
inline constexpr std::size_t kReadMaxBytes = 1 << 20;

enum class ReadKind {
    Selection,        // a text that is not blank
    Nothing,          // blank, no owner, refused, too late
    NeedsPermission,  // never on X11, where any client may read the selection
};

struct SelectionRead {
    ReadKind kind = ReadKind::Nothing;
    std::optional<std::string> text;  // Selection: the text; NeedsPermission: the clipboard's
};

// The selection as its owner converts it (UTF8_STRING, else Latin-1 STRING) for the request made
// with `event_time` (the hot-key press; 0 for now), within the limit and kReadMaxBytes. Invalid
// UTF-8 is replaced.
SelectionRead read_selection(std::uint32_t event_time,
                             std::chrono::milliseconds limit = kReadLimit);

}  // namespace quov::selection
