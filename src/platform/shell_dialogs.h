// A third entry of the GTK shell module: the folder picker. The module exports
// `quov_shell_dialogs_entry`, which answers the table for the version asked for (or null).
#pragma once

extern "C" {

#define QUOV_DIALOGS_VERSION 2

// outcome 1: `text` is the chosen folder's path; 0: cancelled (`text` null); -1: `text` is why
// the choice cannot be used. Called once, on the main thread.
typedef void (*QuovFolderFn)(void* context, int outcome, const char* text);

struct QuovDialogsTable {
    int version;
    // Opens a single-folder picker on the main thread and returns at once; `start` may be null.
    // `cancel` and `choose` label its two buttons.
    void (*pick_folder)(const char* title, const char* start, const char* cancel,
                        const char* choose, QuovFolderFn answer, void* context);
};

typedef const QuovDialogsTable* (*QuovDialogsEntryFn)(int version);

#define QUOV_DIALOGS_ENTRY "quov_shell_dialogs_entry"

}  // extern "C"
