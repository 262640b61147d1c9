// The menu-bar panel over the fake shell: where it is placed, the toggle with its 400 ms guard on
// a stand-in clock, and which icon events count.
#include "shell/panel.h"
#include "support/shell_support.h"

#include "base/tasks.h"
#include "platform/fake/palettes_fake.h"

#include <gmock/gmock.h>

namespace quov {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::ShellTest;

TEST(PlacePanel, CentredUnderTheIconAndKeptInsideItsMonitor) {
    const web::Monitor retina{0, 0, 1440, 900, 2, true};  // 2880 x 1800 pixels
    const web::Monitor right{1440, 0, 1920, 1080, 1, false};
    struct Case {
        IconRect icon;
        std::vector<web::Monitor> monitors;
        std::optional<std::pair<int, int>> at;
    } cases[] = {
        // At the right edge the panel stops 8 points inside: 2880 - 720 - 16.
        {{2800, 0, 40, 44, false}, {retina}, std::pair{2144, 56}},
        {{0, 0, 40, 44, false}, {retina}, std::pair{16, 56}},
        {{1400, 2, 20, 20, false}, {retina}, std::pair{1050, 34}},
        // In the lower half the panel stands 6 points above the icon.
        {{1400, 1760, 20, 40, false}, {retina}, std::pair{1050, 1760 - 1200 - 12}},
        // Logical points of a StatusNotifierItem click: a 0x0 rectangle at the pointer.
        {{1700, 10, 0, 0, true}, {retina, right}, std::pair{1520, 16}},
        // A point on no monitor falls back to the primary one.
        {{-50, -50, 0, 0, true}, {right, retina}, std::pair{16, -88}},
        {{10, 10, 0, 0, true}, {}, std::nullopt},
        // A monitor narrower than the panel: it starts 8 points in.
        {{100, 10, 0, 0, true}, {{0, 0, 300, 600, 1, true}}, std::pair{8, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_panel(c.icon, c.monitors), c.at)
            << c.icon.x << "," << c.icon.y << (c.icon.logical ? " logical" : " physical");
    }
}

TEST(PlacePanel, NumbersOutsideTheRangeAreClamped) {
    const web::Monitor primary{0, 0, 1440, 900, 1, true};
    EXPECT_EQ(place_panel({0, 1e12, 0, 0, false}, {primary}), (std::pair{8, 2147483647}));
    EXPECT_EQ(place_panel({0, -1e12, 0, 0, false}, {primary}), (std::pair{8, -2147483647 - 1}));
    // Neither on the monitor nor a primary one: no place.
    EXPECT_EQ(place_panel({0, 1e12, 0, 0, false}, {{0, 0, 1440, 900, 1, false}}), std::nullopt);
}

class Panel : public ShellTest {
protected:
    // The hiding time outlives a test: one clock for all, each test starting well after the last.
    static ManualClock& time() {
        static ManualClock manual;
        return manual;
    }
    static void pass(int ms) { time().advance(std::chrono::milliseconds(ms)); }
    void SetUp() override {
        ShellTest::SetUp();
        pass(1'000'000);
        fake_palettes::reset();
        set_clock(&time());
    }
    void TearDown() override {
        set_clock(nullptr);
        ShellTest::TearDown();
    }
    static IconEvent click(MouseButton button = MouseButton::Left, bool released = true) {
        IconEvent e;
        e.button = button;
        e.released = released;
        e.icon = {100, 0, 24, 24, true};
        e.time = 31;
        return e;
    }
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (auto& c : calls())
            if (c.rfind("geometry ", 0) != 0) out.push_back(c);
        return out;
    }
};

TEST_F(Panel, TheFirstClickBuildsShowsAndRefreshesIt) {
    toggle_panel(click());
    EXPECT_THAT(actions(),
                ElementsAre("create panel quov://localhost/panel.html hidden", "make_palette panel",
                            "move panel 8,30", "show panel", "present panel 31"));
    std::lock_guard guard(fake_web::lock());
    EXPECT_THAT(fake_web::recorded().scripts,
                ElementsAre(std::pair<std::string, std::string>{
                    "panel", "window.quovPanel && window.quovPanel.refresh()"}));
}

TEST_F(Panel, ASecondClickHidesItAndDoesNotBringItBack) {
    toggle_panel(click());
    // The click takes the focus first, which hides the panel; the click itself comes 20 ms later.
    pass(5);
    hide_panel();
    pass(20);
    clear_calls();
    toggle_panel(click());
    EXPECT_TRUE(actions().empty());
    EXPECT_FALSE(window("panel").visible);

    // A click more than 400 ms after the hiding shows it again.
    pass(400);
    toggle_panel(click());
    EXPECT_THAT(actions(), Contains("show panel"));
}

TEST_F(Panel, AClickWhileItIsShownHidesIt) {
    toggle_panel(click());
    clear_calls();
    toggle_panel(click());
    EXPECT_THAT(actions(), ElementsAre("hide panel"));
}

TEST_F(Panel, OnlyAReleasedLeftClickCounts) {
    IconEvent other = click();
    for (IconEvent e :
         {click(MouseButton::Right), click(MouseButton::Middle), click(MouseButton::Left, false)}) {
        toggle_panel(e);
    }
    for (auto kind : {IconEventKind::DoubleClick, IconEventKind::Enter, IconEventKind::Move,
                      IconEventKind::Leave}) {
        other.kind = kind;
        toggle_panel(other);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(Panel, ABuildThatFailsIsLoggedAndTriedAgain) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures["create"] = "no display";
    }
    toggle_panel(click());
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::panel][ERROR] could not open the menu bar "
                                      "panel: no display"));
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures.clear();
    }
    toggle_panel(click());
    EXPECT_THAT(actions(), Contains("show panel"));
}

TEST_F(Panel, HidingAPanelThatIsNotThereDoesNothing) {
    hide_panel();
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace quov
