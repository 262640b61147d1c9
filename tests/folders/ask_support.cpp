/*
 * Sets up the process-wide state the question tests run on and gives them short ways into it. The
 * first call that needs the store makes two temporary folders, points the settings at one and
 * starts the folder index in the other, unless an index is already running; later calls reuse
 * them. reset_service brings the fake service, cookies and language to a known start, and
 * clear_store empties the tables, so a test that wants both calls both. The row helpers and the
 * commands under test work on the same store.
 */
#include "ask_support.h"

#include "core/commands.h"
#include "folders/ask_commands.h"
#include "folders/folders_commands.h"
#include "folders/index.h"
#include "platform/fake/cookies_fake.h"
#include "readers/terms.h"
#include "support/command_call.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace quov::testing_support {
namespace {

namespace fs = std::filesystem;

// One index and one settings folder for the whole program, as in the application.
struct Environment {
    // The settings are written ahead of the early return, so they are in place even when the index
    // was started elsewhere.
    Environment() {
        ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
        fs::create_directories(config / "com.quov.desktop");
        std::ofstream(config / "com.quov.desktop" / "settings.json") << R"({"region": "global"})";
        // Another test of the same program may have started the process's index already.
        if (running_folder_index()) return;
        FolderIndexOptions options;
        // Every file yields no text, so passages come only from add_passage.
        options.extract = [](const std::string&) -> Outcome { return OutcomeNoText{}; };
        start_folder_index_in((data / "data").string(), options);
    }
    TempFolder data;
    TempFolder config;
};

// Never destroyed: the index goes on running until the process ends. Its folders go at exit.
Environment& environment() {
    static Environment* instance = [] {
        auto* made = new Environment;
        // The handler runs after the static pointer is set, so calling environment() inside it
        // returns the existing object. The error_code overload keeps a failed removal from
        // throwing during exit.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(environment().data.path(), ignored);
            fs::remove_all(environment().config.path(), ignored);
        });
        return made;
    }();
    return *instance;
}

}  // namespace

fake_service::FakeService& fake() {
    // Made on first use and never freed, so references handed out stay valid until the process
    // ends.
    static fake_service::FakeService* instance = new fake_service::FakeService;
    return *instance;
}

void use_language(const char* language) {
    ::setenv("LANGUAGE", language, 1);
}

void reset_service() {
    environment();
    ::setenv("QUOV_TEST_SERVICE_PORT", std::to_string(fake().port()).c_str(), 1);
    use_language("en_US");
    fake().reset();
    fake().watch_store(store_path());
    fake_cookies::reset();
    // This cookie is what signs the test in; it has to follow the cookie reset.
    fake_cookies::set_cookies(
        "main", {web::Cookie{"quov_token", std::string(fake_service::kFakeToken), "127.0.0.1"}});
}

std::string store_path() {
    environment();
    return running_folder_index()->store_path;
}

// A failed ASSERT leaves only this function: the test is marked as failed, but the caller goes on.
void sql(const std::string& text) {
    auto db = folder_index();
    ASSERT_TRUE(db.ok()) << db.error_text();
    auto done = exec_sql(db->get(), text.c_str());
    ASSERT_TRUE(done.ok()) << text << ": " << done.error_text();
}

// Returns -1 when the statement cannot be prepared, fails or gives no row, which no expected count
// can equal.
std::int64_t scalar(const std::string& text) {
    auto db = folder_index();
    auto stmt = Statement::prepare(db->get(), text);
    if (!stmt) {
        ADD_FAILURE() << text << ": " << stmt.error_text();
        return -1;
    }
    auto row = stmt->step();
    if (!row || !*row) return -1;
    return *stmt->int64(0);
}

void clear_store() {
    environment();
    // Turns, passages and files go before folders because the store enforces foreign keys. The
    // trigger goes first, since a test may have left it behind.
    sql("DROP TRIGGER IF EXISTS sent_fails; DELETE FROM passages_fts; DELETE FROM turns; "
        "DELETE FROM passages; DELETE FROM files; DELETE FROM folders; DELETE FROM sent;");
}

FolderId add_folder(const std::string& path) {
    auto db = folder_index();
    return add_folder_row(db->get(), path)->id;
}

std::int64_t add_passage(FolderId folder, const std::string& rel_path, const std::string& text,
                         const std::string& unit, std::uint32_t number,
                         const std::optional<std::string>& name) {
    auto db = folder_index();
    std::int64_t file_id = 0;
    {
        // The first passage of a path inserts its file with a count of 1; a second one for the
        // same path raises it to 2 and gets the same file id back.
        auto file = Statement::prepare(db->get(), R"(INSERT INTO files
            (folder_id, rel_path, kind, size, modified, status, passages)
            VALUES (?1, ?2, 'pdf', 1, 1, 'read', 1)
            ON CONFLICT(folder_id, rel_path) DO UPDATE SET passages = passages + 1 RETURNING id)");
        file->bind(1, folder).bind(2, std::string_view(rel_path));
        EXPECT_TRUE(*file->step());
        file_id = *file->int64(0);
    }
    auto passage = Statement::prepare(db->get(), R"(INSERT INTO passages
        (file_id, unit, number, name, ordinal, text) VALUES (?1, ?2, ?3, ?4, 0, ?5))");
    passage->bind(1, file_id)
        .bind(2, std::string_view(unit))
        .bind(3, std::int64_t{number})
        .bind(4, name)
        .bind(5, std::string_view(text));
    EXPECT_TRUE(passage->run().ok());
    // The highest id is the row just inserted, as long as nothing else adds passages meanwhile.
    const std::int64_t id = scalar("SELECT max(id) FROM passages");
    auto terms =
        Statement::prepare(db->get(), "INSERT INTO passages_fts (rowid, terms) VALUES (?1, ?2)");
    // The search row takes the passage's id as its rowid and holds the output of passage_terms
    // instead of the raw text.
    terms->bind(1, id).bind(2, std::string_view(passage_terms(text)));
    EXPECT_TRUE(terms->run().ok());
    return id;
}

CommandResult call(std::string_view name, const nlohmann::ordered_json& args) {
    register_ask_commands();
    register_folder_commands();
    auto answer = testing_support::call_from_main_page(name, args.dump());
    // A failed answer is passed on as plain text, not parsed.
    if (!answer.ok) return {false, {}, answer.json};
    return {true, nlohmann::ordered_json::parse(answer.json), ""};
}

}  // namespace quov::testing_support
