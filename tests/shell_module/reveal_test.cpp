// Revealing a file through the real shell module, loaded as the program loads it, against a file
// manager of the test's own on a private session bus. The folder opener it falls back to is a
// desktop entry of the test's own too, which appends each address it is handed to a file. No X
// display is needed: neither path opens a window of ours.
#include "platform/shell_links.h"
#include "support/temp_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_file;

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>";

// The session bus, the XDG folders and the opener exist once per run: GIO reads them once.
class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempFolder>();
        const fs::path opener = home_->path() / "open-folder.sh";
        write_file(opener,
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_file().string() + "\"\n");
        fs::permissions(opener, fs::perms::owner_all);
        write_file(home_->path() / "data/applications/quov-test-folders.desktop",
                   "[Desktop Entry]\nType=Application\nName=Folders\nNoDisplay=true\n"
                   "MimeType=inode/directory;\nExec=" +
                       opener.string() + " %u\n");
        write_file(home_->path() / "config/mimeapps.list",
                   "[Default Applications]\ninode/directory=quov-test-folders.desktop\n");
        setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1);
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);

        module_ = dlopen(QUOV_SHELL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        auto entry = reinterpret_cast<QuovLinksEntryFn>(dlsym(module_, QUOV_LINKS_ENTRY));
        ASSERT_NE(entry, nullptr);
        links_ = entry(QUOV_LINKS_VERSION);
        ASSERT_NE(links_, nullptr);
    }
    void TearDown() override {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        home_.reset();
    }

    static fs::path opened_file() { return home_->path() / "opened"; }
    static std::string bus_address() { return g_test_dbus_get_bus_address(bus_); }
    static const QuovLinksTable& links() { return *links_; }

private:
    static inline std::unique_ptr<TempFolder> home_;
    static inline GTestDBus* bus_ = nullptr;
    static inline void* module_ = nullptr;
    static inline const QuovLinksTable* links_ = nullptr;
};

enum class Answer { Never, Failure, Success };

// A file manager on a thread, main context and bus connection of its own, so that whatever the
// program's side does to its own main loop, this one keeps running. It owns the name before the
// constructor returns; closing its connection makes the bus fail a call it is still holding.
class FakeFileManager {
public:
    explicit FakeFileManager(Answer answer) : answer_(answer) {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { serve(); });
        changed_.wait(lock, [&] { return started_; });
    }
    ~FakeFileManager() { stop(); }

    // Ends the connection, and with it every call still held.
    void stop() {
        if (!thread_.joinable()) return;
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    bool owns_name() const { return owns_name_; }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void serve() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            Desktop::bus_address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        if (bus) {
            g_dbus_connection_register_object(bus, kFileManagerPath, node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kFileManager, 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                owns_name_ = code == 1;  // primary owner
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        for (GDBusMethodInvocation* call : held_) g_object_unref(call);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<FakeFileManager*>(data);
        GVariantIter* uris = nullptr;
        const char* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        {
            std::lock_guard lock(self->mutex_);
            const char* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
        }
        g_variant_iter_free(uris);
        switch (self->answer_) {
            case Answer::Never:
                self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(call)));
                break;
            case Answer::Failure:
                g_dbus_method_invocation_return_dbus_error(
                    call, "org.freedesktop.DBus.Error.Failed", "cannot show that");
                break;
            case Answer::Success:
                g_dbus_method_invocation_return_value(call, nullptr);
                break;
        }
    }

    const Answer answer_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool owns_name_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> shown_;
    std::vector<GDBusMethodInvocation*> held_;  // touched on the fake's thread only
};

std::vector<std::string> opened_folders() {
    std::vector<std::string> lines;
    std::ifstream in(Desktop::opened_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the default main context, which the module's answers arrive on, until `done` or the
// deadline; false when the deadline came first.
bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs the default main context for `span` and counts the ticks of a 50 ms timer meanwhile: a
// main loop stuck in a call misses them.
int ticks_while_running_main(std::chrono::milliseconds span) {
    int ticks = 0;
    guint timer = g_timeout_add(
        50,
        [](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    run_main_until([] { return false; }, span);
    g_source_remove(timer);
    return ticks;
}

class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove(Desktop::opened_file());
        folder_ = fs::canonical(files_.path()) / "deal";
        file_ = folder_ / "Term sheet.docx";
        write_file(file_, "x");
    }

    std::string file_uri() const { return uri_of(file_); }
    // The opener is handed the folder's address as a path: GIO makes one of a local file's.
    std::string opened_folder() const { return folder_.string(); }

    void reveal() {
        QuovShellError error{};
        ASSERT_EQ(Desktop::links().reveal_file(file_.c_str(), &error), 0) << error.text;
    }

    static std::string uri_of(const fs::path& path) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        std::string text = uri;
        g_free(uri);
        return text;
    }

    TempFolder files_;
    fs::path folder_, file_;
};

TEST_F(Reveal, AFileManagerThatNeverAnswersBlocksNothingAndGetsNoSecondWindowUntilItsCallFails) {
    FakeFileManager manager(Answer::Never);
    ASSERT_TRUE(manager.owns_name());
    reveal();
    ASSERT_TRUE(run_main_until([&] { return !manager.shown().empty(); }, 10s))
        << "the file manager was never asked";
    EXPECT_EQ(manager.shown(), std::vector<std::string>{file_uri()});

    // Longer than any wait a blocking call could have had: the loop keeps running meanwhile, and
    // the call still pending is no reason to open the folder as well.
    const int ticks = ticks_while_running_main(3s);
    EXPECT_GE(ticks, 30) << "the main loop stalled while the file manager held the call";
    EXPECT_TRUE(opened_folders().empty());

    // The file manager goes away without answering: now the call has failed.
    manager.stop();
    ASSERT_TRUE(run_main_until([] { return !opened_folders().empty(); }, 10s))
        << "the folder was not opened after the call failed";
    EXPECT_EQ(opened_folders(), std::vector<std::string>{opened_folder()});
}

TEST_F(Reveal, TheFolderOpensOnceExactlyWhenTheFileManagerCannotShowTheFile) {
    struct Case {
        const char* name;
        std::optional<Answer> file_manager;  // none: no file manager on the bus
        bool folder_opened;
    };
    const Case cases[] = {
        {"answers with an error", Answer::Failure, true},
        {"no file manager", std::nullopt, true},
        {"shows the file", Answer::Success, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Desktop::opened_file());
        std::optional<FakeFileManager> manager;
        if (c.file_manager) {
            manager.emplace(*c.file_manager);
            ASSERT_TRUE(manager->owns_name());
        }
        reveal();
        if (manager) {
            ASSERT_TRUE(run_main_until([&] { return !manager->shown().empty(); }, 10s));
            EXPECT_EQ(manager->shown(), std::vector<std::string>{file_uri()});
        }
        if (c.folder_opened) {
            ASSERT_TRUE(run_main_until([] { return !opened_folders().empty(); }, 10s));
        }
        // Time for a second opening, or for a wrong one, to show.
        run_main_until([] { return false; }, 1s);
        EXPECT_EQ(opened_folders(), c.folder_opened ? std::vector<std::string>{opened_folder()}
                                                    : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quov

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new quov::Desktop);
    return RUN_ALL_TESTS();
}
