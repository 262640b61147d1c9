// Service time stamps, the service's report records, a task's class, key and title, and the saved
// copies of report files.
#include "online/report_files.h"

#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace quov {
namespace {

using nlohmann::json;
using testing_support::TempFolder;
using testing_support::write_file;

// In seconds, the unit `parse_service_time` takes its offset in: 28800.
constexpr std::int64_t kChinaOffset = 8 * 3600;

// Milliseconds since the epoch of a parsed time, or a marker for none.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// Folds "no time" into a number, so that one table can hold both readable and refused texts.
std::int64_t millis_of(std::string_view text, std::int64_t offset) {
    auto time = parse_service_time(text, offset);
    return time ? unix_millis(*time) : kNone;
}

// Fractions beyond the millisecond are cut, not rounded: .1239 gives 123. NaN and 1e-400, too
// small for a double, both count as zero, while infinity and 1e300 are refused. A zone west of UTC
// adds to the time: -05:30 is 330 minutes later. The year 9999 and 1e16 seconds fail because a
// 64-bit count of nanoseconds from 1970 ends in 2262.
TEST(ServiceTime, Table) {
    // 2024-05-01T12:00:00Z is 1714564800 s.
    struct Case {
        std::string_view text;
        // Seconds east of UTC. Only zone-less date-times depend on it: noon at 28800 is 04:00 UTC,
        // eight hours less in milliseconds.
        std::int64_t offset;
        std::int64_t millis;
    } cases[] = {
        // Plain numbers are seconds, whatever the offset, kept to the millisecond.
        {"1714564800", kChinaOffset, 1714564800000},
        {"1714564800.1239", 0, 1714564800123},
        {"  1714564800.5\n", 0, 1714564800500},
        {"-1.5", 0, -1500},
        {"+2", 0, 2000},
        {"1e3", 0, 1000000},
        {".5", 0, 500},
        {"5.", 0, 5000},
        {"NaN", 0, 0},
        {"inf", 0, kNone},
        {"1e300", 0, kNone},
        {"1e-400", 0, 0},
        // Zone-less: at the offset; a blank may stand for the T.
        {"2024-05-01 12:00:00", 0, 1714564800000},
        {"2024-05-01 12:00:00", kChinaOffset, 1714564800000 - 8 * 3600 * 1000},
        {"2024-05-01T12:00:00.25", 0, 1714564800250},
        // Zoned: at its own zone, whatever the offset.
        {"2024-05-01T12:00:00+08:00", 0, 1714564800000 - 8 * 3600 * 1000},
        {"2024-05-01 12:00:00+08:00", kChinaOffset, 1714564800000 - 8 * 3600 * 1000},
        {"2024-05-01T12:00:00Z", kChinaOffset, 1714564800000},
        {"2024-05-01t12:00:00.5z", 0, 1714564800500},
        {"2024-05-01T12:00:00-05:30", 0, 1714564800000 + 330 * 60 * 1000},
        // Only the first blank becomes a T.
        {"2024-05-01 12:00:00 Z", 0, kNone},
        // Not date-times.
        {"2024-05-01", 0, kNone},
        {"2024-02-30T12:00:00Z", 0, kNone},
        {"2024-05-01T24:00:00Z", 0, kNone},
        {"2024-05-01T12:00Z", 0, kNone},
        {"2024-05-01T12:00:00.Z", 0, kNone},
        {"yesterday", 0, kNone},
        {"", 0, kNone},
        {"0x10", 0, kNone},
        // Outside the dates a time can hold.
        {"9999-12-31T23:59:59Z", 0, kNone},
        {"1e16", 0, kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(millis_of(c.text, c.offset), c.millis) << '"' << c.text << "\" at " << c.offset;
}

// Reads the clock's own count, since `millis_of` would hide the last six digits. One second and
// 123456789 nanoseconds make 1123456789.
TEST(ServiceTime, FractionKeepsNanoseconds) {
    auto time = parse_service_time("1970-01-01T00:00:01.123456789Z", 0);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->time_since_epoch().count(), 1'123'456'789);
}

// Words match whatever their case. An empty or unknown word falls to Stopped, so a new word from
// the service shows as stopped until it is added. The accented "runnïng" is not taken for
// "running".
TEST(ReportClassOf, Words) {
    struct Case {
        std::string_view word;
        ReportClass expected;
    } cases[] = {
        {"queued", ReportClass::Running},
        {"waiting_resource", ReportClass::Running},
        {"done", ReportClass::Ready},
        {"Degraded", ReportClass::Ready},
        {"NEEDS_INPUT", ReportClass::Attention},
        {"blocked_safety", ReportClass::Attention},
        {"Cancelled", ReportClass::Stopped},
        {"", ReportClass::Stopped},
        {"runnïng", ReportClass::Stopped},
    };
    for (const auto& c : cases) EXPECT_EQ(report_class(c.word), c.expected) << c.word;
}

TEST(ReportTask, StateDecidesOverStatusAndGivesTheKey) {
    // The two words disagree on purpose: `state` says running, so the task is not ready although
    // its status is done.
    TaskSummary running{.task_id = "t1", .status = "done", .state = "running"};
    TaskSummary completed{.task_id = "t2", .status = "completed"};
    TaskSummary failed{.task_id = "t3", .status = "failed"};
    TaskSummary stopped{.task_id = "t4", .status = "cancelled"};
    EXPECT_EQ(task_class(running), ReportClass::Running);
    EXPECT_EQ(task_class(completed), ReportClass::Ready);
    // A ready report's key is the bare id, while failed and stopped tasks share the "#attention"
    // suffix. The same task therefore has a new key if it later becomes ready.
    EXPECT_EQ(handled_report_key(completed), "t2");
    EXPECT_EQ(handled_report_key(failed), "t3#attention");
    EXPECT_EQ(handled_report_key(stopped), "t4#attention");
}

// The task's own title comes first, trimmed but with any markup kept as text. A missing or blank
// one falls back to the type's name, then to the slug with its dashes and underscores as blanks,
// and last to "QUOV report". The first letter is raised by the full Unicode rules, so ß becomes SS
// and é becomes É.
TEST(ReportTask, Titles) {
    ReportTypeNames names{{"deal-scan", "Deal scan"}};
    struct Case {
        std::optional<std::string> title;
        std::string slug;
        std::string expected;
    } cases[] = {
        {"  My <b>report</b> \n", "deal-scan", "My <b>report</b>"},
        {"   ", "deal-scan", "Deal scan"},
        {std::nullopt, "target_landscape-brief", "Target landscape brief"},
        {std::nullopt, "_ßtrasse-", "SStrasse"},
        {std::nullopt, "élan", "Élan"},
        {std::nullopt, "", "QUOV report"},
        {std::nullopt, "-_-", "QUOV report"},
    };
    for (const auto& c : cases) {
        TaskSummary task{.task_id = "t", .slug = c.slug, .title = c.title};
        EXPECT_EQ(report_title(task, names), c.expected) << c.slug;
    }
}

// A readable finish time wins. One that cannot be parsed counts as absent, so the creation time is
// used, and with neither readable there is no time at all.
TEST(ReportTask, TimeFallsBackToCreation) {
    TaskSummary task{.task_id = "t", .created_at = "2024-05-01T12:00:00Z", .finished_at = "soon"};
    ASSERT_TRUE(report_time(task));
    EXPECT_EQ(unix_millis(*report_time(task)), 1714564800000);
    // One hour after the creation time, so the result shows which of the two was used.
    task.finished_at = "2024-05-01T13:00:00Z";
    EXPECT_EQ(unix_millis(*report_time(task)), 1714564800000 + 3600 * 1000);
    task.finished_at = "later";
    task.created_at = "";
    EXPECT_FALSE(report_time(task));
}

TEST(ReportRecords, DecodeAndRefuse) {
    // Unknown fields are ignored and a null title reads as none. Times are kept as text, so the
    // unreadable "2024" does not stop the decoding.
    auto list = task_list_from_json(json::parse(R"({"items": [
        {"task_id": "a", "status": "done", "extra": [1], "title": null},
        {"task_id": "b", "slug": "x", "state": "running", "finished_at": "2024"}]})"));
    ASSERT_TRUE(list) << list.error_text();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].status, "done");
    EXPECT_FALSE((*list)[0].title);
    EXPECT_EQ((*list)[1].state, "running");

