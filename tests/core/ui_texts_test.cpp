/*
 * Tests which language the interface picks and how its texts are filled in. A locale string is
 * first classed as Chinese or not; the environment variables then supply that string, and
 * ui_texts() follows the result. The last two tests cover the English and Chinese text sets
 * directly, without the environment: that no text is empty, and how counts and page ranges replace
 * their placeholders.
 */
#include "core/ui_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quov {
namespace {

TEST(UiTexts, ChineseLocaleTable) {
    struct Case {
        std::optional<std::string_view> locale;
        bool chinese;
    };
    // The leading "zh" decides in either case, whatever script, region or encoding follows. A lone
    // "z", an empty string and no locale at all count as not Chinese.
    const Case cases[] = {{"zh-Hans-CN", true},  {"zh-Hant-TW", true}, {"ZH", true},
                          {"zh_CN.UTF-8", true}, {"en-GB", false},     {"ja-JP", false},
                          {"z", false},          {"", false},          {std::nullopt, false}};
    for (const Case& c : cases)
        EXPECT_EQ(is_chinese_locale(c.locale), c.chinese) << c.locale.value_or("(none)");
}

TEST(UiTexts, FirstSetLanguageVariableDecides) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        bool chinese;
    };
    // LANGUAGE, LC_ALL and LC_MESSAGES each win over LANG. An empty variable is passed over like
    // an unset one, and in a list only the first entry counts, so "en:zh" is not Chinese.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", true},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", false},
        {"zh_TW:en", nullptr, nullptr, "en_US.UTF-8", true},
        {"en:zh", nullptr, nullptr, "zh_CN.UTF-8", false},
        {"", "zh_CN.UTF-8", nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", false},
        {nullptr, nullptr, nullptr, nullptr, false},
    };
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const Case& c : cases) {
        put("LANGUAGE", c.language);
        put("LC_ALL", c.lc_all);
        put("LC_MESSAGES", c.lc_messages);
        put("LANG", c.lang);
        EXPECT_EQ(system_language_is_chinese(), c.chinese) << (c.lang ? c.lang : "-");
        EXPECT_EQ(ui_texts().quit, c.chinese ? "退出 QUOV" : "Quit QUOV");
    }
    // LANG needs no clearing, as the last row leaves it unset.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
}

TEST(UiTexts, BothInstancesHoldEveryText) {
    // Walks the struct as an array of string_view, which works only while every member is one.
    // Adding or removing a text means changing the 96 below.
    constexpr std::size_t count = sizeof(UiTexts) / sizeof(std::string_view);
    auto* english = reinterpret_cast<const std::string_view*>(&english_ui_texts());
    auto* chinese = reinterpret_cast<const std::string_view*>(&chinese_ui_texts());
    EXPECT_EQ(count, 96u);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_FALSE(english[i].empty()) << i;
        EXPECT_FALSE(chinese[i].empty()) << i;
        // The bar parts the singular from the plural form, and Chinese uses one form for all
        // counts.
        EXPECT_EQ(chinese[i].find('|'), std::string_view::npos) << i;
    }
    EXPECT_EQ(english_ui_texts().check_for_updates, "Check for Updates…");
    EXPECT_EQ(chinese_ui_texts().calendar_permission_hint,
              "请确认桌面的日历服务正在运行，并已在日历应用中设置好日历，然后再次开启会议准备。");
}

TEST(UiTexts, Fills) {
    const auto& en = english_ui_texts();
    EXPECT_EQ(fill_count(en.reports_ready, 1), "1 report is ready");
    EXPECT_EQ(fill_count(en.reports_ready, 0), "0 reports are ready");
    EXPECT_EQ(fill_count(en.reports_ready, 12), "12 reports are ready");
    EXPECT_EQ(fill_count(chinese_ui_texts().reports_ready, 2), "2 份报告已完成");
    EXPECT_EQ(fill_count(chinese_ui_texts().reports_ready, 1), "1 份报告已完成");
    EXPECT_EQ(fill_count(en.page_n, 7), "p. 7");
    EXPECT_EQ(fill_count("no count here", 3), "no count here");
    // Only a count of 1 takes the part before the first bar. For 2 the rest, "{n} and {n}|x", is
    // used; both placeholders are filled and the second bar stays as text.
    EXPECT_EQ(fill_count("{n}|{n} and {n}|x", 2), "2 and 2|x");
    EXPECT_EQ(fill_count("{n}", 18446744073709551615u), "18446744073709551615");
    EXPECT_EQ(fill_range(en.pages_a_b, 3, 5), "p. 3–5");
    // Placeholders are filled by name, in any order and more than once: with a = 1 and b = 2 this
    // gives 2, 1, 1.
    EXPECT_EQ(fill_range("{b}{a}{a}", 1, 2), "211");
}

}  // namespace
}  // namespace quov
