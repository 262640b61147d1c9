// Native dialogs. The folder picker opens on the main thread and answers through its callback,
// which may run on another thread: the chosen folder's path, none when the user cancelled, or the
// error when the choice cannot be turned into a local path or is refused (kFolderMadeInPicker,
// picked_folder.h). A question asks with two buttons and answers whether the confirming one was
// chosen.
#pragma once

#include "base/result.h"

#include <functional>
#include <optional>
#include <string>

namespace quov::dialogs {

using FolderAnswer = std::function<void(Result<std::optional<std::string>>)>;

// The picker's texts come from the caller, in the program's language; "_" marks a button's key.
struct FolderPicker {
    std::string title;
    std::optional<std::string> start;  // the folder shown first (none: the picker's own choice)
    std::string cancel;
    std::string choose;
};

// Picks one folder.
void pick_folder(const FolderPicker& picker, FolderAnswer answer);

enum class QuestionKind { Info, Warning, Error };

struct Question {
    QuestionKind kind = QuestionKind::Info;
    std::string title;
    std::string message;
    std::string confirm;  // the default button
    std::string cancel;
};

// Shows the question on the main thread without waiting; `answer` gets true only for the
// confirming button (a dismissed dialog is false), on the main thread.
void ask(const Question& question, std::function<void(bool confirmed)> answer);

}  // namespace quov::dialogs
