// A world for the report watcher and commands: a temporary HOME (its Documents folder holds the
// reports folder), the fake service signed in, the fake notifications, status-bar item and opener
// emptied, and the watcher's list and the type-name cache forgotten.
#pragma once

#include "support/fake_service/fake_service.h"
#include "support/shell_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace quov::testing_support {

class ReportsTest : public ShellTest {
protected:
    static fake_service::FakeService& service();

    void SetUp() override;
    void TearDown() override;

    std::filesystem::path reports_folder() const;
    std::filesystem::path settings_file() const;
    nlohmann::json settings_json() const;
    void sign_out();

    // A task of the list: finished `hours_ago` (none: no time stamps).
    static nlohmann::json task(const std::string& id, const std::string& status,
                               std::optional<double> hours_ago = 0.1,
                               const std::string& title = "");
    // {"items": tasks}
    void list_tasks(const std::vector<nlohmann::json>& tasks);
    // A finished report with these files (format, filename) and each file's bytes set.
    void finish_with_files(const std::string& id,
                           const std::vector<std::pair<std::string, std::string>>& files);
    // The paths asked of the service, in order, as raw targets.
    std::vector<std::string> targets() const;
};

}  // namespace quov::testing_support
