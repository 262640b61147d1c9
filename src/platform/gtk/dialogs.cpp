// The folder picker: a GtkFileChooserDialog choosing one folder, answered from its response.
#include "platform/gtk/module.h"
#include "platform/shell_dialogs.h"

#include <string>

namespace quov::gtk {
namespace {

constexpr const char* kNotLocal = "the chosen folder is not on this computer";

struct FolderRequest {
    std::string title;
    std::string start;
    bool has_start = false;
    std::string cancel;
    std::string choose;
    QuovFolderFn answer;
    void* context;
};

void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<FolderRequest*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* chosen = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        gchar* path = chosen ? g_file_get_path(chosen) : nullptr;
        if (path) {
            request->answer(request->context, 1, path);
        } else {
            request->answer(request->context, -1, kNotLocal);
        }
        g_free(path);
        if (chosen) g_object_unref(chosen);
    } else {
        request->answer(request->context, 0, nullptr);
    }
    delete request;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean open_folder_picker(gpointer data) {
    auto* request = static_cast<FolderRequest*>(data);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request->title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        request->cancel.c_str(), GTK_RESPONSE_CANCEL, request->choose.c_str(), GTK_RESPONSE_ACCEPT,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // A picker chooses folders; it makes none. Its location bar still makes a missing name typed
    // into it, which the program refuses and removes (picked_folder.h).
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), FALSE);
    if (request->has_start)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->start.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), request);
    gtk_window_present(GTK_WINDOW(dialog));
    return G_SOURCE_REMOVE;
}

void pick_folder(const char* title, const char* start, const char* cancel, const char* choose,
                 QuovFolderFn answer, void* context) {
    auto* request = new FolderRequest{title ? title : "",
                                      start ? start : "",
                                      start != nullptr,
                                      cancel ? cancel : "",
                                      choose ? choose : "",
                                      answer,
                                      context};
    // Always queued: before the loop runs, an invoke from this thread could take the main context
    // and build the dialog here.
    g_idle_add(open_folder_picker, request);
}

const QuovDialogsTable dialogs_table = {QUOV_DIALOGS_VERSION, pick_folder};

}  // namespace
}  // namespace quov::gtk

extern "C" __attribute__((visibility("default"))) const QuovDialogsTable* quov_shell_dialogs_entry(
    int version) {
    return version == QUOV_DIALOGS_VERSION ? &quov::gtk::dialogs_table : nullptr;
}
