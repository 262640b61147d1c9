// The look-up over the fake shell: what a selection read gives, opening over another program or
// from inside, hiding with and without giving the focus back, the shortcut, and the commands.
#include "shell/lookup.h"
#include "core/commands.h"
#include "shell/panel.h"
#include "support/shell_support.h"

#include "platform/fake/palettes_fake.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace quov {
namespace {

using selection::ReadKind;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::ShellTest;

const Caller kLookupPage{"lookup", "quov://localhost"};
// In decimal this is 27262983, the number that the activate_foreign calls below are compared with.
constexpr web::ForeignWindow kEditor = 0x1a00007;

// Starts each test with the editor as the active foreign window, so a look-up opens over another
// program unless focus() names a window of this one. The state of the fakes is reached under
// fake_web::lock(), because the selection is read on a worker while the test runs on.
class Lookup : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fake_palettes::reset();
        forget_lookup_state();
        // Bodies left from an earlier test are taken off before the look-up's own are registered.
        detach_all_command_bodies();
        register_lookup_commands();
        std::lock_guard guard(fake_web::lock());
        auto& s = fake_palettes::state();
        s.active_foreign = kEditor;
        s.foreign_windows = {kEditor};
        // Lies to the right of a screen 1920 wide, so a palette placed on the wrong monitor shows
        // in its x coordinate.
        s.pointer_monitor = web::Monitor{1920, 0, 1280, 800, 1, false};
        fake_web::recorded().windows.insert("web");
    }
    void TearDown() override {
        detach_all_command_bodies();
        ShellTest::TearDown();
    }

    void select(ReadKind kind, std::optional<std::string> text) {
        std::lock_guard guard(fake_web::lock());
        fake_palettes::state().selection = {kind, std::move(text)};
    }
    void focus(std::optional<std::string> window) {
        std::lock_guard guard(fake_web::lock());
        fake_palettes::state().focused = std::move(window);
    }
    std::vector<std::uint32_t> selection_reads() {
        std::lock_guard guard(fake_web::lock());
        return fake_palettes::state().selection_reads;
    }
    // toggle_lookup hands the reading to the worker pool: wait for the window to come up.
    bool wait_for_call(const std::string& call) {
        // Gives up after 500 rounds of 5 ms, about 2.5 seconds, so a window that never comes fails
        // the test instead of hanging it.
        for (int i = 0; i < 500; ++i) {
            for (const auto& c : calls())
                if (c == call) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    CommandAnswer call(std::string_view name, std::string_view args = "{}",
                       const Caller& caller = kLookupPage) {
        std::optional<CommandAnswer> answer;
        call_command(caller, name, args, [&](CommandAnswer a) { answer = std::move(a); });
        // The answer may come after call_command has returned, so this waits up to about five
        // seconds. A command that stays silent is reported as a failure with the text "no answer".
        for (int i = 0; i < 1000 && !answer; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return answer.value_or(CommandAnswer{false, "no answer"});
    }
    // The window operations without the visibility queries between them.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (auto& c : calls())
            if (c.rfind("geometry ", 0) != 0) out.push_back(c);
        return out;
    }
    // Opens the look-up over the editor, as the shortcut would, and forgets the calls so far.
    void open_over_editor(const char* selected) {
        // The selection has to be in place before the toggle, because the worker may read it at
        // once.
        select(ReadKind::Selection, selected);
        toggle_lookup(4242);
        // Waiting for the palette to be presented keeps calls of the opening from landing after
        // the clear below. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(wait_for_call("present lookup 4242"));
        clear_calls();
    }
};

// Selected text has its white space folded and is cut to 200 characters. Text that comes with
// NeedsPermission is treated differently: up to 80 characters are kept, and anything longer is
// dropped altogether, while the source still says that permission is needed.
TEST(LookupText, ASelectionReadGivesTheTextAndItsSource) {
    struct Case {
        ReadKind kind;
        std::optional<std::string> text;
        std::string state_text;
        LookupSource source;
    } cases[] = {
        {ReadKind::Selection, "  ACME\n Bio ", "ACME Bio", LookupSource::Selection},
        {ReadKind::Selection, std::string(300, 'a'), std::string(200, 'a'),
         LookupSource::Selection},
        {ReadKind::Nothing, std::nullopt, "", LookupSource::None},
        {ReadKind::NeedsPermission, std::string(80, 'c'), std::string(80, 'c'),
         LookupSource::NeedsPermission},
        // Folded first: 81 characters that fold to 80 are still offered.
        {ReadKind::NeedsPermission, std::string(40, 'c') + "  " + std::string(39, 'c'),
         std::string(40, 'c') + " " + std::string(39, 'c'), LookupSource::NeedsPermission},
        {ReadKind::NeedsPermission, std::string(81, 'c'), "", LookupSource::NeedsPermission},
        {ReadKind::NeedsPermission, std::nullopt, "", LookupSource::NeedsPermission},
    };
    for (const auto& c : cases) {
        LookupState state = state_from_selection({c.kind, c.text});
        EXPECT_EQ(state.text, c.state_text) << c.text.value_or("(none)");
        EXPECT_EQ(state.source, c.source);
        // Holds even when nothing was selected, since a selection is only read over another
        // program.
        EXPECT_TRUE(state.opened_over_other_app);
    }
}

TEST_F(Lookup, TheShortcutOverAnotherProgramOpensFilledAndCentredOnThePointersMonitor) {
    select(ReadKind::Selection, "  ACME\n Bio ");
    on_lookup_shortcut({std::string(kLookupAccelerator), 4242});
    ASSERT_TRUE(wait_for_call("present lookup 4242"));
    // The order matters: the window is created hidden, made a palette and moved before it is
    // presented, so it does not appear in the wrong place first. The monitor begins at 1920 and is
    // 1280 wide, so x = 2240 leaves 320 on the left and centres a palette 640 wide.
    EXPECT_THAT(calls(),
                ElementsAre("create lookup quov://localhost/lookup.html hidden",
                            "make_palette lookup", "move lookup 2240,170", "present lookup 4242"));
    // The number that came with the shortcut is handed on to the selection read as well as to the
    // presenting.
    EXPECT_THAT(selection_reads(), ElementsAre(4242u));
    auto state = lookup_state_now();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->text, "ACME Bio");
    EXPECT_TRUE(state->opened_over_other_app);
    EXPECT_EQ(state->previous_window, kEditor);
    // Taken only now, because selection_reads() above takes the same lock itself.
    std::lock_guard guard(fake_web::lock());
    EXPECT_EQ(fake_web::recorded().state["lookup"].spec.title, "QUOV Look-up");
    // The page is told about the new look-up by a script, which does nothing if the page has not
    // defined the function yet.
    EXPECT_THAT(fake_web::recorded().scripts,
                Contains(std::pair<std::string, std::string>{
                    "lookup", "window.quovLookupOpened && window.quovLookupOpened()"}));
}

