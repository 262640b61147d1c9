// A third entry of the GTK shell module, beside the window and links tables: the global hot-key,
// the palette windows' style, focus and placement, the desktop's active window, and reading the
// PRIMARY selection. The module exports `quov_shell_palettes_entry`, which answers the table for
// the version asked for (or null).
#pragma once

#include "platform/shell_module.h"

#include <stdint.h>

extern "C" {

#define QUOV_PALETTES_VERSION 1

// The program's side, called on the main thread.
struct QuovPalettesHost {
    void (*hotkey_pressed)(const char* accelerator, uint32_t time);
    // A window styled by make_palette lost the focus.
    void (*focus_lost)(const char* label);
};

// The selection's bytes as its owner sent them; latin1 1 for the STRING target.
typedef void (*QuovSelectionFn)(void* context, const char* bytes, size_t size, int latin1);

struct QuovPalettesTable {
    int version;
    // Keeps a copy of the host.
    void (*attach)(const QuovPalettesHost* host);
    int (*register_hotkey)(const char* accelerator, QuovShellError* error);
    int (*make_palette)(const char* label, QuovShellError* error);
    // 1 or 0, or -1 with the error text.
    int (*is_active)(const char* label, QuovShellError* error);
    // 1 with the label handed to `take` when a window of ours has the focus, else 0.
    int (*focused_window)(QuovTextFn take, void* context);
    // time 0: the X server's time now.
    int (*present)(const char* label, uint32_t time, QuovShellError* error);
    // 1 with the monitor under the pointer, else 0.
    int (*pointer_monitor)(QuovMonitor* out);
    // Physical pixels.
    int (*move_to)(const char* label, int x, int y, QuovShellError* error);
    // The desktop's active window when it is not ours, else 0.
    uint64_t (*active_foreign_window)(void);
    int (*activate_foreign_window)(uint64_t window, uint32_t time, QuovShellError* error);
    // Blocks up to limit_ms on a private X connection: never on the main thread. 1 with the
    // bytes handed to `take`, 0 for no selection.
    int (*read_selection)(uint32_t time, int limit_ms, size_t max_bytes, QuovSelectionFn take,
                          void* context);
};

typedef const QuovPalettesTable* (*QuovPalettesEntryFn)(int version);

#define QUOV_PALETTES_ENTRY "quov_shell_palettes_entry"

}  // extern "C"
