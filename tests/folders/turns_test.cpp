/*
 * Builds source lists and turns by hand and compares the JSON, labels, paths and views made from
 * them with exact expected text. The JSON written by `write_sources` is used in two ways: as the
 * text a turn carries in its sources column and as the expected piece of its view, so the view
 * tests rest on the first test here. The `StoredTurns` tests go further: they put turns in the
 * store with `store_turn` or `insert_turn` and, where that works, read them back through the
 * `deals_history` command.
 */
#include "folders/turns.h"

#include "answers/answer.h"
#include "ask_support.h"

#include <gtest/gtest.h>

namespace quov {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

// The absent name must come out as null and the quotes in the text must be escaped, so a
// comparison with this source's JSON covers both.
Source deck_source() {
    return Source{1, "decks/Deck.pdf", Unit::Slide, 3, std::nullopt, "Upfront \"20\" million"};
}

TEST(Turns, SourceJsonIsCompactWithItsKeysInOrder) {
    // Compared as text, since parsing both sides would hide spaces between the tokens.
    EXPECT_EQ(write_sources({deck_source()}),
              R"([{"number":1,"file":"decks/Deck.pdf","unit":"slide","page":3,"name":null,)"
              R"("text":"Upfront \"20\" million"}])");
    EXPECT_EQ(write_sources({}), "[]");

    Source named = deck_source();
    // An empty name is not the same as no name: "" must survive the round trip as "" and must not
    // turn into null.
    named.name = "";
    auto back = read_sources(write_sources({deck_source(), named}));
    ASSERT_TRUE(back.ok()) << back.error_text();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].name, std::nullopt);
    EXPECT_EQ((*back)[1].name, std::optional<std::string>(""));
    EXPECT_EQ((*back)[1].unit, Unit::Slide);
    EXPECT_EQ((*back)[1].text, "Upfront \"20\" million");
}

TEST(Turns, UnreadableSourceLists) {
    // The entries below differ from this readable one in a single respect where they hold a
    // source, so each refusal has one cause.
    const std::string good = R"({"number":1,"file":"a.pdf","unit":"page","page":1,"text":"t"})";
    EXPECT_TRUE(read_sources("[" + good + "]").ok());  // `name` may be left out
    // The sources refused here have, in turn, an unknown unit, no page, a negative number, a page
    // too large, a repeated key and a file that is a number. 4294967296 is 2^32, one more than an
    // unsigned 32-bit number can hold, so it must be refused and not wrap round to page 0. The
    // repeated key is refused even though both values are valid, so neither silently wins.
    for (std::string bad : {
             std::string("{}"),
             std::string("not json"),
             std::string(R"([{"number":1,"file":"a.pdf","unit":"chapter","page":1,"text":"t"}])"),
             std::string(R"([{"number":1,"file":"a.pdf","unit":"page","text":"t"}])"),
             std::string(R"([{"number":-1,"file":"a.pdf","unit":"page","page":1,"text":"t"}])"),
             std::string(
                 R"([{"number":1,"file":"a.pdf","unit":"page","page":4294967296,"text":"t"}])"),
             std::string(
                 R"([{"number":1,"number":2,"file":"a.pdf","unit":"page","page":1,"text":"t"}])"),
             std::string(R"([{"number":1,"file":7,"unit":"page","page":1,"text":"t"}])"),
         }) {
        EXPECT_FALSE(read_sources(bad).ok()) << bad;
    }
}

TEST(Turns, LocatorLabelsInBothLanguages) {
    struct Case {
        Unit unit;
        std::uint32_t number;
        std::optional<std::string> name;
        // A name replaces the whole label and is not translated, which is why "Budget" stands in
        // both columns. A name that is present but empty also counts: page 9 then gets an empty
        // label and not "p. 9".
        std::string english, chinese;
    } cases[] = {
        {Unit::Page, 3, std::nullopt, "p. 3", "第 3 页"},
        {Unit::Slide, 2, std::nullopt, "slide 2", "第 2 张幻灯片"},
        {Unit::Sheet, 4, std::nullopt, "part 4", "第 4 部分"},
        {Unit::Section, 1, std::nullopt, "part 1", "第 1 部分"},
        {Unit::Sheet, 4, "Budget", "Budget", "Budget"},
        {Unit::Page, 9, "", "", ""},
    };
    for (const auto& c : cases) {
        use_language("en_US");
        EXPECT_EQ(locator_label(c.unit, c.number, c.name), c.english);
        use_language("zh_CN");
        EXPECT_EQ(locator_label(c.unit, c.number, c.name), c.chinese);
    }
    // The chosen language outlasts the loop, so English is put back before other tests of this
    // program ask for text.
    use_language("en_US");
}

