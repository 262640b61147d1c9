// The report commands through the dispatcher as the main window's page calls them, against the
// fake service: the rows and one report as the pages get them, files opened from the reports
// folder or fetched into it, and each command's rejections.
#include "online/report_commands.h"

#include "core/commands.h"
#include "online/reports.h"
#include "online/reports_support.h"
#include "platform/fake/opener_fake.h"
#include "support/command_call.h"

#include <gmock/gmock.h>

#include <fstream>

namespace quov {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::call_from_main_page;

// Runs report commands by name, with their arguments as JSON text, against the fake service.
// `call` and `rejection` each assert the outcome they expect, so a test body compares only the
// answer itself.
class ReportCommands : public testing_support::ReportsTest {
protected:
    // The base set-up resets the fakes and settings first. Command bodies left attached are then
    // dropped, so that the report commands are the ones registered when the test body starts.
    void SetUp() override {
        ReportsTest::SetUp();
        detach_all_command_bodies();
        register_report_commands();
    }
    // The bodies go before the base fixture is taken down, the reverse of the set-up order.
    void TearDown() override {
        detach_all_command_bodies();
        ReportsTest::TearDown();
    }
    // The check does not stop the test, so a rejected call still reaches the parse. Rejections are
    // bare words such as `busy`, which are not JSON, so the parse then throws and the test fails
    // there as well.
    json call(std::string_view name, const json& args) {
        auto answer = call_from_main_page(name, args.dump());
        EXPECT_TRUE(answer.ok) << name << " rejected: " << answer.json;
        return json::parse(answer.json);
    }
    // The text comes back unparsed, because a rejection is plain text and not a JSON value.
    std::string rejection(std::string_view name, const json& args) {
        auto answer = call_from_main_page(name, args.dump());
        EXPECT_FALSE(answer.ok) << name << " answered " << answer.json;
        return answer.json;
    }
    // Each entry is a verb and a path: "file " for something opened, "reveal " for something shown
    // in its folder.
    std::vector<std::string> opened() { return fake_opener::snapshot().calls; }
};

// Row a has an unreadable finish time, so its creation time is used. Row b takes its phase from
// `state`, not `status`, and its blank title gives way to the type's name; `kind` stays null
// there, as the title already says it. Row c has an unlisted slug, which is turned into words. Its
// time, 12:00:00.999 at +08:00, is 04:00:00.999 UTC, hence 1714536000999.
TEST_F(ReportCommands, RowsKeepTheServicesOrderAndNameTheirParts) {
    service().set_report_types(
        R"({"services":[{"slug":"deal-scan","display_name":" Deal scan "}]})");
    service().script_report_tasks({json{
        {"items", json::array({
                      {{"task_id", "a"},
                       {"slug", "deal-scan"},
                       {"status", "done"},
                       {"title", " Mine "},
                       {"created_at", "2024-05-01 12:00:00"},
                       {"finished_at", "never"}},
                      {{"task_id", "b"},
                       {"slug", "deal-scan"},
                       {"status", "x"},
                       {"state", "queued"},
                       {"title", "  "}},
                      {{"task_id", "c"},
                       {"slug", "target_map"},
                       {"status", "cancelled"},
                       {"finished_at", "2024-05-01T12:00:00.999+08:00"}},
                  })}}.dump()});
    json rows = call("app_reports", json::object());
    EXPECT_EQ(rows, json::parse(R"([
        {"task_id":"a","title":"Mine","kind":"Deal scan","phase":"ready","at":1714564800000,
         "saved":null},
        {"task_id":"b","title":"Deal scan","kind":null,"phase":"running","at":null,"saved":null},
        {"task_id":"c","title":"Target map","kind":null,"phase":"stopped","at":1714536000999,
         "saved":null}])"));
    // The list is the first thing asked for, with the limit in the query.
    EXPECT_EQ(targets()[0], "/api/reports/tasks?limit=40");
}

// The fake sends all 5000 tasks whatever limit was asked for, so the cut has to happen on this
// side. The first 40 are kept, t0 to t39.
TEST_F(ReportCommands, RowsStopAtTheLimitHoweverManyAreSent) {
    json items = json::array();
    for (int i = 0; i < 5000; ++i)
        items.push_back({{"task_id", "t" + std::to_string(i)}, {"status", "done"}});
    service().script_report_tasks({json{{"items", items}}.dump()});
    json rows = call("app_reports", json::object());
    ASSERT_EQ(rows.size(), kListedTaskLimit);
    EXPECT_EQ(rows.back()["task_id"], "t39");
}

TEST_F(ReportCommands, ARowNamesItsSavedCopyWhileTheFileIsThere) {
    fs::create_directories(reports_folder());
    auto copy = reports_folder() / "Scan.docx";
    std::ofstream(copy) << "d";
    // This replaces the whole settings file, so the region has to be written again beside the
    // saved copy.
    json settings{{"region", "global"},
                  {"saved_reports", {{{"task_id", "a"}, {"path", copy.string()}}}}};
    std::ofstream(settings_file()) << settings.dump();
    list_tasks({task("a", "done")});
    EXPECT_EQ(call("app_reports", json::object())[0]["saved"], "Scan.docx");
    // Only the file goes; its entry stays in the settings. A row must therefore look at the disk
    // and not trust the entry alone.
    fs::remove(copy);
    EXPECT_EQ(call("app_reports", json::object())[0]["saved"], nullptr);
}

// Files come back as docx, xlsx, pdf and then the rest, with lower-case formats, and the one with
// a blank name is dropped. A blank error becomes a null message, while a real one keeps its
// leading blanks.
TEST_F(ReportCommands, OneReportWithItsFilesInOrder) {
    service().set_report_status("r", R"({"status":"done","error":"   ","result":{
        "markdown":"# Title\n\nText <script>x</script>",
        "files":[{"filename":"a.pdf","format":"PDF"},{"filename":"  ","format":"docx"},
                 {"filename":"b.xlsx","format":"xlsx"},{"filename":"c.docx","format":"DOCX"},
                 {"filename":"d.odt","format":"odt"}]}})");
    json view = call("app_report", {{"taskId", "r"}});
    EXPECT_EQ(view["phase"], "ready");
    EXPECT_THAT(view["html"].get<std::string>(), HasSubstr("Title"));
    EXPECT_THAT(view["html"].get<std::string>(), testing::Not(HasSubstr("<script>")));
    EXPECT_EQ(view["files"], json::parse(R"([{"format":"docx","filename":"c.docx"},
        {"format":"xlsx","filename":"b.xlsx"},{"format":"pdf","filename":"a.pdf"},
        {"format":"odt","filename":"d.odt"}])"));
    EXPECT_EQ(view["message"], nullptr);
    EXPECT_EQ(view["saved"], nullptr);

    // The state word is matched whatever its case. A null result still gives the page an empty
    // string and an empty array, not nulls.
    service().set_report_status("s", R"({"state":"FAILED","error":"  no data","result":null})");
    view = call("app_report", {{"taskId", "s"}});
    EXPECT_EQ(view["phase"], "attention");
    EXPECT_EQ(view["html"], "");
    EXPECT_EQ(view["files"], json::array());
    EXPECT_EQ(view["message"], "  no data");

    // With neither state nor status the word is empty, and that counts as stopped.
    service().set_report_status("t", R"({})");
    EXPECT_EQ(call("app_report", {{"taskId", "t"}})["phase"], "stopped");
}

