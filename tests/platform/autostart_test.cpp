#include "platform/autostart.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

std::string exec_line(const std::string& program) {
    std::string text = autostart::entry_text(program);
    auto start = text.find("\nExec=");
    auto end = text.find('\n', start + 1);
    return text.substr(start + 1, end - start - 1);
}

TEST(Autostart, ExecLineQuotesTheProgramForTheDesktop) {
    struct Case {
        const char* program;
        const char* exec;
    };
    // Quoting rules of desktop entries: inside double quotes ", `, $ and \ take a backslash; the
    // file's own string rules then double every backslash, and % is written %%.
    const Case cases[] = {
        {"/opt/quov/quov-desktop", R"(Exec="/opt/quov/quov-desktop" --background)"},
        {"/home/ana/My Apps/quov-desktop", R"(Exec="/home/ana/My Apps/quov-desktop" --background)"},
        {"/x/a\"b", R"(Exec="/x/a\\"b" --background)"},
        {"/x/$HOME`id`", R"(Exec="/x/\\$HOME\\`id\\`" --background)"},
        {"/x/back\\slash", R"(Exec="/x/back\\\\slash" --background)"},
        {"/x/100%", R"(Exec="/x/100%%" --background)"},
    };
    for (const Case& c : cases) EXPECT_EQ(exec_line(c.program), c.exec) << c.program;
    EXPECT_TRUE(autostart::entry_text("/q").starts_with("[Desktop Entry]\nType=Application\n"));
}

}  // namespace
}  // namespace quov