TEST(Turns, FileNamesAndSavedPaths) {
    EXPECT_EQ(file_name_of("decks/2024/Deck.pdf"), "Deck.pdf");
    EXPECT_EQ(file_name_of("Deck.pdf"), "Deck.pdf");
    // What follows the last slash is the name, so a path ending in a slash has an empty one.
    EXPECT_EQ(file_name_of("decks/"), "");

    EXPECT_EQ(relative_saved_path(std::nullopt), std::nullopt);
    EXPECT_EQ(relative_saved_path(std::filesystem::path("QUOV answers/Answer.docx")),
              std::optional<std::string>("QUOV answers/Answer.docx"));
    // The byte FF can never occur in UTF-8. It is replaced by U+FFFD, whose UTF-8 form is the
    // three bytes EF BF BD, because the path ends up in JSON, which has to be valid text.
    EXPECT_EQ(relative_saved_path(std::filesystem::path("a/\xff.docx")),
              std::optional<std::string>("a/\xEF\xBF\xBD.docx"));
}

TEST(Turns, TurnViewJson) {
    Turn turn;
    turn.id = 7;
    turn.folder_id = 3;
    turn.asked_at = 1700000000;
    turn.kind = "question";
    turn.question = "What is the upfront?";
    // One answer covers two derived fields: [L1] becomes a citation in the HTML, and the table
    // makes `has_table` true.
    turn.answer = "USD 20 million [L1].\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    // Sources and saved files are held in a turn as JSON text, so the view has to parse both
    // again.
    turn.sources = write_sources({deck_source()});
    turn.saved_files = R"(["QUOV answers/a.docx"])";
    // The second argument is how many sources the answer may cite; with 1, [L1] points at a real
    // source and is marked up as a citation.
    const std::string html = render_answer(turn.answer, 1);
    EXPECT_NE(html.find("cite"), std::string::npos);

    // The dumped text fixes the order of the keys as well as their values. The folder's id is set
    // above but is not part of the view.
    EXPECT_EQ(write_turn_view(turn_view(turn)).dump(),
              R"({"id":7,"kind":"question","question":"What is the upfront?","html":)" +
                  ordered_json(html).dump() + R"(,"sources":)" + write_sources({deck_source()}) +
                  R"(,"conversation_id":null,"conversation_url":null,"partial":false,)"
                  R"("has_table":true,"files":["QUOV answers/a.docx"],"asked_at":1700000000})");
}

TEST(Turns, AnUnreadableSourcesColumnShowsNoSourcesButKeepsItsAnswer) {
    Turn turn;
    turn.kind = "review";
    turn.question = "decks/Deck.pdf";
    turn.answer = "See [L1].";
    // This is valid JSON but its source lacks the required keys, whereas "oops" below is no JSON
    // at all. Both must end as empty lists without failing the view.
    turn.sources = R"([{"number":1}])";
    turn.saved_files = "oops";
    const auto view = write_turn_view(turn_view(turn));
    EXPECT_EQ(view["sources"], ordered_json::array());
    EXPECT_EQ(view["files"], ordered_json::array());
    // The count is that of the readable sources, here 0, so [L1] has nothing to point at and stays
    // without citation markup.
    EXPECT_EQ(view["html"], render_answer("See [L1].", 0));
    EXPECT_EQ(view["html"].get<std::string>().find("cite"), std::string::npos);
    EXPECT_EQ(view["kind"], "review");
    EXPECT_EQ(view["has_table"], false);
}

