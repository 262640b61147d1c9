/*
 * Sets up each online test with the fake service as the region's service and a signed-in cookie,
 * and gives access to the settings file and the requests received. The order counts: the shell's
 * SetUp runs before anything is written to its folders, and TearDown detaches command bodies
 * before the shell's own.
 */
#include "online/online_support.h"

#include "platform/fake/cookies_fake.h"
#include "support/command_call.h"
#include "support/test_build.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quov::testing_support {

// One instance serves all tests, so SetUp resets it to drop earlier answers and requests.
fake_service::FakeService& OnlineTest::service() {
    static fake_service::FakeService instance;
    return instance;
}

void OnlineTest::SetUp() {
    QUOV_NEEDS_TEST_BUILD(kRegionsAtTheFakeService);
    ShellTest::SetUp();
    ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service().port()).c_str(), 1);
    write_settings("global", true);
    service().reset();
    fake_cookies::reset();
    fake_cookies::set_cookies("main",
                              {{"quov_token", std::string(fake_service::kFakeToken), "127.0.0.1"}});
    detach_all_command_bodies();
}

void OnlineTest::TearDown() {
    detach_all_command_bodies();
    ShellTest::TearDown();
}

std::filesystem::path OnlineTest::settings_file() const {
    return folder.path() / "XDG_CONFIG_HOME" / "com.quov.desktop" / "settings.json";
}

// Replaces the whole file, creating its folder if needed.
void OnlineTest::write_settings_text(const std::string& text) {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << text;
}

std::string OnlineTest::settings_text() const {
    std::ifstream in(settings_file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The path must match exactly and without its query, which each request holds separately.
std::vector<fake_service::SeenRequest> OnlineTest::requests_to(std::string_view path) const {
    std::vector<fake_service::SeenRequest> out;
    for (auto& request : service().requests())
        if (request.path == path) out.push_back(request);
    return out;
}

CommandAnswer OnlineTest::call(std::string_view name, std::string_view args) {
    return call_from_main_page(name, args);
}

}  // namespace quov::testing_support
