// What the main window's file drops do in the program: the page is told through its guarded
// globals with the number of local files each drop kept.
#include "app/link_hooks.h"

#include "folders/drop.h"
#include "platform/fake/web_fake.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

std::vector<std::pair<std::string, std::string>> scripts() {
    std::lock_guard guard(fake_web::lock());
    return fake_web::recorded().scripts;
}

TEST(DropHooks, ThePageIsToldHowManyFilesEachDropKept) {
    fake_web::reset();
    const drops::DropHooks hooks = drop_hooks();
    hooks.hovering(true);
    hooks.hovering(false);
    hooks.dropped("file:///tmp/a%20b.pdf\r\nhttps://example.com/x.pdf\r\nfile:///tmp/c.eml\r\n");
    hooks.dropped("https://example.com/only-a-link\r\n");
    using Script = std::pair<std::string, std::string>;
    EXPECT_EQ(scripts(), (std::vector<Script>{
                             {"main", "window.quovDrag && window.quovDrag(true)"},
                             {"main", "window.quovDrag && window.quovDrag(false)"},
                             {"main", "window.quovDropped && window.quovDropped(2)"},
                             {"main", "window.quovDropped && window.quovDropped(0)"},
                         }));
}

}  // namespace
}  // namespace quov
