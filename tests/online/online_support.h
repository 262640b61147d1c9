// A clean world for the online features' tests: the shell test's own HOME and XDG folders and
// log, the chosen region's service being the fake one (signed in), and the commands called as
// the main window's page calls them.
#pragma once

#include "core/commands.h"
#include "support/fake_service/fake_service.h"
#include "support/shell_support.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quov::testing_support {

class OnlineTest : public ShellTest {
protected:
    static fake_service::FakeService& service();

    void SetUp() override;
    void TearDown() override;

    // settings.json whole, for a test that needs more than the region.
    void write_settings_text(const std::string& text);
    std::string settings_text() const;
    std::filesystem::path settings_file() const;
    // The requests the fake has seen for one path, in order.
    std::vector<fake_service::SeenRequest> requests_to(std::string_view path) const;
    CommandAnswer call(std::string_view name, std::string_view args = "{}");
};

}  // namespace quov::testing_support
