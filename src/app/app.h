// The menu-bar application: its assembly (run_app), the setup step once the main loop runs
// (app_setup), and the hooks the shell and the single-instance guard call back: run events and a
// second launch.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quov {

// Everything after the single-instance guard, logging and loading the shell module (src/main.cpp):
// the remaining facilities in their order, the command handler, the setup step, then the main
// loop. Answers the process's exit status.
int run_app(int argc, char** argv);

// In order: texts, app menu, main window, notification clicks, status-bar item, look-up
// shortcut, the background loops and the folder index. Fails when a required step fails.
Result<void> app_setup();

enum class RunEventKind { CloseRequested, Reopen, Other };

struct RunEvent {
    RunEventKind kind = RunEventKind::Other;
    std::string window;  // the window asked to close
};

// The executable that replaces this process when run_app returns (an installed update).
std::optional<std::filesystem::path> restart_requested();

// Answers true when a close request is refused.
bool on_run_event(const RunEvent& event);

// Another launch handed over its arguments and working folder; neither is read.
void on_second_instance(const std::vector<std::string>& arguments, const std::string& folder);

}  // namespace quov
