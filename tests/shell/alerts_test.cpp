// Notifications and their targets: ids from 1, the list of the last 50 targets, what a click
// opens, and failures that are only logged.
#include "shell/alerts.h"

#include "platform/fake/menus_fake.h"
#include "platform/fake/opener_fake.h"
#include "shell/menus.h"
#include "support/shell_support.h"

#include <gmock/gmock.h>

namespace quov {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Clears the menu and opener fakes and the alert state before each test, so ids start from 1 again
// and no record is left over from an earlier test.
class Alerts : public testing_support::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fake_menus::reset();
        fake_opener::reset();
        reset_alerts();
        // With a region set, screen targets open their own page; TargetsOpen shows that they lead
        // to index.html without one.
        write_settings("global", true);
    }
};

// Gives each n its own query, such as task=t7 for 7, so a recorded navigation tells which record
// was used.
AlertTarget report(int n) {
    return AlertTarget::screen("report.html", {{"task", "t" + std::to_string(n)}});
}

// The id counts notifications, not records: A has no target and leaves no record but still takes
// id 1, so the only record carries id 2.
TEST_F(Alerts, IdsCountFromOneAndOnlyTargetsAreKept) {
    show_alert("A", "a", std::nullopt);
    show_alert("B", "b", report(2));
    auto shown = fake_menus::snapshot().notifications;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 1);
    EXPECT_EQ(shown[1].id, 2);
    EXPECT_EQ(shown[1].title, "B");
    EXPECT_EQ(shown[1].body, "b");
    auto records = alert_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 2);
    EXPECT_EQ(records[0].target, report(2));
}

TEST_F(Alerts, TheFiftyFirstPushesOutTheFirst) {
    // Ids 1 to 51 are handed out and the list holds 50, so id 1 drops out and id 2 becomes the
    // front.
    for (int i = 1; i <= 51; ++i) show_alert("t", "b", report(i));
    EXPECT_EQ(alert_records().size(), 50u);
    EXPECT_EQ(alert_records().front().id, 2);

    on_notification_action({"tap", 1});
    // Id 1 has no record any more, so the tap only brings the main window forward. ElementsAre
    // compares the whole list and so also rules out a navigation.
    EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main"));
    clear_calls();
    on_notification_action({"tap", 2});
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/report.html?task=t2");
    // A second click opens it again.
    clear_calls();
    on_notification_action({"tap", 2});
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/report.html?task=t2");
}

TEST_F(Alerts, OnlyATapActs) {
    show_alert("t", "b", report(1));
    // Id 1 does have a target here, so the silence comes from the action name alone, which must
    // match "tap" exactly, case included.
    for (const char* action : {"default", "close", "", "Tap"}) on_notification_action({action, 1});
    EXPECT_THAT(calls(), ElementsAre());
    // No id, or an id of a notification without a target: the main window.
    on_notification_action({"tap", std::nullopt});
    EXPECT_THAT(calls(), ElementsAre("unminimize main", "show main", "focus main"));
}

TEST_F(Alerts, TargetsOpen) {
    int hidden = 0;
    // The hook counts through a reference to a local variable, so it has to be replaced before
    // this test returns.
    set_menu_hooks({.hide_panel = [&] { ++hidden; }});
    open_alert_target(AlertTarget::deal_folders());
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/deals.html");
    EXPECT_EQ(hidden, 0);
    open_alert_target(report(7));
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/report.html?task=t7");
    EXPECT_EQ(hidden, 1);
    open_alert_target(AlertTarget::saved_file("/r/one.docx"));
    EXPECT_THAT(fake_opener::snapshot().calls, ElementsAre("file /r/one.docx"));
    fake_opener::fail_with("No such file");
    open_alert_target(AlertTarget::saved_file("/r/gone.docx"));
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::alerts][WARN] could not open a saved "
                                      "report: No such file"));
    set_menu_hooks({.hide_panel = [] {}});

    // Without a region the picker opens instead.
    write_settings(nullptr, false);
    clear_calls();
    open_alert_target(report(8));
    EXPECT_EQ(calls().back(), "navigate main quov://localhost/index.html");
}

TEST_F(Alerts, ARefusedNotificationKeepsItsRecord) {
    fake_menus::fail("notify", "The name org.freedesktop.Notifications was not provided");
    show_alert("t", "b", report(1));
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::alerts][WARN] could not show a "
                                      "notification: The name org.freedesktop.Notifications"));
    EXPECT_EQ(alert_records().size(), 1u);
    // The failure is still set, so ids 1 and 2 both go to refused notifications. The first one
    // shown afterwards gets 3: a refusal uses up its id.
    show_alert("t", "b", std::nullopt);
    fake_menus::fail("notify", std::nullopt);
    show_alert("t", "b", std::nullopt);
    EXPECT_EQ(fake_menus::snapshot().notifications.back().id, 3);
}

}  // namespace
}  // namespace quov
