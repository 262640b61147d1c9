// Under Xvfb, with the real shell module and the fake service: the `web` window opens the fake
// site's sign-in page, which leaves the quov_token cookie; a service request then carries it and
// succeeds. Afterwards a download from the site lands in the download folder, marked as from the
// internet; a pop-up asked for with a size is built, and a click on a foreign link is kept out of
// the window. Exit status 0 when all of it held; the failing step is printed otherwise.
//
// Run from the build folder (the module is found beside the executable), under xvfb-run.
#include "app/link_hooks.h"
#include "core/api_calls.h"
#include "core/region.h"
#include "platform/cookies.h"
#include "platform/menu.h"
#include "platform/shell_links.h"
#include "platform/shell_module.h"
#include "platform/web.h"
#include "shell/web_window.h"
#include "support/fake_service/fake_service.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A ceiling on a hang, many times what a quiet machine takes.
constexpr auto kPatience = 60s;

int failed(const char* step) {
    std::fprintf(stderr, "sign_in_probe: %s\n", step);
    return 1;
}

template <typename Check>
bool wait_for(Check check) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

fs::path make_home() {
    fs::path home = fs::temp_directory_path() / ("quov-sign-in-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / ".config" / "com.quov.desktop");
    std::ofstream(home / ".config" / "com.quov.desktop" / "settings.json")
        << R"({"region": "global", "setup_done": true})";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("LANGUAGE", "en", 1);
    return home;
}

int times_asked(const quov::fake_service::FakeService& service, const std::string& path) {
    int times = 0;
    for (const auto& seen : service.requests()) times += seen.path == path;
    return times;
}

bool asked_for(const quov::fake_service::FakeService& service, const std::string& path) {
    return times_asked(service, path) > 0;
}

// The steps after the shell runs, on a thread of their own: they wait for the main loop.
int probe(const quov::fake_service::FakeService& service, const fs::path& home) {
    auto before = quov::api_get_json("/api/auth/me", {});
    if (before || quov::api_error_code(before.error()) != "signed_out") {
        return failed("a request before signing in was not signed_out");
    }
    // A signed-out poll reads again only once the cookie store says it changed.
    const std::uint64_t changes_before = quov::web::cookie_changes();
    quov::open_web_window(quov::sign_in_url(quov::Region::Global));
    if (!wait_for([] { return quov::api_get_json("/api/auth/me", {}).ok(); })) {
        return failed("no signed-in request succeeded after the sign-in page");
    }
    if (quov::web::cookie_changes() == changes_before)
        return failed("the sign-in cookie was not counted as a change of the cookie store");
    auto me = quov::api_get_json("/api/auth/me", {});
    if (!me || me->value("email", "") != "ana@example.com")
        return failed("wrong answer for /api/auth/me");

    fs::path saved = home / "Downloads" / "fake-report.csv";
    auto navigated = quov::web::navigate("web", service.base_url() + "/files/fake-report.csv");
    if (!navigated) return failed("could not start the download");
    if (!wait_for([&] { return fs::exists(saved) && fs::file_size(saved) > 0; })) {
        return failed("the download did not land in the download folder");
    }
    char value[64] = {};
    bool marked = wait_for([&] {
        return ::getxattr(saved.c_str(), "user.com.apple.quarantine", value, sizeof value) > 0;
    });
    if (!marked) return failed("the download has no quarantine attribute");
    if (std::string(value).rfind("0081;", 0) != 0)
        return failed("the quarantine value is malformed");

    // A page's window.open with a size becomes a pop-up of ours, which the page can then steer.
    auto popup =
        quov::web::run_script("web",
                              "var w = window.open('about:blank', '', 'width=500,height=400');"
                              "if (w) w.location.href = '" +
                                  service.base_url() + "/popup-opened';");
    if (!popup) return failed("could not run the pop-up script");
    if (!wait_for([&] { return asked_for(service, "/popup-opened"); })) {
        return failed("the pop-up was not built or did not load");
    }
    // A pop-up is a program window too: the app menu's Reload reaches it.
    if (!quov::web::window_exists("popup-1")) return failed("the pop-up is no program window");
    // The request reaches the service before the pop-up shows its answer, and a reload before that
    // reloads the blank page it came from: Reload is asked again, as a person would, until the
    // page is asked for a second time, each time given twice as long as the time before.
    bool reloaded = false;
    const auto given_up = std::chrono::steady_clock::now() + kPatience;
    for (auto wait = 3s; !reloaded && std::chrono::steady_clock::now() < given_up; wait *= 2) {
        if (!quov::menu::reload_window("popup-1"))
            return failed("the pop-up could not be reloaded");
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!reloaded && std::chrono::steady_clock::now() < deadline) {
            reloaded = times_asked(service, "/popup-opened") >= 2;
            if (!reloaded) std::this_thread::sleep_for(250ms);
        }
    }
    if (!reloaded) return failed("the pop-up did not load its page again");

    // On the site, a plain click on a link to a foreign host is kept out of the window (it goes to
    // the browser); a link on the site itself is followed in place.
    std::string foreign = "http://localhost:" + std::to_string(service.port()) + "/foreign-clicked";
    auto clicks = quov::web::run_script(
        "web",
        "function follow(href) { var a = document.createElement('a'); a.href = href;"
        " document.body.appendChild(a); a.click(); }"
        "follow('" +
            foreign + "'); setTimeout(function () { follow('/site-clicked'); }, 500);");
    if (!clicks) return failed("could not run the click script");
    if (!wait_for([&] { return asked_for(service, "/site-clicked"); })) {
        return failed("a link on the site was not followed");
    }
    if (asked_for(service, "/foreign-clicked"))
        return failed("a foreign link was followed in the window");
    std::printf(
        "sign_in_probe: signed in through the web window, request answered, download marked, "
        "pop-up built and reloaded, foreign link kept out\n");
    return 0;
}

}  // namespace

int main() {
    quov::fake_service::FakeService service;
    ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service.port()).c_str(), 1);
    fs::path home = make_home();

    quov::web::set_link_decisions(quov::link_decisions());
    if (auto loaded = quov::load_shell_module(); !loaded)
        return failed(loaded.error_text().c_str());

    int status = 1;
    std::thread steps;
    quov::web::ShellHooks hooks;
    hooks.setup = [&]() -> quov::Result<void> {
        steps = std::thread([&] {
            status = probe(service, home);
            quov::web::request_exit(status);
        });
        return {};
    };
    quov::web::ShellOptions options;
    options.application_id = "com.quov.desktop.probe";
    options.language = "en";
    auto ran = quov::web::run(options, hooks);
    if (steps.joinable()) steps.join();
    fs::remove_all(home);
    if (!ran) return failed(ran.error_text().c_str());
    return status;
}
