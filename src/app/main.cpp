// quov-desktop: one executable, two roles. With `--quov-extract PATH` it is the file-reader child
// and loads nothing of the application; otherwise it starts the desktop application: the
// single-instance guard, logging, then the GTK shell module, which only this role loads, so the
// reader child never pays for the GUI libraries.
#include "app/app.h"
#include "app/link_hooks.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process_end.h"
#include "base/quit_signals.h"
#include "core/startup.h"
#include "platform/instance.h"
#include "platform/shell_links.h"
#include "platform/shell_module.h"
#include "readers/extract.h"
#include "readers/reader_helper.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

int failed_to_start(const std::string& error) {
    std::fprintf(stderr, "QUOV desktop failed to start: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (quov::is_file_reader_call(argc, argv)) {
        // A reader started on its own dies with the thread that waits for it, as the helper's
        // children do, so none outlives the program; a program that ended before the signal was
        // asked for (its pid follows the path) leaves the reader to end itself.
        quov::die_with_parent();
        if (argc >= 4 && std::to_string(::getppid()) != argv[3]) return 1;
        return quov::run_file_reader(argv[2]);
    }
    if (quov::is_reader_helper_call(argc, argv))
        return quov::run_reader_helper(argv[2], quov::run_file_reader);
    // The end of a session may come while the program is still starting: from here on it is
    // noted, and carried out as a quit once the main loop can take it (run_app).
    quov::note_quit_signals({SIGTERM, SIGHUP});
    std::signal(SIGPIPE, SIG_IGN);

    std::error_code no_folder;
    std::string cwd = std::filesystem::current_path(no_folder).string();
    auto claim = quov::claim_instance(std::vector<std::string>(argv, argv + argc), cwd,
                                      [](std::vector<std::string> args, std::string folder) {
                                          quov::on_second_instance(args, folder);
                                      });
    if (!claim) return failed_to_start(claim.error_text());
    // Another instance runs and has our arguments: end before logging or any window.
    if (claim->handed_over) return 0;

    auto logs = quov::log_folder();
    if (!logs) return failed_to_start("no log folder for QUOV on this computer");
    if (auto started = quov::start_logging(*logs); !started)
        return failed_to_start(started.error_text());

    quov::web::set_link_decisions(quov::link_decisions());
    quov::set_record_page_hooks();
    quov::drops::set_drop_hooks(quov::drop_hooks());
    if (auto loaded = quov::load_shell_module(); !loaded)
        return failed_to_start(loaded.error_text());
    int status = quov::run_app(argc, argv);
    // The window state is saved and the background threads run on: the process ends without
    // its static destructors (base/process_end.h). The new version must find the instance socket
    // free, or it would hand over to us; a plain quit frees it as well, for the next launch.
    quov::release_instance(*claim);
    if (auto next = quov::restart_requested()) {
        quov::stop_logging();
        std::fflush(stdout);
        std::vector<char*> arguments(argv, argv + argc);
        arguments.push_back(nullptr);
        execv(next->c_str(), arguments.data());
        std::fprintf(stderr, "QUOV desktop could not restart: %s\n", std::strerror(errno));
        quov::end_process(1);
    }
    quov::end_process(status);
}
