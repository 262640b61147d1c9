// A message dialog with one OK button, shown on the main loop without waiting for the user.
#pragma once

#include <string>

namespace quov::web {

enum class MessageKind { Info, Warning, Error };

void show_message_dialog(MessageKind kind, const std::string& title, const std::string& message);

}  // namespace quov::web