// The first accelerator lacks Shift and the second adds Control; the match must be exact.
TEST_F(Lookup, OtherShortcutsAreIgnored) {
    on_lookup_shortcut({"<Alt>b", 1});
    on_lookup_shortcut({"<Alt><Shift><Control>b", 1});
    // There is no event to wait for when nothing should happen, so the worker gets a moment in
    // which a wrong call would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(selection_reads().empty());
}

TEST_F(Lookup, FromInsideTheProgramItOpensEmptyWithoutReadingTheSelection) {
    // A focused window of this program is what makes the toggle skip the selection read.
    focus("main");
    select(ReadKind::Selection, "should not be read");
    toggle_lookup(77);
    ASSERT_TRUE(wait_for_call("present lookup 77"));
    EXPECT_TRUE(selection_reads().empty());
    auto state = lookup_state_now();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->text, "");
    EXPECT_EQ(state->source, LookupSource::None);
    EXPECT_FALSE(state->opened_over_other_app);

    // Escape then leaves the program in front.
    clear_calls();
    EXPECT_TRUE(call("lookup_close").ok);
    // There was no previous window of another program, so no activate_foreign follows the hiding.
    EXPECT_THAT(actions(), ElementsAre("hide lookup"));
}

TEST_F(Lookup, EscapeAndASecondPressGiveTheFocusBackOtherHidingsDoNot) {
    open_over_editor("ACME");
    EXPECT_TRUE(call("lookup_close").ok);
    EXPECT_THAT(actions(), ElementsAre("hide lookup", "activate_foreign 27262983"));

    open_over_editor("ACME");
    // No new selection is read for this press; it hides the palette just as lookup_close does.
    toggle_lookup(5000);  // the palette is in front: the second press
    EXPECT_THAT(actions(), ElementsAre("hide lookup", "activate_foreign 27262983"));

    open_over_editor("ACME");
    // The focus has already gone elsewhere, so hiding with false must not pull it back to the
    // editor.
    fake_palettes::lose_focus("lookup");
    hide_lookup(false);
    EXPECT_THAT(actions(), ElementsAre("hide lookup"));

    // Hidden already: nothing to hide and nobody to give the focus back to.
    clear_calls();
    hide_lookup(true);
    EXPECT_TRUE(actions().empty());
}

TEST_F(Lookup, AProgramThatWentAwayIsOnlyLogged) {
    open_over_editor("ACME");
    {
        // The inner block releases the lock before the command runs, since the command needs the
        // fakes as well.
        std::lock_guard guard(fake_web::lock());
        fake_palettes::state().foreign_windows.clear();
    }
    // The close still succeeds: the palette is hidden, and only the return of the focus fails.
    EXPECT_TRUE(call("lookup_close").ok);
    EXPECT_THAT(log_text(), HasSubstr("could not return to the previous app: the window is gone"));
}

TEST_F(Lookup, AWindowThatCannotBeBuiltIsLoggedAndTriedAgainNextTime) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures["create"] = "no display";
    }
    // Runs the task directly instead of through toggle_lookup, so its effects can be checked at
    // once without waiting.
    lookup_task(true, 0, 0);
    EXPECT_THAT(log_text(), HasSubstr("could not create the look-up panel: no display"));
    {
        std::lock_guard guard(fake_web::lock());
        fake_web::recorded().failures.clear();
    }
    // The failed attempt is not remembered, so the next one builds the window and presents it.
    lookup_task(true, 0, 0);
    EXPECT_THAT(calls(), Contains("present lookup 0"));
}

