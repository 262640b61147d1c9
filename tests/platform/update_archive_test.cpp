// The update archive: minisign signatures (ours and, where installed, Debian's minisign) and the
// install into a temporary program folder: swapped whole, or the old one kept.
#include "platform/update_archive.h"

#include "support/temp_folder.h"
#include "support/update_signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quov {
namespace {

namespace ua = update_archive;
using testing_support::minisign_signature;

// The trusted comment the tests sign. Its version and platform are the ones verify() asks for by
// default, so a test gets a mismatch by changing either side.
constexpr const char* kComment = "timestamp:1 version:9.9.9 platform:linux-x86_64";

struct Entry {
    std::string name;
    std::string bytes;
    // The type bits belong here with the permissions: they make an entry a directory or a link,
    // and a bare 0600 stands for an archive that records no type.
    mode_t mode = S_IFREG | 0644;
};

// Writes the entries to a real file with libzip and returns its bytes. The file has the same name
// at each call, and ZIP_EXCL refuses one that exists, so the last one is removed first.
std::string make_zip(const std::vector<Entry>& entries, const std::filesystem::path& scratch) {
    std::string path = (scratch / "made.zip").string();
    std::filesystem::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    for (const auto& e : entries) {
        zip_int64_t index;
        // A link goes in as a file as well: its bytes are the target, and the mode set below is
        // what makes it a link.
        if (S_ISDIR(e.mode)) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // With 0 as the last argument libzip neither copies nor frees the buffer. It reads it
            // in zip_close, so the entries must live until then.
            zip_source_t* source = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        // Unix archives keep the mode in the upper 16 bits of the attributes: S_IFREG | 0755 is
        // 0x81ED, stored as 0x81ED0000.
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(e.mode) << 16);
    }
    // libzip writes the archive out on closing, so the file can be read back only after this.
    zip_close(archive);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The caller closes the descriptor. It is not rewound, so the code under test gets it standing at
// the end of what was written.
int file_with(const std::string& bytes, const std::filesystem::path& folder) {
    auto fd = ua::open_private_file(folder);
    EXPECT_TRUE(fd);
    EXPECT_EQ(::write(*fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    return *fd;
}

// A file that is missing reads as an empty string, so a comparison with the expected text fails
// instead of throwing.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UpdateArchive : public ::testing::Test {
protected:
    // Goes through the key, the signature and the file in turn and returns "ok" or the first
    // error's text, so that a case is one comparison. The version and platform are those the
    // program expects, not those that were signed.
    std::string verify(const std::string& bytes, const std::string& signature_text,
                       const char* version = "9.9.9", const char* platform = "linux-x86_64") {
        auto key = ua::parse_public_key(testing_support::kTestUpdatePublicKey);
        EXPECT_TRUE(key);
        auto signature = ua::parse_signature(signature_text);
        // A signature that cannot be parsed ends here, before any file is made.
        if (!signature) return signature.error_text();
        int fd = file_with(bytes, folder.path());
        auto done = ua::verify_file(fd, *signature, *key, version, platform);
        ::close(fd);
        return done ? "ok" : done.error_text();
    }
    // New for each test, since gtest builds a fixture per test. The install tests keep both their
    // archives and their program folder in it.
    testing_support::TempFolder folder;
};

// Each refusal departs from the good signature in one respect, so the error text shows which check
// caught it.
TEST_F(UpdateArchive, SignatureCases) {
    std::string bytes = "the archive's bytes";
    std::string good = minisign_signature(bytes, kComment);
    EXPECT_EQ(verify(bytes, good), "ok");
    // As feeds carry it: the whole signature file base64-encoded.
    EXPECT_EQ(verify(bytes, testing_support::to_base64(good)), "ok");

    EXPECT_EQ(verify(bytes + "!", good), "the update's signature does not match");
    EXPECT_EQ(verify(bytes, good, "9.9.8"),
              "the update's signature is for another version or platform");
    EXPECT_EQ(verify(bytes, good, "9.9.9", "linux-aarch64"),
              "the update's signature is for another version or platform");
    // A changed trusted comment breaks the global signature.
    std::string changed = good;
    // Both strings are 13 characters long. The version asked for below is changed to match, so the
    // version check alone would pass and the refusal has to come from the signature over the
    // comment.
    changed.replace(changed.find("version:9.9.9"), 13, "version:9.9.8");
    EXPECT_EQ(verify(bytes, changed, "9.9.8"),
              "the update's trusted comment does not match its signature");
    // "version:9.9.9" must be a word of its own.
    EXPECT_EQ(verify(bytes, minisign_signature(bytes, "version:9.9.99 platform:linux-x86_64")),
              "the update's signature is for another version or platform");

    // One bit of the key id is flipped and the rest of the key is kept, so it is the id that tells
    // the keys apart.
    auto other = testing_support::test_signing_key();
    other.key_id[0] ^= 1;
    EXPECT_EQ(verify(bytes, minisign_signature(bytes, kComment, other)),
              "the update is signed with another key");
    EXPECT_EQ(verify(bytes, minisign_signature(bytes, kComment, testing_support::test_signing_key(),
                                               true)),
              "the update is signed in the legacy form, which is not accepted");
    EXPECT_EQ(verify(bytes, "untrusted comment: x\nnot base64\n"),
              "the update's signature is not readable");
    EXPECT_EQ(verify(bytes, ""), "the update's signature is not readable");
}

// Debian's minisign signs the same way we check (skipped where it is not installed).
TEST_F(UpdateArchive, SignaturesOfDebiansMinisign) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign";
    auto dir = folder.path();
    std::ofstream(dir / "file") << "made by minisign";
    // -W makes a key without a password; otherwise minisign would wait for one to be typed.
    std::string keys = "cd " + dir.string() + " && minisign -G -W -p pub -s sec >/dev/null 2>&1";
    ASSERT_EQ(std::system(keys.c_str()), 0);
    std::string sign = "cd " + dir.string() + " && minisign -S -s sec -m file -t '" + kComment +
                       "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    auto key = ua::parse_public_key(read_text(dir / "pub"));
    ASSERT_TRUE(key);
    // Without -x minisign names the signature after the file, with .minisig added.
    auto signature = ua::parse_signature(read_text(dir / "file.minisig"));
    ASSERT_TRUE(signature);
    int fd = ::open((dir / "file").c_str(), O_RDONLY);
    EXPECT_TRUE(ua::verify_file(fd, *signature, *key, "9.9.9", "linux-x86_64"));
    auto ours = ua::parse_public_key(testing_support::kTestUpdatePublicKey);
    EXPECT_EQ(ua::verify_file(fd, *signature, *ours, "9.9.9", "linux-x86_64").error_text(),
              "the update is signed with another key");
    ::close(fd);
    std::string legacy = "cd " + dir.string() +
                         " && minisign -S -l -s sec -m file -x legacy.sig -t '" + kComment +
                         "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(legacy.c_str()), 0);
    // The legacy form still parses; it is verify_file that turns it down.
    auto old = ua::parse_signature(read_text(dir / "legacy.sig"));
    ASSERT_TRUE(old);
    fd = ::open((dir / "file").c_str(), O_RDONLY);
    EXPECT_FALSE(ua::verify_file(fd, *old, *key, "9.9.9", "linux-x86_64"));
    ::close(fd);
}

class Install : public UpdateArchive {
protected:
    void SetUp() override {
        // The program folder has a parent of its own, apart from the made archive and the private
        // files, so that beside() sees just what an install puts there.
        program = folder.path() / "apps" / "quov";
        std::filesystem::create_directories(program);
        std::ofstream(program / "quov-desktop") << "old";
        // No test archive holds this file. It is gone after a swap and still there after a
        // refusal, which tells a replaced folder from a merged one.
        std::ofstream(program / "libquov-shell.so") << "old module";
    }
    // Signatures play no part here: install_archive is handed the archive's bytes as they are.
    std::string install(const std::vector<Entry>& entries) {
        int fd = file_with(make_zip(entries, folder.path()), folder.path());
        auto done = ua::install_archive(fd, program, "quov-desktop");
        ::close(fd);
        return done ? "ok" : done.error_text();
    }
    // Nothing but the program folder beside it: no staging folder was left behind.
    std::vector<std::string> beside() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(program.parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::filesystem::path program;
};

TEST_F(Install, TheNewFolderTakesThePlaceOfTheOld) {
    ASSERT_EQ(install({{"quov-desktop", "#!/bin/sh\necho new\n", S_IFREG | 0755},
                       {"readers/", "", S_IFDIR | 0755},
                       {"readers/libpdf.so", "pdf"},
                       {"notes.txt", "no file type, only permissions", 0600}}),
              "ok");
    EXPECT_EQ(read_text(program / "quov-desktop"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_text(program / "readers" / "libpdf.so"), "pdf");
    // A mode without type bits counts as a plain file.
    EXPECT_EQ(read_text(program / "notes.txt"), "no file type, only permissions");
    EXPECT_FALSE(std::filesystem::exists(program / "libquov-shell.so"));
    EXPECT_NE(std::filesystem::status(program / "quov-desktop").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    EXPECT_EQ(beside(), std::vector<std::string>{"quov"});
}

TEST_F(Install, ABadArchiveKeepsTheOldProgram) {
    // A null error means that any failure will do. "a/./b" is refused though it would resolve
    // inside the folder, and a quov-desktop without its executable bit counts as none.
    struct Case {
        std::vector<Entry> entries;
        const char* error;
    } cases[] = {
        {{{"../evil", "x"}}, "the update archive holds a path outside it: ../evil"},
        {{{"/etc/evil", "x"}}, "the update archive holds a path outside it: /etc/evil"},
        {{{"a/./b", "x"}}, "the update archive holds a path outside it: a/./b"},
        {{{"quov-desktop", "x", S_IFREG | 0755}, {"link", "/etc/passwd", S_IFLNK | 0777}},
         "the update archive holds a link or device: link"},
        {{{"readme.txt", "x"}}, "the update archive holds no quov-desktop"},
        {{{"quov-desktop", "not executable"}}, "the update archive holds no quov-desktop"},
        // A failure half-way: the second entry cannot be written over the first.
        {{{"quov-desktop", "x", S_IFREG | 0755}, {"quov-desktop/x", "y"}}, nullptr},
    };
    // The cases share one program folder, so the old files must come through all of them in a row.
    for (const auto& c : cases) {
        std::string got = install(c.entries);
        if (c.error)
            EXPECT_EQ(got, c.error);
        else
            EXPECT_NE(got, "ok");
        EXPECT_EQ(read_text(program / "quov-desktop"), "old") << got;
        EXPECT_EQ(read_text(program / "libquov-shell.so"), "old module") << got;
        EXPECT_EQ(beside(), std::vector<std::string>{"quov"}) << got;
    }
    int fd = file_with("not a zip", folder.path());
    EXPECT_FALSE(ua::install_archive(fd, program, "quov-desktop"));
    ::close(fd);
    EXPECT_EQ(read_text(program / "quov-desktop"), "old");
}

TEST_F(Install, LimitsAndAnUnwritableFolder) {
    std::string big(1 << 20, 'z');
    int fd =
        file_with(make_zip({{"quov-desktop", big, S_IFREG | 0755}}, folder.path()), folder.path());
    ua::Limits small;
    // The entry unpacks to 1,048,576 bytes against a limit of 1000; the other limits keep their
    // defaults.
    small.unpacked_bytes = 1000;
    EXPECT_EQ(ua::install_archive(fd, program, "quov-desktop", small).error_text(),
              "the update archive unpacks too large");
    ::close(fd);
    EXPECT_EQ(read_text(program / "quov-desktop"), "old");

    if (geteuid() == 0) return;  // root writes anywhere
    // Without write permission the parent can be entered and listed, but nothing can be created in
    // it, so there is no place for the new folder.
    std::filesystem::permissions(program.parent_path(), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    std::string got = install({{"quov-desktop", "new", S_IFREG | 0755}});
    // Given back before the check, since the temporary folder could not be emptied without it.
    std::filesystem::permissions(program.parent_path(), std::filesystem::perms::owner_all);
    // rfind from position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(got.rfind("could not write beside the program folder", 0), 0u) << got;
}

}  // namespace
}  // namespace quov
