/*
 * Gives each report test a signed-in app whose service, cookies, menus and opener are fakes.
 * `SetUp` points the app at the fake service's port, clears what earlier tests left and puts a
 * token in the main window's cookies. Tests then script tasks, statuses and files on the service,
 * run the code and read back the requests it received. The settings and the reports folder lie
 * inside the test's own folder.
 */
#include "online/reports_support.h"

#include "core/ui_texts.h"
#include "online/report_service.h"
#include "online/reports.h"
#include "platform/fake/cookies_fake.h"
#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "shell/alerts.h"
#include "shell/tray.h"
#include "support/test_build.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace quov::testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

// Built on first use and shared by every test in the process, so its port stays the same. Scripted
// answers and recorded requests would carry over without the reset in `SetUp`.
fake_service::FakeService& ReportsTest::service() {
    static fake_service::FakeService instance;
    return instance;
}

void ReportsTest::SetUp() {
    QUOV_NEEDS_TEST_BUILD(kRegionsAtTheFakeService);
    ShellTest::SetUp();
    write_settings("global", true);
    setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service().port()).c_str(), 1);
    service().reset();
    fake_cookies::reset();
    // The token is the one the fake service knows, set for the local address it is reached at.
    fake_cookies::set_cookies("main",
                              {{"quov_token", std::string(fake_service::kFakeToken), "127.0.0.1"}});
    fake_menus::reset();
    fake_opener::reset();
    reset_alerts();
    reset_reports_watcher();
    reset_report_type_names();
    ASSERT_TRUE(create_tray_item(ui_texts()));
}

void ReportsTest::TearDown() {
    reset_reports_watcher();
    ShellTest::TearDown();
}

fs::path ReportsTest::reports_folder() const {
    return folder.path() / "HOME" / "Documents" / "QUOV Reports";
}

fs::path ReportsTest::settings_file() const {
    return folder.path() / "XDG_CONFIG_HOME" / "com.quov.desktop" / "settings.json";
}

// A missing or broken file gives a discarded value instead of an exception.
json ReportsTest::settings_json() const {
    std::ifstream in(settings_file());
    return json::parse(in, nullptr, false);
}

void ReportsTest::sign_out() {
    fake_cookies::reset();
}

json ReportsTest::task(const std::string& id, const std::string& status,
                       std::optional<double> hours_ago, const std::string& title) {
    json t{{"task_id", id}, {"slug", "deal-scan"}, {"status", status}};
    if (hours_ago) {
        // Half an hour ago is now less 1800 seconds. Creation is put a minute before the finish,
        // both as plain seconds in text; without `hours_ago` the task has no times.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       static_cast<std::int64_t>(*hours_ago * 3600);
        t["created_at"] = std::to_string(seconds - 60);
        t["finished_at"] = std::to_string(seconds);
    }
    if (!title.empty()) t["title"] = title;
    return t;
}

void ReportsTest::list_tasks(const std::vector<json>& tasks) {
    service().script_report_tasks({json{{"items", tasks}}.dump()});
}

void ReportsTest::finish_with_files(const std::string& id,
                                    const std::vector<std::pair<std::string, std::string>>& files) {
    json list = json::array();
    for (const auto& [format, filename] : files) {
        list.push_back({{"format", format}, {"filename", filename}});
        // The contents name their format and task, such as "docx of r", so a mixed-up download
        // shows.
        service().set_report_file(id, format, fmt::format("{} of {}", format, id));
    }
    service().set_report_status(
        id, json{{"status", "done"}, {"result", {{"markdown", "# Done"}, {"files", list}}}}.dump());
}

std::vector<std::string> ReportsTest::targets() const {
    std::vector<std::string> out;
    for (const auto& request : service().requests()) out.push_back(request.target);
    return out;
}

}  // namespace quov::testing_support
