/*
 * Tests how titles become file names and how new files reach a folder, using real temporary
 * folders and real system errors. A title goes through safe_file_name, and the result goes to
 * save_new_file, which numbers a taken name; the steps of creating, naming and dropping are also
 * driven one by one to see the folder between them. The NewFiles cases run once per way of naming,
 * steered by a switch outside the fixture that has to be put back afterwards. Listing the folder
 * shows whether a failure left anything behind.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

#include "base/log.h"
#include "support/settings_support.h"
#include "support/temp_folder.h"
#include "support/test_build.h"

namespace quov {
namespace {

namespace fs = std::filesystem;

TEST(SafeFileName, NameTable) {
    struct Case {
        std::string title;
        const char* extension;
        std::string name;
    };
    // What follows the last slash or backslash counts, so "ends with slash/" leaves nothing and
    // takes the fallback name. One matching extension is dropped in either letter case before the
    // lower-case one is added: "report.pdf.pdf" loses one and regains it, while "Summary . docx"
    // ends in ". docx", which is no match. U+3000 and U+00A0 are trimmed at the ends as white
    // space, but the control character U+0085 becomes an underscore.
    const Case cases[] = {
        {"Q3: Acme/Beta deal?", "pdf", "Beta deal_.pdf"},
        {"Deal memo.DOCX", "docx", "Deal memo.docx"},
        {"..notes..", "docx", "notes.docx"},
        {"  ", "pdf", "QUOV report.pdf"},
        {"///", "pdf", "QUOV report.pdf"},
        {"a\\b\\c", "pdf", "c.pdf"},
        {"ends with slash/", "pdf", "QUOV report.pdf"},
        {"tab\there\x7f", "txt", "tab_here_.txt"},
        {"\"x\" *<y>| z", "XLSX", "_x_ __y__ z.xlsx"},
        {"\u3000 全角空格 .  \u00a0", "pdf", "全角空格.pdf"},
        {"report.pdf.pdf", "pdf", "report.pdf.pdf"},
        {"report.PDF", "Pdf", "report.pdf"},
        {"Summary . docx", "docx", "Summary . docx.docx"},
        {"\xc2\x85trim", "md", "_trim.md"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.title, c.extension), c.name) << c.title;
}

TEST(SafeFileName, CutsAtCharactersAndKeepsRoomForNumberAndExtension) {
    // 300 ASCII characters: the first 120 stay.
    std::string ascii(300, 'a');
    EXPECT_EQ(safe_file_name(ascii, "pdf"), std::string(120, 'a') + ".pdf");

    // 120 Chinese characters are 360 bytes: cut at a character so the whole name with " (100)"
    // and the extension still fits 255 bytes.
    std::string chinese;
    for (int i = 0; i < 150; ++i) chinese += "报";
    std::string name = safe_file_name(chinese, "docx");
    // The 5 is the length of ".docx". The suffix " (100).docx" takes 11 bytes, which leaves 244
    // for the stem: 81 characters are 243 bytes, and the longest name comes to 254.
    std::string longest = name.substr(0, name.size() - 5) + " (100).docx";
    EXPECT_LE(longest.size(), 255u);
    EXPECT_GT(longest.size(), 252u);  // nothing more was cut than needed
    EXPECT_EQ((name.size() - 5) % 3, 0u);
    EXPECT_TRUE(name.ends_with("报.docx"));

    // White space left at the cut is trimmed.
    EXPECT_EQ(safe_file_name(std::string(119, 'b') + "  tail", "pdf"),
              std::string(119, 'b') + ".pdf");

    // Such a name really can be created, numbered up to the last try.
    TempFolder folder;
    for (int i = 0; i < 100; ++i) {
        auto file = save_new_file(folder.path(), name, "");
        ASSERT_TRUE(file.ok()) << i << ": " << file.error_text();
    }
}

// Returns hidden files too, which is how a leftover temporary file shows up. Sorted because
// directory order is unspecified, so that callers can compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each new-file case runs with an unnamed file and with a hidden temporary name, the way taken on
// file systems without unnamed files (the tests' folders always have them).
enum class Naming { Unnamed, TemporaryName };

const char* name_of(Naming naming) {
    return naming == Naming::Unnamed ? "Unnamed" : "TemporaryName";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Naming; without it a failing case would show the parameter as raw bytes or a number.
void PrintTo(Naming naming, std::ostream* out) {
    *out << name_of(naming);
}

class NewFiles : public ::testing::TestWithParam<Naming> {
protected:
    void SetUp() override {
        if (GetParam() == Naming::Unnamed) return;
        QUOV_NEEDS_TEST_BUILD("only there can the temporary name be forced");
#ifdef QUOV_TEST_BUILD
        force_temporary_names_for_tests(true);
#endif
    }
    void TearDown() override {
#ifdef QUOV_TEST_BUILD
        // Runs for both parameters, and after a skipped set-up as well. The switch belongs to no
        // object of the test, so left on it would send later tests down the temporary-name path.
        force_temporary_names_for_tests(false);
#endif
    }
};

INSTANTIATE_TEST_SUITE_P(Both, NewFiles, ::testing::Values(Naming::Unnamed, Naming::TemporaryName),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_P(NewFiles, NumbersTakenNames) {
    struct Case {
        std::vector<std::string> present;
        std::string name;
        std::string created;
    };
    // The first free number from 2 goes before the last dot: "archive.tar.gz" splits into
    // "archive.tar" and ".gz". In ".env" that dot is the first character, so the number comes
    // before the whole name and the result starts with a space.
    const Case cases[] = {
        {{}, "Deal memo.docx", "Deal memo.docx"},
        {{"Deal memo.docx", "Deal memo (2).docx"}, "Deal memo.docx", "Deal memo (3).docx"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{"README"}, "README", "README (2)"},
        {{".env"}, ".env", " (2).env"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        for (const auto& name : c.present) write_file(folder.path() / name, "kept");
        auto file = save_new_file(folder.path(), c.name, "new");
        ASSERT_TRUE(file.ok()) << c.name << ": " << file.error_text();
        EXPECT_EQ(file.value(), folder.path() / c.created);
        for (const auto& name : c.present) EXPECT_EQ(read_file(folder.path() / name), "kept");
        EXPECT_EQ(read_file(file.value()), "new");
        std::vector<std::string> expected = c.present;
        expected.push_back(c.created);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(folder.path()), expected) << c.name;
    }
}

TEST_P(NewFiles, GivesUpAfterOneHundredNames) {
    TempFolder folder;
    write_file(folder.path() / "x.pdf", "");
    for (int n = 2; n <= 100; ++n)
        write_file(folder.path() / ("x (" + std::to_string(n) + ").pdf"), "");
    auto before = names_in(folder.path());
    auto file = save_new_file(folder.path(), "x.pdf", "new");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error_text(), "too many files with this name");
    EXPECT_EQ(names_in(folder.path()), before);
}

TEST_P(NewFiles, OtherFailuresEndAtOnce) {
    TempFolder folder;
    auto missing = create_new_file(folder.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), std::error_code(ENOENT, std::generic_category()).message());

    // A name the file system refuses is not retried under other numbers.
    auto too_long = save_new_file(folder.path(), std::string(300, 'n'), "new");
    ASSERT_FALSE(too_long.ok());
    EXPECT_TRUE(names_in(folder.path()).empty());
}

// A program that ends while the file is written (a quit, a kill) leaves nothing under the name.
TEST_P(NewFiles, HasNoNameUntilItIsWhole) {
    TempFolder folder;
    auto file = create_new_file(folder.path());
    ASSERT_TRUE(file.ok()) << file.error_text();
    EXPECT_EQ(file->temporary.empty(), GetParam() == Naming::Unnamed);
    ASSERT_EQ(::write(file->fd, "half", 4), 4);
    for (const auto& name : names_in(folder.path())) EXPECT_TRUE(name.starts_with(".")) << name;
    auto named = name_new_file(*file, "report.pdf");
    ASSERT_TRUE(named.ok()) << named.error_text();
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(read_file(named.value()), "half");

    auto dropped = create_new_file(folder.path());
    ASSERT_TRUE(dropped.ok());
    drop_new_file(*dropped);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"report.pdf"});
}

#ifdef QUOV_TEST_BUILD
// Plain tests have no NewFiles fixture to switch the names back; the destructor does it on each
// way out, including a failed ASSERT, which returns early.
struct ForcedTemporaryNames {
    ForcedTemporaryNames() { force_temporary_names_for_tests(true); }
    ~ForcedTemporaryNames() { force_temporary_names_for_tests(false); }
};
#endif

// A file that cannot be removed again is reported in its creator's words, else in the saver's.
TEST(NewFileLeftBehind, IsReportedByItsCreatorsWarning) {
    QUOV_NEEDS_TEST_BUILD("only there can the temporary name be forced");
#ifdef QUOV_TEST_BUILD
    TempFolder folder;
    // Files can be created in an append-only folder but not unlinked, so both drops below fail
    // with EPERM. Declared after the folder, this object is destroyed before it.
    const testing_support::AppendOnlyFolder kept(folder.path());
    if (!kept.set()) GTEST_SKIP() << "no append-only folders here";
    const ForcedTemporaryNames forced;
    // Static so that the captureless lambda below can reach it; cleared at the start because it
    // keeps its content when the test is repeated in one process.
    static std::vector<std::string> reported;
    reported.clear();
    TempFolder logs;
    ASSERT_TRUE(start_logging(logs.path()).ok());
    auto own = create_new_file(folder.path(),
                               [](std::string_view error) { reported.emplace_back(error); });
    auto plain = create_new_file(folder.path());
    ASSERT_TRUE(own.ok() && plain.ok());
    drop_new_file(*own);
    drop_new_file(*plain);
    stop_logging();

    const std::string refused = std::error_code(EPERM, std::generic_category()).message();
    EXPECT_EQ(reported, std::vector<std::string>{refused});
    const std::string log = read_file(logs.path() / std::string(log_file_name));
    const std::string line = "[quov_desktop::reports][WARN] could not remove a half-written file: ";
    const auto first = log.find(line + refused);
    EXPECT_NE(first, std::string::npos) << log;
    // Exactly one such line may exist: a second would mean that the failure already given to own's
    // callback was logged as well. If the first search fails, npos + 1 wraps to 0 and this one
    // looks from the start.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
#endif
}

TEST_P(NewFiles, SaveWritesANewFileBesideTakenOnes) {
    TempFolder folder;
    write_file(folder.path() / "brief.docx", "old");
    auto saved = save_new_file(folder.path(), "brief.docx", "fresh bytes");
    ASSERT_TRUE(saved.ok()) << saved.error_text();
    EXPECT_EQ(saved.value(), folder.path() / "brief (2).docx");
    EXPECT_EQ(read_file(saved.value()), "fresh bytes");
    EXPECT_EQ(read_file(folder.path() / "brief.docx"), "old");
    EXPECT_EQ(fs::status(saved.value()).permissions() & fs::perms::owner_read,
              fs::perms::owner_read);
}

TEST_P(NewFiles, FailedSaveRemovesTheFile) {
    TempFolder folder;
    // A file size limit makes the write fail part-way, as a full disk would.
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The default action of SIGXFSZ ends the process; ignored, the write fails with EFBIG instead
    // and the save can report it.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Just the soft limit drops, since an unprivileged process cannot raise a hard limit again.
    // The first 16 of the 4096 bytes still fit, so a part can be written before the failure.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_new_file(folder.path(), "big.pdf", std::string(4096, 'x'));
    // Put back before the checks, because a failed ASSERT returns at once and would leave the
    // whole process unable to write longer files.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error_text(), std::error_code(EFBIG, std::generic_category()).message());
    EXPECT_TRUE(names_in(folder.path()).empty());

    auto missing = save_new_file(folder.path() / "gone", "a.pdf", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), std::error_code(ENOENT, std::generic_category()).message());
}

TEST(ReplaceFile, ReplacesWholeOrLeavesTheOldFile) {
    TempFolder folder;
    const fs::path file = folder.path() / "state.json";
    const fs::path temporary = folder.path() / "state.json.tmp";
    write_file(file, "old");
    ASSERT_TRUE(replace_file(file, temporary, "new bytes"));
    EXPECT_EQ(read_file(file), "new bytes");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"state.json"});

    // A rename that fails (the name is a folder now) leaves the folder and no temporary file.
    fs::remove(file);
    // A file cannot be renamed over a directory, so here the replacement fails at its last step,
    // after the temporary file has been written.
    fs::create_directory(file);
    auto failed = replace_file(file, temporary, "lost");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace quov
