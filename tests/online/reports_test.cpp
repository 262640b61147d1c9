// The report watcher against the fake service: the first check's baseline, what is announced and
// saved, the list the status-bar menu shows, and the loop's waits in virtual time.
#include "online/reports.h"

#include "base/tasks.h"
#include "online/reports_support.h"
#include "platform/fake/menus_fake.h"
#include "shell/alerts.h"

#include <gmock/gmock.h>

#include <fstream>
#include <thread>

namespace quov {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

// Each test follows the same round: set the fake service's task list, run check_reports()
// directly, then look at the notifications, the settings file and the list. The helpers reduce
// these to plain titles and ids, in order, so that one matcher covers both count and order.
class ReportWatcher : public testing_support::ReportsTest {
protected:
    // Runs the first check on an empty list, so that tasks a test lists later count as new and can
    // be announced. Without it the next check would only record them. A failed ASSERT here leaves
    // this helper only; the test goes on.
    void take_baseline() {
        list_tasks({});
        check_reports();
        ASSERT_EQ(settings_json().value("reports_baseline", false), true);
    }
    std::vector<fake_menus::Notification> notifications() {
        return fake_menus::snapshot().notifications;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& n : notifications()) out.push_back(n.title);
        return out;
    }
    std::vector<std::string> list_ids() {
        std::vector<std::string> out;
        for (const auto& e : report_list_snapshot()) out.push_back(e.task_id);
        return out;
    }
};

TEST_F(ReportWatcher, FirstCheckRecordsEverythingAndAnnouncesNothing) {
    std::vector<json> tasks;
    for (int i = 0; i < 15; ++i) tasks.push_back(task("t" + std::to_string(i), "done"));
    // The list becomes gone, t0, busy, t1 and so on up to t14: 17 tasks, of which 16 have ended.
    // The first of them gives handled_reports[0].
    tasks.insert(tasks.begin(), task("gone", "cancelled"));
    tasks.insert(tasks.begin() + 2, task("busy", "running"));
    list_tasks(tasks);

    EXPECT_TRUE(check_reports());
    EXPECT_TRUE(notifications().empty());
    json settings = settings_json();
    EXPECT_EQ(settings["reports_baseline"], true);
    EXPECT_EQ(settings["handled_reports"].size(), 16u);  // the running task is not handled yet
    // A task that needs attention is recorded under its id with a suffix, a finished one under the
    // bare id. The two keys differ, so recording one does not silence the other.
    EXPECT_EQ(settings["handled_reports"][0], "gone#attention");
    EXPECT_FALSE(fs::exists(reports_folder()));
    // The list keeps the service's order, leaves out the cancelled task and stops at six rows, so
    // t5 and later are not shown.
    EXPECT_THAT(list_ids(), ElementsAre("t0", "busy", "t1", "t2", "t3", "t4"));
}

TEST_F(ReportWatcher, ReadsNoMoreTasksThanItAsksFor) {
    std::vector<json> tasks;
    for (int i = 0; i < 5000; ++i) tasks.push_back(task("t" + std::to_string(i), "done"));
    list_tasks(tasks);
    check_reports();
    json handled = settings_json()["handled_reports"];
    ASSERT_EQ(handled.size(), kWatchedTaskLimit);
    // Twenty keys, t0 to t19, are kept although 5000 tasks were listed: the limit holds for what
    // is recorded, and the request carries the same number.
    EXPECT_EQ(handled.back(), "t19");
    EXPECT_EQ(targets().front(), "/api/reports/tasks?limit=20");
}

TEST_F(ReportWatcher, SignedOutFirstEmptiesTheListAndTakesNoBaseline) {
    take_baseline();
    // Puts a row in directly, because the baseline check left the list empty. Only then does the
    // empty list below show that the signed-out check cleared it.
    update_report_list({{.task_id = "old", .status = "done"}}, {}, {});
    ASSERT_EQ(list_ids().size(), 1u);

    write_settings("global", true);  // baseline lost
    sign_out();
    list_tasks({task("a", "done")});
    EXPECT_FALSE(check_reports());
    EXPECT_TRUE(list_ids().empty());
    EXPECT_FALSE(settings_json().contains("reports_baseline"));
}

