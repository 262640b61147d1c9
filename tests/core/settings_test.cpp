/*
 * Tests the settings in two layers: conversion between a Settings value and JSON text, then the
 * file that holds this text. The JSON tests fix the exact bytes written and the inputs refused,
 * and the file tests build on that by comparing whole files with literal text. File tests save
 * through change(), whose edit works on what the file held before, so successive saves add up.
 * Failures come back as a Result with a text to compare, and several tests also check that the
 * content on disk survived the failure.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/settings_support.h"

namespace quov {
namespace {

namespace fs = std::filesystem;

// Shared by the layout and round-trip tests. A field added to Settings has to be set here as well,
// to something other than its default, or the round trip would not notice that it gets lost. The
// folder name holds a blank and Chinese characters, and briefs_that_day is the largest 32-bit
// unsigned value.
Settings every_field_set() {
    Settings s;
    s.region = Region::China;
    s.reports_folder = "/home/ana/QUOV 报告";
    s.save_reports = false;
    s.morning_brief = true;
    s.last_brief_day = "2026-12-16";
    s.handled_reports = {"t1:done", "t2:failed"};
    s.reports_baseline = true;
    s.tray_tip_shown = true;
    s.meeting_prep = true;
    s.meetings_seen = {"m1"};
    s.briefs_day = "2026-12-16";
    s.briefs_that_day = 4294967295u;
    s.setup_done = true;
    s.saved_reports = {{"t1", "/home/ana/QUOV 报告/Acme.pdf"}, {"t2", "/tmp/b.docx"}};
    return s;
}

// The order of keys, the two-blank indent and the missing final line end are all part of the
// expected text. The region is written even when unset, as null; other fields appear only when
// they carry something.
TEST(SettingsJson, ExactLayoutInFieldOrder) {
    Settings small;
    small.region = Region::Global;
    small.setup_done = true;
    EXPECT_EQ(settings_to_json(small).value(),
              "{\n  \"region\": \"global\",\n  \"setup_done\": true\n}");
    EXPECT_EQ(settings_to_json(Settings{}).value(), "{\n  \"region\": null\n}");

    EXPECT_EQ(settings_to_json(every_field_set()).value(), R"({
  "region": "china",
  "reports_folder": "/home/ana/QUOV 报告",
  "save_reports": false,
  "morning_brief": true,
  "last_brief_day": "2026-12-16",
  "handled_reports": [
    "t1:done",
    "t2:failed"
  ],
  "reports_baseline": true,
  "tray_tip_shown": true,
  "meeting_prep": true,
  "meetings_seen": [
    "m1"
  ],
  "briefs_day": "2026-12-16",
  "briefs_that_day": 4294967295,
  "setup_done": true,
  "saved_reports": [
    {
      "task_id": "t1",
      "path": "/home/ana/QUOV 报告/Acme.pdf"
    },
    {
      "task_id": "t2",
      "path": "/tmp/b.docx"
    }
  ]
})");
}

TEST(SettingsJson, RoundTripsEveryField) {
    Settings all = every_field_set();
    EXPECT_EQ(settings_from_json(settings_to_json(all).value()).value(), all);
    Settings none;
    EXPECT_EQ(settings_from_json(settings_to_json(none).value()).value(), none);
}

// An unset save_reports differs from one set to false, so false has to be written. The plain
// switches, the counter and the lists have no unset state: their false, 0 or [] equals the default
// and drops out. Reading accepts null for save_reports and reports_folder as "not set".
TEST(SettingsJson, OnlyWhenSetRule) {
    Settings s;
    s.save_reports = false;
    s.last_brief_day = "";
    EXPECT_EQ(settings_to_json(s).value(),
              "{\n  \"region\": null,\n  \"save_reports\": false,\n  \"last_brief_day\": \"\"\n}");
    // False, zero and empty are never written, so they read the same as absent keys.
    auto read = settings_from_json(R"({"region":null,"reports_baseline":false,"briefs_that_day":0,
        "handled_reports":[],"meetings_seen":[],"saved_reports":[],"setup_done":false,
        "save_reports":null,"reports_folder":null})");
    ASSERT_TRUE(read.ok()) << read.error_text();
    EXPECT_EQ(read.value(), Settings{});
    EXPECT_EQ(settings_to_json(read.value()).value(), "{\n  \"region\": null\n}");
    // An empty day stays set.
    EXPECT_EQ(settings_from_json(R"({"last_brief_day":""})").value().last_brief_day, "");
}

TEST(SettingsJson, EscapesOnlyWhatJsonRequires) {
    Settings s;
    s.last_brief_day = "q\"b\\ / é 日 \b\t\n\f\r \x01\x1f\x7f";
    EXPECT_EQ(settings_to_json(s).value(),
              "{\n  \"region\": null,\n  \"last_brief_day\": "
              "\"q\\\"b\\\\ / é 日 \\b\\t\\n\\f\\r \\u0001\\u001f\x7f\"\n}");
    EXPECT_EQ(settings_from_json(settings_to_json(s).value()).value(), s);

    // The unary plus turns each lambda into a plain function pointer; without it the two lambdas
    // have different types and the braced list cannot be deduced. Byte 0xff never occurs in UTF-8,
    // and 0xc3 starts a two-byte character that is cut off here. The check has to reach the paths
    // inside saved_reports too.
    for (auto set : {+[](Settings& x) { x.reports_folder = fs::path("/tmp/\xff"); },
                     +[](Settings& x) {
                         x.saved_reports = {{"t", fs::path("/tmp/\xc3")}};
                     }}) {
        Settings bad;
        set(bad);
        EXPECT_EQ(settings_to_json(bad).error_text(), "path contains invalid UTF-8 characters");
    }
}

TEST(SettingsJson, UnreadableFiles) {
    // One bad value makes the whole text unreadable, with no partial result. 4294967296 is one
    // more than 32 bits hold. Null is refused for lists and plain switches, although the optional
    // fields take it. A repeated known key, a saved report without its path, text after the
    // closing brace and broken syntax below an unknown key are errors too.
    const char* texts[] = {
        "",
        "   ",
        "3",
        "\"global\"",
        "[]",
        "null",
        R"({"region":"China"})",
        R"({"region":"eu"})",
        R"({"region":1})",
        R"({"briefs_that_day":-1})",
        R"({"briefs_that_day":4294967296})",
        R"({"briefs_that_day":1.5})",
        R"({"handled_reports":null})",
        R"({"handled_reports":["a",2]})",
        R"({"save_reports":"yes"})",
        R"({"setup_done":null})",
        R"({"reports_folder":7})",
        R"({"region":"global","region":"china"})",
        R"({"saved_reports":[{"task_id":"t"}]})",
        R"({"saved_reports":[{"task_id":"t","path":"p","path":"q"}]})",
        R"({"saved_reports":null})",
        R"({"saved_reports":["t"]})",
        R"({"region":"global"} x)",
        R"({"region":"global")",
        R"({"future": [1, }, "region":"global"})",
    };
    for (const char* text : texts) EXPECT_FALSE(settings_from_json(text).ok()) << text;

    auto china = settings_from_json(R"({"region":"China"})");
    EXPECT_NE(china.error_text().find("\"China\""), std::string::npos) << china.error_text();
    auto syntax = settings_from_json("{\n  \"region\": \"global\",\n}");
    EXPECT_NE(syntax.error_text().find("line 3"), std::string::npos) << syntax.error_text();
}

// Key order and surrounding blanks do not matter, and unknown keys are skipped at both levels. A
// key repeated inside an unknown value is tolerated, unlike a repeated "region".
TEST(SettingsJson, ReadableVariants) {
    auto read = settings_from_json(R"(
      { "setup_done": true, "future": {"a": 1, "a": [2]}, "region": "global",
        "saved_reports": [{"path": "/r.pdf", "extra": null, "task_id": "t"}],
        "briefs_that_day": 7 }  )");
    ASSERT_TRUE(read.ok()) << read.error_text();
    EXPECT_EQ(read->region, Region::Global);
    EXPECT_TRUE(read->setup_done);
    EXPECT_EQ(read->briefs_that_day, 7u);
    EXPECT_EQ(read->saved_reports, (std::vector<SavedReport>{{"t", "/r.pdf"}}));
}

// GoogleTest builds a new fixture for each test, so no file carries over. Members are initialised
// in declaration order and path is derived from home, so home has to stay first. The two folders
// below home do not exist at the start.
class SettingsFile : public ::testing::Test {
protected:
    TempFolder home;
    fs::path path = home.path() / "config" / "com.quov.desktop" / "settings.json";

    Result<void> change(const SettingsChange& edit) { return update_settings_file(path, edit); }
};

TEST_F(SettingsFile, FirstSaveCreatesFolderAndFileWholeThroughATemporary) {
    // A missing file reads as defaults and is no error.
    EXPECT_EQ(read_settings_file(path), Settings{});
    ASSERT_TRUE(change([](Settings& s) { s.region = Region::Global; }).ok());
    EXPECT_EQ(read_file(path), "{\n  \"region\": \"global\"\n}");
    EXPECT_FALSE(fs::exists(path.parent_path() / "settings.json.tmp"));
    // The second edit touches only setup_done; the region survives because the edit starts from
    // the saved content.
    ASSERT_TRUE(change([](Settings& s) { s.setup_done = true; }).ok());
    EXPECT_EQ(read_settings_file(path).region, Region::Global);
    EXPECT_TRUE(read_settings_file(path).setup_done);
}

TEST_F(SettingsFile, UnknownKeysAreDroppedAndNullSwitchesComeBackWhenSet) {
    fs::create_directories(path.parent_path());
    write_file(path, R"({"region":"china","save_reports":null,"later_feature":{"x":1}})");
    Settings read = read_settings_file(path);
    EXPECT_EQ(read.region, Region::China);
    EXPECT_FALSE(read.save_reports.has_value());

    // Saving writes back only what Settings can hold, so later_feature is gone after this, and the
    // unset save_reports leaves no key behind.
    ASSERT_TRUE(change([](Settings& s) { s.meeting_prep = true; }).ok());
    EXPECT_EQ(read_file(path), "{\n  \"region\": \"china\",\n  \"meeting_prep\": true\n}");
    // Unset counts as true here, so the first flip stores false.
    ASSERT_TRUE(change([](Settings& s) { s.save_reports = !s.save_reports.value_or(true); }).ok());
    EXPECT_EQ(read_settings_file(path).save_reports, false);
}

TEST_F(SettingsFile, MalformedFileReadsAsDefaultsAndIsKeptAsideBeforeItIsReplaced) {
    fs::create_directories(path.parent_path());
    // The text stops after a comma. Although region and setup_done could be made out, nothing is
    // salvaged: the next save starts from defaults, and so the new file holds only the region.
    const std::string broken = R"({"region":"global","setup_done":true,)";
    write_file(path, broken);
    EXPECT_EQ(read_settings_file(path), Settings{});
    EXPECT_EQ(read_file(path), broken);  // reading never touches the file

    ASSERT_TRUE(change([](Settings& s) { s.region = Region::China; }).ok());
    EXPECT_EQ(read_file(path), "{\n  \"region\": \"china\"\n}");
    EXPECT_EQ(read_file(path.parent_path() / "settings.unreadable.json"), broken);

    // A second broken file gets a copy of its own.
    write_file(path, "\xff\xfe");
    // The name settings.unreadable.json is taken by now, so the copy gets "(2)" and the first one
    // must keep its content.
    ASSERT_TRUE(change([](Settings& s) { s.setup_done = true; }).ok());
    EXPECT_EQ(read_file(path.parent_path() / "settings.unreadable (2).json"), "\xff\xfe");
    EXPECT_EQ(read_file(path.parent_path() / "settings.unreadable.json"), broken);
}

// Unlike a malformed file, which is set aside and replaced, one that cannot be read at all must
// stop the save, since its content would be lost unseen.
TEST_F(SettingsFile, FileThatCannotBeReadFailsTheSaveAndStays) {
    // A folder in the file's place cannot be read, even by root.
    fs::create_directories(path);
    write_file(path / "inside", "x");
    auto saved = change([](Settings& s) { s.region = Region::China; });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error_text(), "could not save settings: " +
                                      std::error_code(EISDIR, std::generic_category()).message());
    EXPECT_EQ(read_file(path / "inside"), "x");
    EXPECT_FALSE(fs::exists(path.parent_path() / "settings.json.tmp"));
}

TEST_F(SettingsFile, FailedWriteLeavesTheFileAsItWas) {
    ASSERT_TRUE(change([](Settings& s) { s.region = Region::Global; }).ok());
    std::string before = read_file(path);
    // A folder under the temporary name makes opening it for writing fail with EISDIR. The failure
    // comes before the real file is replaced, so the old text must still be there.
    fs::create_directories(path.parent_path() / "settings.json.tmp");
    auto saved = change([](Settings& s) { s.region = Region::China; });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error_text(), "could not save settings: " +
                                      std::error_code(EISDIR, std::generic_category()).message());
    EXPECT_EQ(read_file(path), before);
}

TEST_F(SettingsFile, FolderThatCannotBeCreated) {
    fs::create_directories(home.path() / "config");
    // A plain file sits where the settings folder belongs, so creating the folder fails. Only the
    // start of the message is compared, because the system's reason follows the colon.
    write_file(home.path() / "config" / "com.quov.desktop", "a file, not a folder");
    auto saved = change([](Settings& s) { s.region = Region::China; });
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(
        saved.error_text().starts_with("could not create " + path.parent_path().string() + ": "))
        << saved.error_text();
}

TEST_F(SettingsFile, InvalidPathFailsWithTheWriterTextAndWritesNothing) {
    ASSERT_TRUE(change([](Settings& s) { s.region = Region::Global; }).ok());
    auto saved = change([](Settings& s) { s.reports_folder = fs::path("/tmp/\xff"); });
    // The text is the same as from settings_to_json, without the "could not save settings" prefix.
    EXPECT_EQ(saved.error_text(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(path), "{\n  \"region\": \"global\"\n}");
}

// Each save reads the file, appends one entry and writes it back. If two saves could start from
// the same content, one entry would vanish and the final count would fall below 6 * 20 = 120. The
// reader runs alongside and counts texts that do not parse, which a half-written file would cause.
TEST_F(SettingsFile, ConcurrentSavesAllLandAndReadersSeeWholeFiles) {
    constexpr int kThreads = 6;
    constexpr int kSaves = 20;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            std::string text = read_file(path);
            // An empty text is not counted, because the reader starts before any file exists.
            if (!text.empty() && !settings_from_json(text).ok()) ++torn;
        }
    });
    std::vector<std::thread> writers;
    // t is captured by value, since the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i)
                EXPECT_TRUE(change([&](Settings& s) {
                                s.handled_reports.push_back(std::to_string(t) + ":" +
                                                            std::to_string(i));
                            }).ok());
        });
    // Writers are joined before done is set, so the reader overlaps all the saves. It has to be
    // joined as well before torn is checked, and because destroying a running std::thread ends the
    // program.
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();

    Settings final = read_settings_file(path);
    EXPECT_EQ(final.handled_reports.size(), static_cast<std::size_t>(kThreads * kSaves));
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace quov
