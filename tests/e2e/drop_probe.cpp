// Under Xvfb, with the real shell module: a file dragged from another program (drag_source, moved
// by xdotool) onto the main window reaches the program's drop hooks: the hover first, then the
// drop's URI list naming the file; the web view never sees it. Exit status 0 when it held.
#include "folders/drop.h"
#include "platform/drops.h"
#include "platform/shell_module.h"
#include "platform/web.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a real drag and drop against the shell and checks what the drop hooks were given. main
// registers hooks that write into one shared Seen, loads the shell module and runs the main loop;
// its setup step makes the window and starts a second thread for probe. That thread drives the
// mouse through shell commands, polls Seen under its lock and asks the loop to exit with its
// result. Hooks must be set and the module loaded before the loop runs, and the thread is joined
// before its status is read.
struct Seen {
    std::mutex lock;
    bool hovered = false;
    std::string uri_list;
    int drops = 0;
};

int failed(const std::string& step) {
    std::fprintf(stderr, "drop_probe: %s\n", step.c_str());
    return 1;
}

// Waits for `check` up to a minute: a ceiling on a hang, many times what a quiet machine takes.
template <typename Check>
bool wait_for(Check check) {
    // 240 rounds of 250 ms make 60 s, plus whatever time the checks themselves take.
    for (int i = 0; i < 240; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

int probe(Seen& seen, const fs::path& folder, const std::string& source) {
    // The space in the name makes the test cover a path that has to come back out of the URI list
    // unchanged.
    const fs::path file = folder / "deal memo.pdf";
    std::ofstream(file) << "%PDF-1.4";
    const fs::path pid_file = folder / "source.pid";
    // Because of the `&`, the shell's status tells only whether the pid was written; a source that
    // fails to start is noticed by the wait for its window below.
    if (run("'" + source + "' '" + file.string() + "' & echo $! > '" + pid_file.string() + "'") !=
        0)
        return failed("could not start the drag source");
    // The destructor ends the background source on every return path. The pid must be above 0,
    // since kill with 0 would signal the probe's own process group.
    struct StopSource {
        fs::path pid_file;
        ~StopSource() {
            pid_t pid = 0;
            if (std::ifstream(pid_file) >> pid && pid > 0) ::kill(pid, SIGTERM);
        }
    } stop{pid_file};
    if (!wait_for([] {
            return run("xdotool search --onlyvisible --name quov-drag-source >/dev/null") == 0;
        }))
        return failed("the drag source did not show its window");
    std::this_thread::sleep_for(1s);
    // The button goes down at 1400,150 and two small moves bring the pointer to 1340,210 before it
    // jumps to 400,300, so the drag is under way before it reaches the target.
    const std::string drag =
        "xdotool mousemove 1400 150 sleep 0.3 mousedown 1 sleep 0.3 "
        "mousemove_relative -- -20 20 sleep 0.3 mousemove_relative -- -40 40 sleep 0.3 "
        "mousemove 400 300 sleep 0.5 mousemove 420 320 sleep 0.5 mouseup 1";
    if (run(drag) != 0) return failed("xdotool could not drag");
    if (!wait_for([&] {
            std::lock_guard guard(seen.lock);
            return seen.drops > 0;
        }))
        return failed(std::string("no drop reached the program; hovered: ") +
                      (seen.hovered ? "yes" : "no"));
    std::lock_guard guard(seen.lock);
    if (!seen.hovered) return failed("the drop came without the hover");
    const auto paths = quov::paths_of_uri_list(seen.uri_list);
    if (paths.size() != 1 || paths[0] != file.string())
        return failed("the drop named " + seen.uri_list);
    std::printf("drop_probe: a dragged file reached the program as %s\n", paths[0].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return failed("usage: drop_probe <drag_source>");
    const std::string source = argv[1];
    const fs::path folder = fs::temp_directory_path() / ("quov-drop-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    Seen seen;
    quov::drops::set_drop_hooks({[&](bool inside) {
                                     std::lock_guard guard(seen.lock);
                                     // Only entering is recorded, so a later call with false does
                                     // not erase the hover.
                                     if (inside) seen.hovered = true;
                                 },
                                 [&](const std::string& uri_list) {
                                     std::lock_guard guard(seen.lock);
                                     seen.uri_list = uri_list;
                                     ++seen.drops;
                                 }});
    if (auto loaded = quov::load_shell_module(); !loaded) return failed(loaded.error_text());
    // Stays 1 unless probe finishes, so a loop that ends early counts as a failure.
    int status = 1;
    std::thread steps;
    quov::web::ShellHooks hooks;
    hooks.setup = [&]() -> quov::Result<void> {
        quov::web::WindowSpec main;
        main.label = "main";
        main.url = "about:blank";
        main.title = "QUOV";
        main.width = 800;
        main.height = 600;
        if (auto made = quov::web::create_window(main); !made) return made;
        // probe sleeps and polls, which would stall the main loop if it ran here.
        steps = std::thread([&] {
            status = probe(seen, folder, source);
            quov::web::request_exit(status);
        });
        return {};
    };
    quov::web::ShellOptions options;
    options.application_id = "com.quov.desktop.probe";
    options.language = "en";
    auto ran = quov::web::run(options, hooks);
    // The thread exists only if setup got as far as starting it. Joining first also keeps the
    // folder in place while probe still uses it.
    if (steps.joinable()) steps.join();
    fs::remove_all(folder);
    if (!ran) return failed(ran.error_text());
    return status;
}