    // One bad item refuses the list rather than being skipped. A slug may be left out but not be
    // null, unlike a title. The texts are compared in full, so rewording an error breaks this
    // table.
    struct Case {
        std::string_view text;
        std::string_view error;
    } refused[] = {
        {R"({})", "missing field `items`"},
        {R"({"items": [{"status": "done"}]})", "missing field `task_id`"},
        {R"({"items": [{"task_id": "a", "slug": null}]})", "invalid type: null, expected a string"},
        {R"({"items": [{"task_id": 7}]})", "invalid type: integer `7`, expected a string"},
        {R"({"items": ["a"]})", "invalid type: string \"a\", expected struct TaskSummary"},
        {R"([])", "invalid type: sequence, expected struct TaskList"},
    };
    for (const auto& c : refused) {
        auto decoded = task_list_from_json(json::parse(c.text));
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error_text(), c.error) << c.text;
    }
}

TEST(ReportRecords, StatusAndServiceList) {
    auto detail = report_detail_from_json(json::parse(
        R"({"error": "  boom", "result": {"files": [{"filename": "a.pdf", "format": "PDF"}]}})"));
    ASSERT_TRUE(detail) << detail.error_text();
    // A missing status decodes to an empty string, but a null one is refused further down.
    EXPECT_EQ(detail->status, "");
    EXPECT_EQ(detail->error, "  boom");
    ASSERT_TRUE(detail->result);
    EXPECT_FALSE(detail->result->markdown);
    ASSERT_EQ(detail->result->files.size(), 1u);

    // A null result means none, whereas an empty object is a result without files. Within it
    // `files` may be left out but not be null, and each file needs its format.
    EXPECT_FALSE(report_detail_from_json(json::parse(R"({"result": null})"))->result);
    EXPECT_TRUE(report_detail_from_json(json::parse(R"({"result": {}})"))->result->files.empty());
    EXPECT_FALSE(report_detail_from_json(json::parse(R"({"result": {"files": null}})")));
    EXPECT_FALSE(report_detail_from_json(json::parse(R"({"status": null})")));
    EXPECT_FALSE(
        report_detail_from_json(json::parse(R"({"result": {"files": [{"filename": "a"}]}})")));

    // The card the watcher reads: its result alone.
    auto card = task_status_from_json(json::parse(
        R"({"status": null, "error": {}, "result": {"markdown": 1, "files": [
            {"filename": "a.docx", "format": "docx", "size": 3}]}})"));
    // The null status here would refuse a report detail. This decoder passes over everything but
    // the files, so wrong types elsewhere do not cost the watcher its result.
    ASSERT_TRUE(card) << card.error_text();
    ASSERT_TRUE(card->result);
    EXPECT_EQ(card->result->files.size(), 1u);
    EXPECT_FALSE(task_status_from_json(json::parse(R"({"result": null})"))->result);
    EXPECT_FALSE(task_status_from_json(json::parse(R"({})"))->result);
    EXPECT_TRUE(task_status_from_json(json::parse(R"({"result": {}})"))->result->files.empty());
    // What it does read is still checked strictly: null files and a result that is not an object
    // are errors, not empty results.
    EXPECT_EQ(task_status_from_json(json::parse(R"({"result": {"files": null}})")).error_text(),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(task_status_from_json(json::parse(R"({"result": 1})")).error_text(),
              "invalid type: integer `1`, expected struct ReportResult");

    // No `services` field gives an empty list, but a service without its slug refuses the answer.
    auto names = service_list_from_json(json::parse(R"({})"));
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());
    EXPECT_FALSE(service_list_from_json(json::parse(R"({"services": [{"display_name": "x"}]})")));
}