TEST_F(ReportCommands, Rejections) {
    // A repeated key makes the whole answer unusable, rather than one of the two values winning.
    service().set_report_status("dup", R"({"status":"done","status":"failed"})");
    service().set_report_status("nullfiles", R"({"result":{"files":null}})");
    EXPECT_EQ(rejection("app_report", {{"taskId", "dup"}}), "server");
    EXPECT_EQ(rejection("app_report", {{"taskId", "nullfiles"}}), "server");
    EXPECT_EQ(rejection("app_report", {{"taskId", "unknown"}}), "not_found");
    EXPECT_THAT(rejection("app_report", json::object()), HasSubstr("invalid args `taskId`"));
    service().fail("/api/reports/tasks", "429");
    EXPECT_EQ(rejection("app_reports", json::object()), "busy");
    // This comes last because it clears the cookies that the calls above depend on.
    sign_out();
    EXPECT_EQ(rejection("app_reports", json::object()), "signed_out");
    // The page is told only `server`; the reason, a duplicate key, goes to the log.
    EXPECT_THAT(log_text(), HasSubstr("duplicate"));
}

// The refused formats are an empty one, a dot, a blank, nine letters, a letter outside ASCII and a
// path. The format ends up in both a request path and a file name, so it is checked before either
// is built.
TEST_F(ReportCommands, FormatsAreCheckedBeforeAnythingIsAsked) {
    for (const char* format : {"", "d.cx", "do cx", "docxdocxd", "dóc", "../x"}) {
        EXPECT_EQ(
            rejection("app_report_file", {{"taskId", "r"}, {"format", format}, {"filename", "a"}}),
            "invalid format")
            << format;
    }
    EXPECT_TRUE(targets().empty());
}

