// The window-state file: its members, field order and indentation, what loading tolerates, and
// the rule that brings a window back onto a monitor.
#include "core/window_state.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quov {
namespace {

// Reads in binary mode so that the comparison covers the exact bytes. A file that cannot be opened
// gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WindowState, FilterAndFlags) {
    EXPECT_EQ(window_state_flags, 55u);
    // Labels must match exactly; other case, a trailing blank or a longer name is not accepted.
    for (std::string_view label : {"main", "web"}) EXPECT_TRUE(window_state_filter(label)) << label;
    for (std::string_view label : {"panel", "lookup", "popup-1", "Main", "main ", "webx", ""})
        EXPECT_FALSE(window_state_filter(label)) << label;
}

TEST(WindowState, FileHasTheFieldsInOrderWithTwoBlankIndent) {
    testing_support::TempFolder folder;
    // The config folder does not exist yet, so saving has to create it.
    auto file = folder.path() / "config" / std::string(window_state_file_name);
    WindowStates states;
    // The values follow the member order, which is also the order in the file. Position and
    // previous position differ here, so swapping x with prev_x would show up. Negative positions
    // are valid.
    states["main"] = {1200, 800, -20, 40, 10, 30, false, true, true, false};
    states["web"] = {900, 700, 5, 6, 5, 6, true, false, false, true};
    ASSERT_TRUE(save_window_states(file, states));
    EXPECT_EQ(read_file(file), R"({
  "main": {
    "width": 1200,
    "height": 800,
    "x": -20,
    "y": 40,
    "prev_x": 10,
    "prev_y": 30,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  },
  "web": {
    "width": 900,
    "height": 700,
    "x": 5,
    "y": 6,
    "prev_x": 5,
    "prev_y": 6,
    "maximized": true,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  }
})");
    EXPECT_EQ(load_window_states(file), states);
}

// Text that is not a JSON object restores nothing, while a faulty window entry costs only that
// window. An entry needs its fields with the right types: "10" is no width, -1 is refused as a
// width and 1 is no boolean.
TEST(WindowState, LoadRestoresNothingFromABadFileAndSkipsBadMembers) {
    testing_support::TempFolder folder;
    auto file = folder.path() / ".window-state.json";
    EXPECT_TRUE(load_window_states(file).empty()) << "missing file";
    // A complete entry that the cases paste under different labels. Panel and lookup are dropped
    // on loading even with this valid content, because the label is not one that gets restored.
    const std::string good =
        R"({"width":10,"height":20,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":true,"visible":false,"decorated":true,"fullscreen":false})";
    struct Case {
        std::string text;
        std::vector<std::string> restored;
    };
    for (
        const auto& c : std::vector<Case>{
            {"", {}},
            {"{\"main\":", {}},
            {"[1,2]", {}},
            {R"({"main":)" + good + R"(,"web":)" + good + "}", {"main", "web"}},
            {R"({"main":)" + good + R"(,"panel":)" + good + R"(,"lookup":)" + good + "}", {"main"}},
            {R"({"main":{"width":10},"web":)" + good + "}", {"web"}},
            {R"({"main":{"width":"10","height":20,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":true,"visible":false,"decorated":true,"fullscreen":false}})",
             {}},
            {R"({"main":{"width":-1,"height":20,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":true,"visible":false,"decorated":true,"fullscreen":false}})",
             {}},
            {R"({"main":{"width":10,"height":20,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":1,"visible":false,"decorated":true,"fullscreen":false}})",
             {}},
        }) {
        SCOPED_TRACE(c.text);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is loaded.
        std::ofstream(file, std::ios::trunc) << c.text;
        std::vector<std::string> labels;
        for (const auto& [label, s] : load_window_states(file)) labels.push_back(label);
        EXPECT_EQ(labels, c.restored);
    }
    std::ofstream(file, std::ios::trunc) << R"({"main":)" + good + "}";
    EXPECT_EQ(load_window_states(file).at("main"),
              (WindowState{10, 20, 1, 2, 3, 4, true, false, true, false}));
}

TEST(WindowState, WindowOffEveryMonitorComesBackToThePrimary) {
    // The two monitors lie side by side: the second starts at x = 1920, where the first ends, and
    // reaches to 3200.
    const std::vector<MonitorRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const std::vector<MonitorRect> one{{0, 0, 1280, 720}};
    struct Case {
        std::string what;
        WindowState before;
        std::vector<MonitorRect> monitors;
        std::size_t primary;
        bool moved;
        WindowState after;
    };
    // Lies within the second monitor only, so it becomes unreachable once that one is gone. The
    // flags left out keep their defaults.
    WindowState on_second{800, 600, 2200, 100, 2200, 100};
    // A window that overlaps some monitor stays put: at -700, -500 with 800 x 600 a corner of 100
    // x 100 still shows. Otherwise it is cut to the primary's size and centred there. On 1280 x
    // 720 that gives (1280 - 800) / 2 = 240 and (720 - 600) / 2 = 60. The right edge is exclusive,
    // so x = 1280 is already outside. A primary at 1920 adds its offset: 1920 + (1280 - 100) / 2 =
    // 2510.
    for (const auto& c : std::vector<Case>{
             {"on the second monitor", on_second, two, 0, false, on_second},
             {"partly on a monitor",
              {800, 600, -700, -500, 0, 0},
              one,
              0,
              false,
              {800, 600, -700, -500, 0, 0}},
             {"second monitor unplugged", on_second, one, 0, true, {800, 600, 240, 60, 240, 60}},
             {"larger than the primary",
              {3000, 2000, 5000, 5000, 0, 0},
              one,
              0,
              true,
              {1280, 720, 0, 0, 0, 0}},
             {"just past the right edge",
              {100, 100, 1280, 10, 0, 0},
              one,
              0,
              true,
              {100, 100, 590, 310, 590, 310}},
             {"primary is the second",
              {100, 100, -500, -500, 0, 0},
              two,
              1,
              true,
              {100, 100, 2510, 462, 2510, 462}},
             {"no monitors known", on_second, {}, 0, false, on_second},
         }) {
        SCOPED_TRACE(c.what);
        WindowState s = c.before;
        // The result tells whether the state was changed. When it was, prev_x and prev_y must take
        // the new position too. With no monitors known there is nothing to centre on, and the
        // state stays as it is.
        EXPECT_EQ(place_on_monitors(s, c.monitors, c.primary), c.moved);
        EXPECT_EQ(s, c.after);
    }
}

}  // namespace
}  // namespace quov
