// The native dialogs are drawn by the GTK shell module; until its table offers the folder picker,
// picking answers a clear error instead of leaving the caller waiting.
#include "platform/dialogs.h"

namespace quov::dialogs {

void pick_folder(const std::string&, const std::optional<std::string>&, FolderAnswer answer) {
    answer(fail("the folder picker is not available in this build"));
}

}  // namespace quov::dialogs
