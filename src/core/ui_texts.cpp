/*
 * Holds the program's texts in two constant tables, English and Chinese, and picks one by reading
 * the locale variables of the environment at each call. The choice runs from system_locale through
 * is_chinese_locale to ui_texts, and anything that is not Chinese, an unset locale included, gets
 * English. The fill functions then put counts, names or ranges into a chosen text and return a new
 * string, leaving the tables unchanged. They find placeholders by name, so each language can order
 * them as its grammar needs.
 */
#include "core/ui_texts.h"

#include <cstdlib>

namespace quov {

namespace {

// Positional initialisation keeps both tables in the field order of UiTexts.
constexpr UiTexts kEnglish{
    "Check for Updates…",
    "Switch Region…",
    "Open This Page in Browser",
    "Reload",
    "Back",
    "Forward",
    "File",
    "Edit",
    "View",
    "Window",
    "Update available",
    "QUOV {version} is ready. Install it and restart now?",
    "Install and Restart",
    "Later",
    "You're up to date",
    "QUOV {version} is the latest version.",
    "Couldn't check for updates",
    "Please check your internet connection and try again later.",
    "The update couldn't be installed. Please try again later.",
    "Choose China or Global first, then check for updates.",
    "Download failed",
    "The file couldn't be saved. Please try again.",
    "QUOV Look-up",
    "QUOV Reports",
    "QUOV report",
    "Report ready",
    "Saved in {name}. Click to open.",
    "{n} report is ready|{n} reports are ready",
    "A report needs your attention",
    "Your morning brief",
    "{n} deal update|{n} deal updates",
    "{n} new signal|{n} new signals",
    "{n} catalyst this week|{n} catalysts this week",
    "QUOV is still running",
    "It keeps watching your reports from the tray. To quit, use the tray icon's menu.",
    "Look Up…",
    "Today",
    "Ask QUOV…",
    "QUOV Website",
    "Open QUOV",
    "Reports",
    "Running · {name}",
    "Ready · {name}",
    "Needs attention · {name}",
    "No recent reports",
    "All Reports",
    "Open Reports Folder",
    "Morning Brief",
    "Settings",
    "Save Finished Reports to Folder",
    "Change Reports Folder…",
    "Morning Brief Alert (8:30)",
    "Open QUOV at Login",
    "Quit QUOV",
    "Choose where QUOV saves finished reports",
    "Choose a deal folder for QUOV to read",
    "Deal Folders…",
    "p. {n}",
    "slide {n}",
    "part {n}",
    "p. {a}–{b}",
    "slides {a}–{b}",
    "QUOV answers",
    "Sources from your files",
    "QUOV table",
    "QUOV first look",
    "First look at the deck “{name}” from my deal folder (its text is attached). In about one "
    "page: what the asset is (target, modality, indication, stage, owner); the key data; any deal "
    "terms in the deck; how it compares with competing assets and recent deals in QUOV's data; the "
    "main risks; and the questions to ask the company next.",
    "First look: {name}",
    "First look ready",
    "Couldn't review a deck",
    "Reviews from your files aren't available for this account yet",
    "{n} new deck in {name}|{n} new decks in {name}",
    "Open Deal Folders to review the ones you need. Each review uses QUOV credits.",
    "Meeting Prep from Calendar",
    "Meeting briefs",
    "Prepare me for a meeting with {name} today at {time}. In about one page: who they are; their "
    "pipeline and lead assets; recent deals, financing and news; what they may want from a BD "
    "conversation with us; and the questions I should ask.",
    "Meeting brief – {name}",
    "Meeting brief ready: {name}",
    "Meeting prep is on",
    "Before meetings with companies QUOV knows, a brief will be ready about two hours ahead. QUOV "
    "recognises the company from attendees' work email domains; only the company name and time are "
    "sent, never titles, notes or names. Each brief uses credits.",
    "QUOV can't read your calendar",
    "Make sure the desktop's calendar service is running and your calendars are set up in your "
    "calendar app, then turn meeting prep on again.",
    "About QUOV",
    "Quit",
    "Undo",
    "Redo",
    "Cut",
    "Copy",
    "Paste",
    "Select All",
    "Toggle Full Screen",
    "Minimize",
    "Zoom",
    "Close Window",
    "_Cancel",
    "_Open",
};

// Every field has the same type, so an entry left out here still compiles and moves all later
// texts up by one field; add or remove entries in both tables at the same position. Counted texts
// have no "|" because one form serves every number, and fill_count then uses the text whole.
// Placeholders keep their English names but may change order: the meeting prompt has {time} before
// {name}.
constexpr UiTexts kChinese{
    "检查更新…",
    "切换区域…",
    "在浏览器中打开本页",
    "重新加载",
    "后退",
    "前进",
    "文件",
    "编辑",
    "显示",
    "窗口",
    "有新版本",
    "QUOV {version} 已可安装。现在安装并重启吗？",
    "安装并重启",
    "稍后",
    "已是最新版本",
    "QUOV {version} 是最新版本。",
    "无法检查更新",
    "请检查网络连接，稍后再试。",
    "更新未能安装，请稍后再试。",
    "请先选择中国区或海外区，再检查更新。",
    "下载失败",
    "文件未能保存，请重试。",
    "QUOV 速查",
    "QUOV 报告",
    "QUOV 报告",
    "报告已完成",
    "已保存到「{name}」，点击打开。",
    "{n} 份报告已完成",
    "有一份报告需要您处理",
    "今日 BD 早报",
    "{n} 条交易动态",
    "{n} 条新信号",
    "本周 {n} 个催化事件",
    "QUOV 仍在运行",
    "它会在任务栏托盘中继续关注您的报告。如需退出，请使用托盘图标的菜单。",
    "速查…",
    "今日",
    "询问 QUOV…",
    "QUOV 网站",
    "打开 QUOV",
    "报告",
    "生成中 · {name}",
    "已完成 · {name}",
    "需处理 · {name}",
    "暂无近期报告",
    "全部报告",
    "打开报告文件夹",
    "今日早报",
    "设置",
    "自动保存完成的报告",
    "更改报告文件夹…",
    "每日早报提醒（8:30）",
    "登录时打开 QUOV",
    "退出 QUOV",
    "选择 QUOV 保存报告的位置",
    "选择要让 QUOV 读取的交易文件夹",
    "交易文件夹…",
    "第 {n} 页",
    "第 {n} 张幻灯片",
    "第 {n} 部分",
    "第 {a}–{b} 页",
    "第 {a}–{b} 张幻灯片",
    "QUOV 回答",
    "来自您文件的来源",
    "QUOV 表格",
    "QUOV 初评",
    "请对我交易文件夹中的材料「{name}"
    "」做一份初评（材料文字已附上）。约一页：资产是什么（靶点、药物类型、适应症、阶段、所属公司）；"
    "关键数据；材料中的交易条款；与 QUOV "
    "数据中竞品和近期交易的比较；主要风险；以及下一步应向公司提出的问题。",
    "初评：{name}",
    "初评已完成",
    "无法完成一份材料的初评",
    "此账号暂不支持根据您的文件初评",
    "「{name}」中有 {n} 份新材料",
    "打开交易文件夹，选择需要初评的材料。每次初评都会使用 QUOV 点数。",
    "根据日历准备会议",
    "会议简报",
    "请帮我准备今天 {time} "
    "与{name}的会议。约一页：对方是谁；其管线和核心资产；近期交易、融资和新闻；对方在与我们的 BD "
    "沟通中可能想要什么；以及我应该提出的问题。",
    "会议简报 – {name}",
    "会议简报已就绪：{name}",
    "会议准备已开启",
    "与 QUOV 已知公司的会议开始前约两小时，会为您准备好简报。QUOV "
    "根据参会者的工作邮箱域名识别公司；只发送公司名称和时间，不发送会议标题、备注或姓名。每份简报都"
    "会使用点数。",
    "QUOV 无法读取您的日历",
    "请确认桌面的日历服务正在运行，并已在日历应用中设置好日历，然后再次开启会议准备。",
    "关于 QUOV",
    "退出",
    "撤销",
    "重做",
    "剪切",
    "复制",
    "粘贴",
    "全选",
    "切换全屏",
    "最小化",
    "缩放",
    "关闭窗口",
    "取消(_C)",
    "打开(_O)",
};

// The search resumes behind the inserted text, so a value that itself contains the placeholder is
// not expanded again and the loop ends. The searched text must not be empty, since an empty one
// matches at every position and the loop would not finish.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The tables and the literals they view last as long as the program, so callers may keep the
// reference or any text from it.
const UiTexts& english_ui_texts() {
    return kEnglish;
}
const UiTexts& chinese_ui_texts() {
    return kChinese;
}

// Two calls can give different languages if the environment changes between them; code that needs
// matching texts should keep one reference.
const UiTexts& ui_texts() {
    return system_language_is_chinese() ? kChinese : kEnglish;
}

bool is_chinese_locale(std::optional<std::string_view> locale) {
    // The length is tested before the two characters are read. Only those two count: "zh_CN.UTF-8"
    // and "ZH-TW" match, while "en_US" and "z" do not.
    if (!locale || locale->size() < 2) return false;
    // Lowers ASCII letters by hand, so the result does not depend on the C locale and a negative
    // char causes no trouble, as it would with std::tolower.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower((*locale)[0]) == 'z' && lower((*locale)[1]) == 'h';
}

std::optional<std::string> system_locale() {
    // The order gettext itself honours: LANGUAGE may list several languages, the first one leads.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset, and the next one is tried.
        if (value == nullptr || *value == '\0') continue;
        std::string text = value;
        // With LANGUAGE=zh_CN:en and LANG=en_US.UTF-8 the result is "zh_CN". If the text starts
        // with a colon, nothing is left after the cut and the search goes on to the next variable,
        // not to the second entry.
        if (auto colon = text.find(':'); colon != std::string::npos) text.resize(colon);
        if (text.empty()) continue;
        return text;
    }
    return std::nullopt;
}

bool system_language_is_chinese() {
    // The callee gets a view into the temporary string returned here, which lives until the call
    // is over; storing that view would leave it dangling.
    return is_chinese_locale(system_locale());
}

std::string fill_count(std::string_view text, std::uint64_t count) {
    // The form is chosen before the number goes in. "{n} new signal|{n} new signals" gives "1 new
    // signal" for 1 and "0 new signals" for 0.
    if (auto bar = text.find('|'); bar != std::string_view::npos)
        text = count == 1 ? text.substr(0, bar) : text.substr(bar + 1);
    return replace_all(std::string(text), "{n}", std::to_string(count));
}

// The field is given with its braces, and a text without it comes back unchanged. When calls are
// chained, a later call also scans values put in earlier, so a name containing "{time}" would be
// altered by a following fill of {time}.
std::string fill_field(std::string_view text, std::string_view field, std::string_view value) {
    return replace_all(std::string(text), field, value);
}

std::string fill_range(std::string_view text, std::uint32_t a, std::uint32_t b) {
    // The first number consists of digits alone and so cannot bring in a "{b}" for the outer call.
    // "p. {a}–{b}" with 3 and 7 gives "p. 3–7"; the numbers are used as given, without putting
    // them in order.
    return replace_all(replace_all(std::string(text), "{a}", std::to_string(a)), "{b}",
                       std::to_string(b));
}

}  // namespace quov
