// A third entry of the GTK shell module, beside the window and links tables: the PDF viewer
// window and the main window's file drops. The module exports `quov_shell_files_entry`, which
// answers the table for the version asked for (or null).
#pragma once

#include "platform/shell_module.h"

#include <stdint.h>

extern "C" {

#define QUOV_FILES_VERSION 2

// The program's side of file drops, called on the main thread.
struct QuovDropHost {
    void (*hovering)(int inside);
    void (*dropped)(const char* uri_list);
};

// The program's side of the PDF viewer, called on the main thread.
struct QuovViewerHost {
    // A failure the viewer met, for the log: the document could not be shown (the window says
    // so) or one page could not be drawn (left blank with a note).
    void (*failed)(const char* path, const char* reason);
    // A page's pixels were painted in its window for the first time (1-based).
    void (*page_drawn)(const char* path, uint32_t page);
};

struct QuovFilesTable {
    int version;
    // Keeps a copy of the host; drags onto the main window are reported from then on.
    void (*attach_drops)(const QuovDropHost* host);
    // Main thread only: 0 with the window shown at once (the document is read behind it), or
    // -1 with the error text and no window made.
    int (*show_pdf)(const char* path, const char* const* phrases, int phrase_count, uint32_t page,
                    QuovShellError* error);
    // Keeps a copy of the host, or forgets it for null.
    void (*set_viewer_host)(const QuovViewerHost* host);
};

typedef const QuovFilesTable* (*QuovFilesEntryFn)(int version);

#define QUOV_FILES_ENTRY "quov_shell_files_entry"

}  // extern "C"
