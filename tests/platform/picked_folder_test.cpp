#include "platform/picked_folder.h"

#include "support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quov {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

bool keeps_birth_times(const fs::path& path) {
    struct statx info {};
    return statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 &&
           (info.stx_mask & STATX_BTIME);
}

// The picker made "0" for a name typed into it, and "1" too, into which something was put at
// once; "Deals" was there before it opened. Only "Deals" is taken, and only the empty "0" goes.
TEST(PickedFolder, OnlyAFolderThatWasThereBeforeThePickerOpenedIsTaken) {
    TempFolder home;
    const fs::path deals = home.path() / "Deals";
    fs::create_directories(deals / "Empty before");
    std::ofstream(home.path() / "notes.txt") << "x";
    // Stamps come from a clock that moves in ticks; the opening falls on a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const timespec opened = picker_opened_now();
    fs::create_directories(deals / "0");
    fs::create_directories(deals / "1");
    std::ofstream(deals / "1" / "memo.txt") << "mine";

    EXPECT_EQ(take_picked_folder(deals.string(), opened).value(), deals.string());
    EXPECT_EQ(take_picked_folder((deals / "Empty before").string(), opened).value(),
              (deals / "Empty before").string());
    for (const fs::path& refused :
         {deals / "0", deals / "1", home.path() / "missing", home.path() / "notes.txt"}) {
        auto taken = take_picked_folder(refused.string(), opened);
        ASSERT_FALSE(taken.ok()) << refused;
        EXPECT_EQ(taken.error_text(), kFolderMadeInPicker);
    }
    EXPECT_TRUE(fs::exists(deals / "1" / "memo.txt"));
    EXPECT_TRUE(fs::exists(home.path() / "notes.txt"));
    EXPECT_TRUE(fs::exists(deals / "Empty before"));
    if (keeps_birth_times(deals)) {
        EXPECT_FALSE(fs::exists(deals / "0"));
    } else {
        // Without a birth time a folder changed since may be the user's own: it stays.
        EXPECT_TRUE(fs::exists(deals / "0"));
    }
}

}  // namespace
}  // namespace quov