TEST_F(ReportWatcher, AnnouncesRecentReportsAndSavesTheirFiles) {
    take_baseline();
    finish_with_files("fresh", {{"pdf", "Fresh.pdf"}, {"docx", "Fresh.docx"}});
    finish_with_files("old", {{"docx", "Old.docx"}});
    // The ages lie on both sides of the cut-off for announcing: 23 hours is still recent, 25 hours
    // is not.
    list_tasks({task("fresh", "done", 23, "Fresh <b>look</b>"), task("old", "done", 25)});

    // False here although the check went well: true means that a listed task still runs, and both
    // of these have ended. The loop picks its next wait by this.
    EXPECT_FALSE(check_reports());
    auto shown = notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Report ready");
    EXPECT_EQ(shown[0].body, "Fresh <b>look</b>\nSaved in QUOV Reports. Click to open.");
    // Only the Word file of a report that has one is kept; the old one is only recorded.
    EXPECT_TRUE(fs::exists(reports_folder() / "Fresh.docx"));
    EXPECT_FALSE(fs::exists(reports_folder() / "Fresh.pdf"));
    EXPECT_FALSE(fs::exists(reports_folder() / "Old.docx"));
    ASSERT_EQ(alert_records().size(), 1u);
    EXPECT_EQ(alert_records()[0].target,
              AlertTarget::saved_file((reports_folder() / "Fresh.docx").string()));

    json settings = settings_json();
    EXPECT_EQ(settings["reports_folder"], reports_folder().string());
    // The path is pasted into the JSON text unescaped, so it must hold no quote or backslash.
    EXPECT_EQ(settings["saved_reports"],
              json::parse(R"([{"task_id":"fresh","path":")" +
                          (reports_folder() / "Fresh.docx").string() + R"("}])"));
    EXPECT_THAT(settings["handled_reports"], testing::Contains("old"));
    EXPECT_EQ(report_list_snapshot()[0].saved, reports_folder() / "Fresh.docx");

    // Nothing is announced twice.
    check_reports();
    EXPECT_EQ(notifications().size(), 1u);
}

// Saving reads only the card's result: the rest of the card may take any form.
TEST_F(ReportWatcher, SavesFromACardWhoseOtherFieldsAreNotText) {
    take_baseline();
    finish_with_files("odd", {{"docx", "Odd.docx"}});
    service().set_report_status("odd", R"({"status": null, "state": 3, "error": {"code": "x"},
        "result": {"markdown": 42, "files": [{"format": "docx", "filename": "Odd.docx"}]}})");
    list_tasks({task("odd", "done", 1, "Odd")});
    check_reports();
    EXPECT_TRUE(fs::exists(reports_folder() / "Odd.docx"));
    ASSERT_EQ(alert_records().size(), 1u);
    EXPECT_EQ(alert_records()[0].target,
              AlertTarget::saved_file((reports_folder() / "Odd.docx").string()));
}

TEST_F(ReportWatcher, ManyReadyReportsShareOneNotification) {
    take_baseline();
    std::vector<json> tasks;
    // No files are set for these reports, so the notice is built from the titles alone. With
    // several reports it opens the list of reports instead of one of them.
    for (const char* id : {"a", "b", "c", "d"}) tasks.push_back(task(id, "done", 1, id));
    list_tasks(tasks);
    check_reports();
    auto shown = notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "4 reports are ready");
    EXPECT_EQ(shown[0].body, "a \u00b7 b \u00b7 c \u00b7 d");
    EXPECT_EQ(alert_records()[0].target, AlertTarget::screen("reports.html", {}));
}

TEST_F(ReportWatcher, WithSavingOffTheNoticeOpensTheReportScreen) {
    take_baseline();
    // Opening the stream empties the file, so region and baseline must be written again along with
    // the switch. The temporary stream closes at the end of the statement, before the check reads
    // the settings.
    std::ofstream(settings_file()) << R"({"region":"global","reports_baseline":true,
        "save_reports":false})";
    finish_with_files("r", {{"docx", "R.docx"}});
    // The status "completed" counts as finished, just as "done" does.
    list_tasks({task("r", "completed", 1, "R")});
    check_reports();
    ASSERT_THAT(titles(), ElementsAre("Report ready"));
    EXPECT_EQ(notifications()[0].body, "R");
    const auto alerts = alert_records();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts[0].target, AlertTarget::screen("report.html", {{"task", "r"}}));
    EXPECT_FALSE(fs::exists(reports_folder()));
}

TEST_F(ReportWatcher, AttentionThenReadyIsAnnouncedTwice) {
    take_baseline();
    list_tasks({task("r", "failed", 1, "R")});
    check_reports();
    // The failed state was recorded as "r#attention". The finished state has the key "r", which is
    // still new, so the same task is announced again.
    list_tasks({task("r", "done", 1, "R")});
    check_reports();
    EXPECT_THAT(titles(), ElementsAre("A report needs your attention", "Report ready"));
}