// One id shown again with another answer, another count of readable sources or other sources,
// as after the store was made anew: each view is made from its own turn, never from an earlier
// one's.
TEST(Turns, ATurnShownAgainIsRenderedFromItsOwnAnswer) {
    const std::string one_source = write_sources({deck_source()});
    Source memo = deck_source();
    memo.file = "memo.docx";
    const std::string other_source = write_sources({memo});
    // The last two rows share their id, answer and count of sources and differ only in the file,
    // so a view remembered by those three alone would show Deck.pdf where memo.docx belongs.
    struct Shown {
        std::string answer, sources;
    } shown[] = {
        {"See [L1].", one_source}, {"See [L1].", one_source},
        {"See [L1].", "[]"},       {"| a |\n|---|\n| [L1] |", one_source},
        {"See [L1].", one_source}, {"See [L1].", other_source},
    };
    for (const Shown& s : shown) {
        Turn turn;
        turn.id = 41;
        turn.kind = "question";
        turn.answer = s.answer;
        turn.sources = s.sources;
        turn.saved_files = "[]";
        const TurnView view = turn_view(turn);
        const std::size_t count = s.sources == "[]" ? 0 : 1;
        EXPECT_EQ(view.html, render_answer(s.answer, count)) << s.answer << " " << s.sources;
        // The table answer is the one row that starts with a bar, so the first character tells
        // what to expect.
        EXPECT_EQ(view.has_table, s.answer.starts_with("|")) << s.answer;
        ordered_json sources = ordered_json::array();
        for (const Source& source : view.sources) sources.push_back(write_source(source));
        EXPECT_EQ(sources.dump(), s.sources);
    }
}

class StoredTurns : public ::testing::Test {
protected:
    void SetUp() override {
        reset_service();
        clear_store();
    }
};

TEST_F(StoredTurns, AStoredTurnComesBackInTheHistory) {
    // The folder's row has to exist before the turn is stored, because the store refuses a turn
    // whose folder it does not know.
    const FolderId folder = add_folder("/deals/turns");
    auto stored = store_turn(NewTurn{folder,
                                     "question",
                                     "Q?",
                                     "A [L1]",
                                     {deck_source()},
                                     std::nullopt,
                                     std::nullopt,
                                     false,
                                     std::nullopt});
    ASSERT_TRUE(stored.ok()) << stored.error_text();
    EXPECT_GT(stored->id, 0);
    // No file was saved with this turn, yet the column holds an empty JSON list and not an empty
    // text, so it can be parsed like any other.
    EXPECT_EQ(stored->saved_files, "[]");
    EXPECT_EQ(stored->sources, write_sources({deck_source()}));

    const auto history = call("deals_history", {{"id", folder}});
    ASSERT_TRUE(history.ok) << history.error;
    ASSERT_EQ(history.value.size(), 1u);
    // The turn returned by `store_turn` must match the row it wrote, or the two views would
    // differ.
    EXPECT_EQ(history.value[0], write_turn_view(turn_view(*stored)));
    EXPECT_EQ(history.value[0]["files"], ordered_json::array());
    EXPECT_TRUE(history.value[0]["conversation_id"].is_null());

    // An id without turns gives an empty list.
    EXPECT_EQ(call("deals_history", {{"id", folder + 100}}).value, ordered_json::array());
}

TEST_F(StoredTurns, HistoryKeepsTheLatest50OldestFirst) {
    const FolderId folder = add_folder("/deals/many");
    const FolderId other = add_folder("/deals/elsewhere");
    auto db = folder_index();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 51; ++i) {
        Turn turn;
        turn.folder_id = folder;
        turn.asked_at = 1000 + i / 3;  // three turns a second: ties are ordered by id
        turn.kind = "question";
        turn.question = "q" + std::to_string(i);
        turn.sources = "[]";
        turn.saved_files = "[]";
        ids.push_back(*insert_turn(db->get(), turn));
        // Each turn is also stored for a second folder, so the rows of both alternate. A limit
        // applied before choosing the folder would leave 25 of the 50 expected turns.
        turn.folder_id = other;
        ASSERT_TRUE(insert_turn(db->get(), turn).ok());
    }
    const auto history = call("deals_history", {{"id", folder}});
    ASSERT_TRUE(history.ok) << history.error;
    std::vector<std::int64_t> seen;
    for (const auto& view : history.value) seen.push_back(view["id"].get<std::int64_t>());
    // The cut falls inside a tie: q0, q1 and q2 all carry the second 1000, and only q0, with the
    // lowest id, is dropped.
    EXPECT_EQ(seen, std::vector<std::int64_t>(ids.begin() + 1, ids.end()));
}

TEST_F(StoredTurns, ATurnOfAFolderThatIsGoneIsRefused) {
    auto stored = store_turn(NewTurn{
        987654, "question", "Q?", "A", {}, std::nullopt, std::nullopt, false, std::nullopt});
    ASSERT_FALSE(stored.ok());
    // SQLite enforces foreign keys only on connections where this is switched on, so the test also
    // shows that the store's connection does that.
    EXPECT_NE(stored.error_text().find("FOREIGN KEY"), std::string::npos) << stored.error_text();
}

}  // namespace
}  // namespace quov
