// The program's side of the shell module's dialogs entry.
#include "platform/dialogs.h"

#include "platform/shell_dialogs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>

namespace quov::dialogs {
namespace {

constexpr const char* kModuleFile = "libquov-shell.so";
constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// The module's dialogs table, once the module is in the process (it is never unloaded).
const QuovDialogsTable* dialogs_table() {
    static std::mutex lock;
    static const QuovDialogsTable* table = nullptr;
    std::lock_guard guard(lock);
    if (table) return table;
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return nullptr;
    std::string module(path, static_cast<std::size_t>(n));
    module = module.substr(0, module.rfind('/') + 1) + kModuleFile;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<QuovDialogsEntryFn>(dlsym(handle, QUOV_DIALOGS_ENTRY));
    table = entry ? entry(QUOV_DIALOGS_VERSION) : nullptr;
    return table;
}

void folder_answered(void* context, int outcome, const char* text) {
    std::unique_ptr<FolderAnswer> answer(static_cast<FolderAnswer*>(context));
    if (outcome > 0) {
        (*answer)(std::optional<std::string>(text));
    } else if (outcome == 0) {
        (*answer)(std::optional<std::string>{});
    } else {
        (*answer)(fail(text ? text : ""));
    }
}

}  // namespace

void pick_folder(const std::string& title, const std::optional<std::string>& start,
                 FolderAnswer answer) {
    const QuovDialogsTable* table = dialogs_table();
    if (!table) {
        answer(fail(kNotLoaded));
        return;
    }
    table->pick_folder(title.c_str(), start ? start->c_str() : nullptr, folder_answered,
                       new FolderAnswer(std::move(answer)));
}

}  // namespace quov::dialogs