TEST_F(ReportWatcher, AFailedListKeepsTheListAndTheMenu) {
    take_baseline();
    list_tasks({task("r", "running")});
    EXPECT_TRUE(check_reports());
    // Counted after the running task has been shown, so any later set would come from the failed
    // check.
    int sets = fake_menus::snapshot().tray_menu_sets;

    service().fail("/api/reports/tasks", "503");
    EXPECT_FALSE(check_reports());
    EXPECT_THAT(list_ids(), ElementsAre("r"));
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, sets);
    EXPECT_THAT(log_text(), HasSubstr("report check skipped: Server(503)"));
}

TEST_F(ReportWatcher, TheMenuIsRefreshedOnlyWhenTheListChanges) {
    take_baseline();
    int sets = fake_menus::snapshot().tray_menu_sets;
    list_tasks({task("r", "running", 1, "R")});
    check_reports();
    check_reports();
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, sets + 1);
    // Same id and status, but a new title: a change of the shown text alone is enough to set the
    // menu again.
    list_tasks({task("r", "running", 1, "R2")});
    check_reports();
    EXPECT_EQ(fake_menus::snapshot().tray_menu_sets, sets + 2);
}

TEST_F(ReportWatcher, KeysThatCannotBeSavedAreStillNotAnnouncedAgain) {
    take_baseline();
    list_tasks({task("r", "done", 1, "R")});
    // A folder in place of settings.json.tmp makes every save fail.
    fs::create_directory(settings_file().string() + ".tmp");
    // Writes settings.json itself, not through the .tmp file, so the blocking folder does not stop
    // it. The key of "r" then cannot reach the file and is held in memory between the two checks.
    std::ofstream(settings_file()) << R"({"region":"global","reports_baseline":true,
        "save_reports":false})";
    check_reports();
    check_reports();
    EXPECT_THAT(titles(), ElementsAre("Report ready"));
    EXPECT_THAT(log_text(), HasSubstr("could not remember handled reports: "));

    // Once the file can be written again, the kept key is saved.
    fs::remove(settings_file().string() + ".tmp");
    list_tasks({});
    check_reports();
    // A new key makes the watcher save again. "r" is no longer listed, so its key can only come
    // from those kept in memory.
    list_tasks({task("other", "failed", 1)});
    check_reports();
    EXPECT_THAT(settings_json()["handled_reports"], testing::Contains("r"));
}

TEST_F(ReportWatcher, KeepsTheLast300Keys) {
    json settings{{"region", "global"}, {"reports_baseline", true}, {"save_reports", false}};
    // The first push_back turns the missing entry into an array. With k0 to k299 stored, the new
    // key makes 301, and the oldest, k0, is dropped.
    for (int i = 0; i < 300; ++i) settings["handled_reports"].push_back("k" + std::to_string(i));
    std::ofstream(settings_file()) << settings.dump();
    list_tasks({task("new", "done", 1)});
    check_reports();
    json keys = settings_json()["handled_reports"];
    ASSERT_EQ(keys.size(), 300u);
    EXPECT_EQ(keys[0], "k1");
    EXPECT_EQ(keys[299], "new");
}

TEST_F(ReportWatcher, TheLoopWaitsTenSecondsThenByWhatRuns) {
    ManualClock manual;
    // Set before the thread starts, so that the loop's first sleep is already on the manual clock.
    set_clock(&manual);
    list_tasks({task("r", "running")});
    std::atomic<bool> stop{false};
    std::thread loop([&] { reports_loop(stop); });
    auto list_requests = [&] {
        int n = 0;
        // Counts only requests for the list: rfind from position 0 tests for the prefix, and the
        // result adds 0 or 1.
        for (const auto& t : targets()) n += t.rfind("/api/reports/tasks", 0) == 0;
        return n;
    };
    // Moves the clock once the loop sleeps; once it sleeps again (or ended), it asked `expected`
    // times in all.
    auto advance = [&](int seconds, int expected) {
        // The clock may move only while the loop sleeps; a move made earlier would not count
        // towards that sleep.
        ASSERT_TRUE(manual.wait_for_sleepers(1));
        ASSERT_TRUE(manual.advance_and_settle(std::chrono::seconds(seconds)));
        EXPECT_EQ(list_requests(), expected) << "after " << seconds << " s";
    };
    // In virtual time the list is asked for at 10, 30 and 50 s. The third request fails, so the
    // next would be due at 140 s; at 139 s the count is still 3.
    advance(9, 0);
    advance(1, 1);
    advance(20, 2);  // a task runs: 20 s
    service().fail("/api/reports/tasks", "dropped");
    advance(20, 3);
    advance(89, 3);  // a failed check: 90 s
    // Set one second before the 90 s wait ends. The loop wakes at 140 s, sees the flag and ends
    // without a fourth request.
    stop = true;
    advance(1, 3);
    loop.join();
    // Only after the join, since the loop uses the clock until it ends, and before the local clock
    // goes away.
    set_clock(nullptr);
}

}  // namespace
}  // namespace quov
