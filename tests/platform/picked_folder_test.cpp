#include "platform/picked_folder.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quov {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

// The picker made "0" for a name typed into it; "Deals" was there before it opened.
TEST(PickedFolder, OnlyAFolderThatWasThereBeforeThePickerOpenedCounts) {
    TempFolder home;
    fs::create_directories(home.path() / "Deals");
    std::ofstream(home.path() / "notes.txt") << "x";
    // Stamps come from a clock that moves in ticks; the opening falls on a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const timespec opened = picker_opened_now();
    fs::create_directories(home.path() / "Deals" / "0");

    EXPECT_TRUE(folder_existed_before((home.path() / "Deals").string(), opened));
    EXPECT_FALSE(folder_existed_before((home.path() / "Deals" / "0").string(), opened));
    EXPECT_FALSE(folder_existed_before((home.path() / "missing").string(), opened));
    EXPECT_FALSE(folder_existed_before((home.path() / "notes.txt").string(), opened));
}

}  // namespace
}  // namespace quov
