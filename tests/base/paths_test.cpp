// The folders follow the XDG variables, fall back to the standard places, and are none without
// a home folder.
#include "base/paths.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace quov {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets, for nullopt) the variables a test names and puts them back afterwards.
class Environment {
public:
    // The old value is saved at the first call for a name and not again, so setting a variable
    // several times still restores what was there before the test. It is copied into a string at
    // once because setenv may invalidate the pointer from getenv.
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Runs on every way out of a test, a failed ASSERT included, so one test's variables don't
    // leak into the next.
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // A nullopt value records that the variable was not set, which is different from set but
    // empty, and makes the destructor unset it.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Turns the path into text so it can be compared with plain literals; no folder stays nullopt and
// matches none of them.
std::optional<std::string> text(const std::optional<fs::path>& p) {
    return p ? std::optional<std::string>(p->string()) : std::nullopt;
}

TEST(Paths, FoldersFollowTheVariablesAndTheirFallbacks) {
    Environment env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(text(home_folder()), "/home/u");
    EXPECT_EQ(text(config_folder()), "/home/u/.config/com.quov.desktop");
    EXPECT_EQ(text(data_folder()), "/home/u/.local/share/com.quov.desktop");
    EXPECT_EQ(text(log_folder()), "/home/u/.local/state/com.quov.desktop/logs");
    EXPECT_EQ(text(documents_folder()), "/home/u/Documents");

    env.set("XDG_CONFIG_HOME", "/x/config");
    env.set("XDG_DATA_HOME", "/x/data");
    env.set("XDG_STATE_HOME", "/x/state");
    EXPECT_EQ(text(config_folder()), "/x/config/com.quov.desktop");
    EXPECT_EQ(text(data_folder()), "/x/data/com.quov.desktop");
    EXPECT_EQ(text(log_folder()), "/x/state/com.quov.desktop/logs");

    // A relative value is ignored, as the base-directory rules say.
    env.set("XDG_CONFIG_HOME", "relative/config");
    // An empty value counts as unset. Used as it stands, it would give a path relative to the
    // working directory.
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(text(config_folder()), "/home/u/.config/com.quov.desktop");
    EXPECT_EQ(text(data_folder()), "/home/u/.local/share/com.quov.desktop");

    env.set("XDG_DATA_HOME", "/x/data");
    // XDG_CONFIG_HOME still holds the relative value from above, so without HOME the config folder
    // has no source left. The data folder does, since its variable is absolute again.
    env.set("HOME", std::nullopt);
    EXPECT_EQ(text(home_folder()), std::nullopt);
    EXPECT_EQ(text(config_folder()), std::nullopt);
    EXPECT_EQ(text(documents_folder()), std::nullopt);
    EXPECT_EQ(text(data_folder()), "/x/data/com.quov.desktop") << "set variables need no home";
}

TEST(Paths, DocumentsFolderFromUserDirs) {
    // Declared before the environment, so it is destroyed after it: the variables are put back
    // before the folder they point to is removed.
    testing_support::TempFolder config;
    Environment env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", config.str());
    struct Case {
        std::string file;
        std::string expected;
    };
    // The first four give a folder: $HOME is expanded, an absolute path is taken as it is, and an
    // escaped quote becomes a plain one. A relative path, a missing closing quote, a commented-out
    // entry and an empty file all fall back to Documents under HOME.
    for (const auto& c : std::vector<Case>{
             {"# "
              "comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
              "/home/u/Dokumente"},
             {"XDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
             {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
             {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
             {"XDG_DOCUMENTS_DIR=\"relative\"\n", "/home/u/Documents"},
             {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", "/home/u/Documents"},
             {"#XDG_DOCUMENTS_DIR=\"/nope\"\n", "/home/u/Documents"},
             {"", "/home/u/Documents"},
         }) {
        SCOPED_TRACE(c.file);
        // The file is replaced and closed for each case within one process, so documents_folder()
        // has to read it afresh at each call. It lies directly in the config home, not in the
        // program's own subfolder.
        std::ofstream(config.path() / "user-dirs.dirs", std::ios::trunc) << c.file;
        EXPECT_EQ(text(documents_folder()), c.expected);
    }
}

}  // namespace
}  // namespace quov
