/*
 * Prepares process-wide state for each test: environment variables, program arguments, the fake
 * shell's records and the log. Tests in one process therefore must not overlap.
 */
#include "support/shell_support.h"

#include "base/log.h"
#include "shell/windows.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quov::testing_support {

// The variables are overwritten and TearDown does not restore them, so they still name this test's
// folder after it is gone.
void ShellTest::SetUp() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        auto sub = folder.path() / name;
        std::filesystem::create_directories(sub);
        setenv(name, sub.c_str(), 1);
    }
    unsetenv("QUOV_TEST_START_PAGE");
    fake_web::reset();
    set_process_arguments({"quov-desktop"});
    ASSERT_TRUE(start_logging(folder.path() / "logs"));
}

void ShellTest::TearDown() {
    stop_logging();
}

void ShellTest::write_settings(const char* region, bool setup_done) {
    auto dir = folder.path() / "XDG_CONFIG_HOME" / "com.quov.desktop";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / "settings.json");
    // A null region writes {"region": null}; a false setup_done leaves the key out. The region is
    // not escaped, so it must be a plain word.
    out << "{\"region\": " << (region ? std::string("\"") + region + "\"" : "null");
    if (setup_done) out << ", \"setup_done\": true";
    out << "}";
}

std::string ShellTest::log_text() const {
    std::ifstream in(folder.path() / "logs" / "quov-desktop.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ShellTest::calls() const {
    std::lock_guard guard(fake_web::lock());
    // The returned copy is made before the guard lets go of the lock.
    return fake_web::recorded().calls;
}

void ShellTest::clear_calls() {
    std::lock_guard guard(fake_web::lock());
    fake_web::recorded().calls.clear();
}

fake_web::FakeWindow ShellTest::window(const std::string& label) const {
    std::lock_guard guard(fake_web::lock());
    return fake_web::recorded().state[label];
}

}  // namespace quov::testing_support