TEST_F(ReportCommands, AFileIsFetchedOnceThenOpenedFromTheFolder) {
    service().set_report_file("r", "docx", "word bytes");
    // The folder parts of the name are dropped and the colon becomes an underscore, so the file
    // stays inside the reports folder. `Docx` is asked for as `docx`.
    json args{{"taskId", "r"}, {"format", "Docx"}, {"filename", "../../Deal: scan.docx"}};
    EXPECT_EQ(call("app_report_file", args), "Deal_ scan.docx");
    auto saved = reports_folder() / "Deal_ scan.docx";
    EXPECT_THAT(opened(), ElementsAre("file " + saved.string()));
    EXPECT_EQ(settings_json()["saved_reports"][0]["path"], saved.string());

    // The copy is used again; once deleted, it is fetched again, "(2)" beside a stranger's file.
    EXPECT_EQ(call("app_report_file", args), "Deal_ scan.docx");
    fs::rename(saved, reports_folder() / "moved.docx");
    std::ofstream(saved) << "someone else's";
    json settings = settings_json();
    // The entry now points at a path that does not exist. Had it still named the old path, the
    // stranger's file there would have passed for the saved copy.
    settings["saved_reports"][0]["path"] = (reports_folder() / "gone.docx").string();
    std::ofstream(settings_file()) << settings.dump();
    EXPECT_EQ(call("app_report_file", args), "Deal_ scan (2).docx");
    int downloads = 0;
    // Adds one for each target that starts with this path, whatever its query. Three calls make
    // two downloads, as the second call used the copy.
    for (const auto& t : targets()) downloads += t.rfind("/api/reports/download/r/docx", 0) == 0;
    EXPECT_EQ(downloads, 2);

    // A Word copy does not answer for the PDF.
    service().set_report_file("r", "pdf", "pdf bytes");
    // A name without an extension gets the format's.
    EXPECT_EQ(call("app_report_file", {{"taskId", "r"}, {"format", "pdf"}, {"filename", "x"}}),
              "x.pdf");
}

TEST_F(ReportCommands, IdsAndFormatsGoIntoThePathEncoded) {
    service().set_report_file("a b/c\u00e9", "docx", "bytes");
    call("app_report_file", {{"taskId", "a b/c\u00e9"}, {"format", "docx"}, {"filename", "f"}});
    // A blank becomes +, the slash %2F so that it cannot split the path, and é its two UTF-8
    // bytes, C3 A9.
    EXPECT_EQ(targets()[0], "/api/reports/download/a+b%2Fc%C3%A9/docx?filename=f");
    rejection("app_report", {{"taskId", ".."}});
    EXPECT_EQ(targets().size(), 1u);  // a dot segment is never sent
}

TEST_F(ReportCommands, KindsThatCouldRunAreShownInTheirFolderNotOpened) {
    service().set_report_file("r", "sh", "#!/bin/sh\n");
    EXPECT_EQ(call("app_report_file", {{"taskId", "r"}, {"format", "sh"}, {"filename", "run"}}),
              "run.sh");
    // The file is still fetched and saved; only the last step differs, "reveal" in place of
    // "file".
    EXPECT_THAT(opened(), ElementsAre("reveal " + (reports_folder() / "run.sh").string()));
}

TEST_F(ReportCommands, DownloadFailuresAndAMissingFolder) {
    EXPECT_EQ(rejection("app_report_file", {{"taskId", "r"}, {"format", "pdf"}, {"filename", "x"}}),
              "not_found");
    fs::create_directories(reports_folder().parent_path());
    // A plain file in the folder's place makes creating the folder fail. Its parent must exist
    // first, as a stream does not create folders.
    std::ofstream(reports_folder()) << "a file where the folder should be";
    // The download can now succeed, so the rejection below comes from saving. Its wording is left
    // open; it just must not be empty.
    service().set_report_file("r", "pdf", "pdf bytes");
    EXPECT_FALSE(
        rejection("app_report_file", {{"taskId", "r"}, {"format", "pdf"}, {"filename", "x"}})
            .empty());
    EXPECT_FALSE(rejection("app_open_reports_folder", json::object()).empty());
}

TEST_F(ReportCommands, OpeningAReportShowsItsScreen) {
    write_settings("global", true);
    EXPECT_EQ(call("app_open_report", {{"taskId", "a b/c"}}), nullptr);
    // The id is encoded in the query too, so its slash and blank reach the report page as part of
    // one value.
    EXPECT_THAT(calls(),
                testing::Contains("navigate main quov://localhost/report.html?task=a+b%2Fc"));
}

TEST_F(ReportCommands, TheFolderIsCreatedThenOpened) {
    EXPECT_EQ(call("app_open_reports_folder", json::object()), nullptr);
    EXPECT_TRUE(fs::is_directory(reports_folder()));
    EXPECT_THAT(opened(), ElementsAre("file " + reports_folder().string()));
    // The folder exists by now, so the failure is the opener's, and its text follows the command's
    // own words.
    fake_opener::fail_with("no file manager");
    EXPECT_EQ(rejection("app_open_reports_folder", json::object()),
              "could not open the folder: no file manager");
}

}  // namespace
}  // namespace quov