// Only the last dot of the file name counts. A dot in a folder's name, at the start of the name or
// at its very end gives no extension. A byte that is not valid UTF-8 becomes the replacement
// character, EF BF BD.
TEST(ReportFiles, ExtensionsAndOfficeFiles) {
    struct Case {
        std::string_view path;
        std::string_view extension;
    } cases[] = {
        {"/a/b/Report.DOCX", "docx"},
        {"x.tar.Gz", "gz"},
        {"/a/.profile", ""},
        {"/a.b/name", ""},
        {"name.", ""},
        {"/a/..", ""},
        {"r.\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.extension) << c.path;

    // The format decides, not the file name: "b" has no extension and is kept. Word and Excel
    // files stay in their given order; pdf and odt are left out.
    auto office = office_files({{"a.pdf", "pdf"}, {"b", "DOCX"}, {"c", "xlsx"}, {"d", "odt"}});
    ASSERT_EQ(office.size(), 2u);
    EXPECT_EQ(office[0].filename, "b");
    EXPECT_EQ(office[1].filename, "c");
}

// Despite its name, `forget_saved_report_format` also adds the new copy at the end, after dropping
// the task's earlier one with the same extension.
TEST(SavedReports, RecordingKeepsOneCopyPerExtensionAndTheLast100) {
    Settings settings;
    forget_saved_report_format(settings, "t", "/r/a.docx");
    forget_saved_report_format(settings, "t", "/r/a.pdf");
    forget_saved_report_format(settings, "u", "/r/u.docx");
    // The extension is compared without case, so this replaces a.docx. The PDF stays for its other
    // extension, and u.docx because it belongs to another task.
    forget_saved_report_format(settings, "t", "/r/a (2).DOCX");
    EXPECT_EQ(
        settings.saved_reports,
        (std::vector<SavedReport>{{"t", "/r/a.pdf"}, {"u", "/r/u.docx"}, {"t", "/r/a (2).DOCX"}}));

    settings.saved_reports.clear();
    for (int i = 0; i < 100; ++i)
        forget_saved_report_format(settings, "t" + std::to_string(i), "/r/x.docx");
    // The 101st entry pushes out the oldest, t0, which leaves t1 in front.
    forget_saved_report_format(settings, "new", "/r/n.docx");
    ASSERT_EQ(settings.saved_reports.size(), 100u);
    EXPECT_EQ(settings.saved_reports.front().task_id, "t1");
    EXPECT_EQ(settings.saved_reports.back().task_id, "new");
}

TEST(SavedReports, FindingACopy) {
    TempFolder folder;
    auto docx = folder / "a.docx";
    auto pdf = folder / "a.pdf";
    auto listed = folder / "listed.xlsx";
    // The files must really exist, because the lookup checks the disk before it answers.
    write_file(docx, "d");
    write_file(pdf, "p");
    write_file(listed, "x");
    // Oldest first, the order in which copies are recorded. gone.pdf is never written.
    std::vector<SavedReport> saved{{"t", docx}, {"t", pdf}, {"u", folder / "gone.pdf"}};

    // The newest copy that is not a PDF wins over a newer PDF.
    EXPECT_EQ(find_saved_report_file({}, saved, "t"), docx);
    // The list's own saved path comes first.
    std::vector<ReportEntry> list{{"t", "T", listed, ReportClass::Ready}};
    // The entry's own path wins even though a Word copy is recorded for the same task.
    EXPECT_EQ(find_saved_report_file(list, saved, "t"), listed);
    // A task with only a PDF gets it; a copy that is gone is none.
    EXPECT_EQ(find_saved_report_file({}, {{"t", pdf}}, "t"), pdf);
    EXPECT_EQ(find_saved_report_file({}, saved, "u"), std::nullopt);
    EXPECT_EQ(find_saved_report_file({}, saved, "nobody"), std::nullopt);
    // The newest Word copy deleted: none, even though the PDF is still there.
    std::filesystem::remove(docx);
    // The record is picked first and its file checked afterwards, so a missing file ends the
    // search instead of moving on to the next record.
    EXPECT_EQ(find_saved_report_file({}, saved, "t"), std::nullopt);
    // A folder in the copy's place is no file.
    std::filesystem::create_directory(docx);
    EXPECT_EQ(find_saved_report_file({}, saved, "t"), std::nullopt);
}

}  // namespace
}  // namespace quov
