// Reading the PRIMARY selection over a private Xlib connection, bounded in time and size, so a
// slow or silent owner never holds the GTK main loop. Xlib only: the selection test links it
// without GTK.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quov::x11 {

struct SelectionBytes {
    std::string bytes;
    bool latin1 = false;  // the owner only offered STRING
};

// The selection converted to UTF8_STRING (else STRING) for a request stamped `time` (0: now),
// within `limit` from the call; INCR transfers are followed up to `max_bytes`, and a longer one is
// cut there. None: no display, no owner, a refusal, or no answer in time.
std::optional<SelectionBytes> read_primary(std::uint32_t time, std::chrono::milliseconds limit,
                                           std::size_t max_bytes);

}  // namespace quov::x11
