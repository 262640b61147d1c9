// The program's side of the shell module's dialogs entry.
#include "platform/dialogs.h"

#include "platform/picked_folder.h"
#include "platform/shell_dialogs.h"
#include "platform/shell_module.h"

#include <memory>
#include <mutex>

namespace quov::dialogs {
namespace {

constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// The module's dialogs table, once the module is in the process (it is never unloaded).
const QuovDialogsTable* dialogs_table() {
    static std::mutex lock;
    static const QuovDialogsTable* table = nullptr;
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovDialogsEntryFn>(loaded_shell_symbol(QUOV_DIALOGS_ENTRY));
    // A null result is looked up again on the next call, so a dialog asked for too early does not
    // block later ones.
    table = entry ? entry(QUOV_DIALOGS_VERSION) : nullptr;
    return table;
}

// Keeps the callback and the opening time alive after pick_folder returns; folder_answered frees
// it.
struct FolderRequest {
    FolderAnswer answer;
    timespec opened;
};

// Takes ownership of the request, so it must run exactly once for each one: a second call would
// use freed memory, none would leak it. Above 0 is a choice, 0 a cancel, answered with an empty
// optional, and below 0 an error.
void folder_answered(void* context, int outcome, const char* text) {
    std::unique_ptr<FolderRequest> request(static_cast<FolderRequest*>(context));
    const FolderAnswer& answer = request->answer;
    if (outcome > 0) {
        // A chosen folder can still be refused here, judged with the time the picker opened; the
        // caller then gets that error.
        auto taken = take_picked_folder(text, request->opened);
        if (!taken) {
            answer(taken.error());
        } else {
            answer(std::optional<std::string>(std::move(taken.value())));
        }
    } else if (outcome == 0) {
        answer(std::optional<std::string>{});
    } else {
        answer(fail(text ? text : ""));
    }
}

}  // namespace

void pick_folder(const FolderPicker& picker, FolderAnswer answer) {
    const QuovDialogsTable* table = dialogs_table();
    if (!table) {
        // Here the answer arrives before pick_folder returns.
        answer(fail(kNotLoaded));
        return;
    }
    table->pick_folder(picker.title.c_str(), picker.start ? picker.start->c_str() : nullptr,
                       picker.cancel.c_str(), picker.choose.c_str(), folder_answered,
                       new FolderRequest{std::move(answer), picker_opened_now()});
}

}  // namespace quov::dialogs
