// A clean world for one test of the windows and the application hooks: its own HOME and XDG
// folders, the fake shell emptied, the log written to a file the test can read.
#pragma once

#include "platform/fake/web_fake.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quov::testing_support {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // settings.json with a region word (or none) and setup_done.
    void write_settings(const char* region, bool setup_done);
    std::string log_text() const;
    std::vector<std::string> calls() const;
    void clear_calls();
    fake_web::FakeWindow window(const std::string& label) const;

    TempFolder folder;
};

}  // namespace quov::testing_support
