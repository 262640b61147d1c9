// A fourth entry of the GTK shell module: the app menu bar, the status-bar item, notifications
// and the two-button question. Menus cross as JSON text (platform/menu.h); what the user does
// comes back through the host callbacks below, on the main thread. The module exports
// `quov_shell_menus_entry`, which answers the table for the version asked for (or null).
#pragma once

#include "platform/shell_module.h"

extern "C" {

#define QUOV_MENUS_VERSION 2

enum QuovClickKind { QUOV_CLICK_LEFT_DOWN = 0, QUOV_CLICK_LEFT_UP = 1, QUOV_CLICK_OTHER = 2 };

// In screen pixels, whatever the desktop's scale.
struct QuovTrayClick {
    int kind;
    int x;
    int y;
    int icon_x;
    int icon_y;
    int icon_width;
    int icon_height;
};

struct QuovMenusHost {
    void (*item_chosen)(const char* id);
    void (*tray_clicked)(const char* tray_id, const QuovTrayClick* click);
    // An action on one of our notifications, with our id (has_id 0 when it is not known).
    void (*notification_action)(const char* action, int has_id, int id);
};

struct QuovTraySpec {
    const char* id;
    const unsigned char* icon_png;
    size_t icon_size;
    const char* tooltip;
    int template_image;
    int menu_on_left_click;
    const char* icon_name;        // "": none
    const char* icon_theme_path;  // the folder icon_name is found in
};

// ok 1, or 0 with the error text; called once, from any thread.
typedef void (*QuovDoneFn)(void* context, int ok, const char* error);
// confirmed 1 for the confirming button.
typedef void (*QuovAnswerFn)(void* context, int confirmed);

struct QuovMenusTable {
    int version;
    void (*attach)(const QuovMenusHost* host);
    int (*set_app_menu)(const char* menu_json, QuovShellError* error);
    // The label of the program window whose web view has the focus, handed to `take`; 0 when
    // none has it.
    int (*focused_window)(QuovTextFn take, void* context);
    int (*reload)(const char* label, QuovShellError* error);
    int (*create_tray)(const QuovTraySpec* spec, const char* menu_json, QuovShellError* error);
    int (*tray_exists)(const char* id);
    int (*set_tray_menu)(const char* id, const char* menu_json, QuovShellError* error);
    void (*notify)(int id, const char* title, const char* body, QuovDoneFn done, void* context);
    // kind 0 info, 1 warning, 2 error; shown without waiting.
    void (*ask)(int kind, const char* title, const char* message, const char* confirm,
                const char* cancel, QuovAnswerFn answer, void* context);
};

typedef const QuovMenusTable* (*QuovMenusEntryFn)(int version);

#define QUOV_MENUS_ENTRY "quov_shell_menus_entry"

}  // extern "C"