TEST_F(Lookup, ARefusedGrabIsAWarning) {
    {
        std::lock_guard guard(fake_web::lock());
        fake_palettes::state().refuse_grab = "<Alt><Shift>b is taken by another program";
    }
    // The call returns normally: without the grab the shortcut is missing, but nothing else stops.
    register_lookup_shortcut();
    EXPECT_THAT(log_text(), HasSubstr("[quov_desktop::lookup][WARN] could not register the look-up "
                                      "shortcut: <Alt><Shift>b is taken by another program"));
}

TEST_F(Lookup, StateAnswersTheNewestLookUp) {
    // Before the first look-up: empty texts.
    auto before = call("lookup_state");
    ASSERT_TRUE(before.ok);
    // The region is null and the texts are empty rather than absent, so the page finds the same
    // keys before and after the first look-up.
    EXPECT_EQ(before.json, R"({"query":"","source":"","shortcut":"Alt+Shift+B","region":null,)"
                           R"("can_read_selection":true})");
    // The region is read when the command runs, so this change shows in the next answer.
    write_settings("china", true);
    open_over_editor("ACME\nBio");
    EXPECT_EQ(call("lookup_state").json,
              R"({"query":"ACME Bio","source":"selection","shortcut":"Alt+Shift+B",)"
              R"("region":"china","can_read_selection":true})");
}

TEST_F(Lookup, AskOpensTheChatWithTheFoldedQuestion) {
    write_settings("global", true);
    open_over_editor("ACME");
    std::string question = std::string(1500, 'q') + " \n " + std::string(1000, 'r');
    ASSERT_TRUE(call("lookup_ask", nlohmann::json{{"question", question}}.dump()).ok);
    // The white space between the parts folds to one space, which the address writes as a plus
    // sign. The question is cut to 2000 characters: 1500 + 1 + 499.
    std::string asked = std::string(1500, 'q') + "+" + std::string(499, 'r');
    EXPECT_THAT(calls(), Contains("navigate main quov://localhost/chat.html?ask=" + asked));
    EXPECT_THAT(calls(), Contains("hide lookup"));
    // The chat in the main window is meant to be in front now, so the focus is not given back to
    // the editor.
    EXPECT_THAT(calls(), Not(Contains(HasSubstr("activate_foreign"))));
}

TEST_F(Lookup, OpenSendsSitePagesToTheWebWindowAndKeepsThePaletteOnRefusal) {
    write_settings("global", true);
    open_over_editor("ACME");
    // A page of the site must begin with a slash. The refusal comes before the palette is hidden,
    // so the user can still see it and try again.
    auto refused = call("lookup_open", R"({"link":"no-slash"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, "not a QUOV page: no-slash");
    EXPECT_THAT(calls(), Not(Contains("hide lookup")));

    EXPECT_TRUE(call("lookup_open", R"({"link":"/company/ACME_Bio"})").ok);
    EXPECT_THAT(calls(), Contains(HasSubstr("navigate web")));
    EXPECT_THAT(calls(), Contains("hide lookup"));
}

// Without a region the main window is shown and the web window is left alone. Once a region is
// written, the same command takes the web window to a page.
TEST_F(Lookup, ShowMainSignsInOrShowsTheRegionPicker) {
    open_over_editor("ACME");
    EXPECT_EQ(call("lookup_show_main").json, "null");
    EXPECT_THAT(calls(), Contains("show main"));
    EXPECT_THAT(calls(), Not(Contains(HasSubstr("navigate web"))));

    write_settings("global", true);
    open_over_editor("ACME");
    EXPECT_EQ(call("lookup_show_main").json, "null");
    EXPECT_THAT(calls(), Contains(HasSubstr("navigate web")));
}

TEST_F(Lookup, AllowingOnlyLogsThatReadingIsAllowed) {
    open_over_editor("ACME");
    EXPECT_EQ(call("lookup_allow_selection").json, "null");
    // Here too the palette is hidden without returning the focus to the editor.
    EXPECT_THAT(actions(), ElementsAre("hide lookup"));
    EXPECT_THAT(log_text(), HasSubstr("look-up selection permission currently allowed: true"));
}

TEST_F(Lookup, OnlyTheLookUpWindowMayCallItsCommands) {
    for (const char* name : {"lookup_state", "lookup_close", "lookup_ask", "lookup_open",
                             "lookup_show_main", "lookup_allow_selection"}) {
        // The origin is the same as the look-up's, so the window label decides. The arguments are
        // empty even for commands that need some, and the answer is still the refusal, so
        // permission is checked first.
        auto answer = call(name, "{}", Caller{"main", "quov://localhost"});
        EXPECT_EQ(answer.json, std::string("Command ") + name + " not allowed by ACL");
    }
}

}  // namespace
}  // namespace quov
