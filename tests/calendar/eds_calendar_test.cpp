// The shell module's calendar reader against the real calendar service: a private session bus of
// the test's own, on which the service's source registry and calendar factory start on demand,
// with the personal calendar seeded from fixtures/personal.ics in private XDG folders.
#include "platform/shell_calendar.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp, so the bus, and the
// services it starts, get the variables set below.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// An occurrence copied into strings of its own, so the checks don't depend on how long the
// reader's pointers stay valid.
struct Seen {
    std::string uid;
    int64_t start = 0;
    bool all_day = false;
    std::vector<std::string> attendees;
    std::string organizer;
};

// The reader takes a plain function and a context pointer, which here must be the vector to append
// to. A null organizer becomes an empty string; uid is used without a check and must not be null.
void collect(void* context, const QuovCalendarOccurrence* o) {
    Seen seen{o->uid, o->start, o->all_day != 0, {}, o->organizer ? o->organizer : ""};
    for (int i = 0; i < o->attendee_count; ++i) seen.attendees.emplace_back(o->attendees[i]);
    static_cast<std::vector<Seen>*>(context)->push_back(seen);
}

// The bus and the module are set up once and shared by the tests. Set-up doesn't fail by itself:
// it leaves bus at 0 or table null, and SetUp turns that into a skip or a failure.
class CalendarService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::temp_directory_path() / ("quov-eds-" + std::to_string(::getpid()));
        // A process id can come round again, so leftovers of an earlier run under the same name
        // are cleared first.
        fs::remove_all(root);
        for (const char* dir : {"data", "config", "cache", "runtime"})
            fs::create_directories(root / dir);
        // The XDG rules want the runtime folder open to its owner alone.
        fs::permissions(root / "runtime", fs::perms::owner_all);
        // The calendar is put in place before the bus runs, so it is there when the service first
        // starts.
        fs::path calendar = root / "data" / "evolution" / "calendar" / "system";
        fs::create_directories(calendar);
        fs::copy_file(fs::path(QUOV_SOURCE_DIR) / "tests/calendar/fixtures/personal.ics",
                      calendar / "calendar.ics");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("TZ", "Asia/Shanghai", 1);
        ::tzset();

        std::string socket = (root / "bus").string();
        std::string address = "--address=unix:path=" + socket;
        // With --nofork the spawned process is the daemon itself, so the id kept in bus is the one
        // to signal and wait for at the end.
        const char* argv[] = {"dbus-daemon", "--session",     "--nofork",
                              "--nopidfile", address.c_str(), nullptr};
        if (posix_spawnp(&bus, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                         environ) != 0)
            bus = 0;
        // Waits for the socket to appear, at most 200 times 25 ms, which is 5 seconds. The loop is
        // skipped if the daemon could not be spawned.
        for (int i = 0; i < 200 && bus && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

        // Loaded after the environment is complete, so the module never sees the user's own
        // session or folders. RTLD_NOW makes an unresolved function fail here instead of in the
        // middle of a test.
        fs::path module_path = fs::path(QUOV_BINARY_DIR) / "libquov-shell.so";
        module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return;
        auto entry = reinterpret_cast<QuovCalendarEntryFn>(::dlsym(module, QUOV_CALENDAR_ENTRY));
        table = entry ? entry(QUOV_CALENDAR_VERSION) : nullptr;
    }

    static void TearDownTestSuite() {
        // The check matters: with an id of 0, kill would signal the test's own process group.
        if (bus) {
            // GDBus ends a process whose session bus goes away with SIGTERM: this bus is ours.
            ::signal(SIGTERM, SIG_IGN);
            ::kill(bus, SIGTERM);
            ::waitpid(bus, nullptr, 0);
        }
        // The error is ignored because services may still be ending and writing here; a folder
        // left behind must not fail the suite.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // What the machine lacks skips the test; a missing table fails it, since the module comes from
    // this project's own build.
    void SetUp() override {
        if (!bus) GTEST_SKIP() << "dbus-daemon could not be started";
        if (!fs::exists("/usr/libexec/evolution-source-registry"))
            GTEST_SKIP() << "the calendar service is not installed (scripts/setup --test)";
        ASSERT_NE(table, nullptr) << "no calendar entry in the shell module";
    }

    static inline fs::path root;
    static inline pid_t bus = 0;
    static inline void* module = nullptr;
    static inline const QuovCalendarTable* table = nullptr;
};

TEST_F(CalendarService, TheSeededCalendarIsThereAndReadable) {
    // Both start at 0, so a probe that writes nothing fails the test.
    int service = 0;
    int readable = 0;
    table->probe(&service, &readable);
    EXPECT_EQ(service, 1);
    EXPECT_EQ(readable, 1);
}

TEST_F(CalendarService, RecurrencesExceptionsZonesFloatingAndAllDay) {
    std::vector<Seen> seen;
    QuovShellError error{};
    // March 2025, UTC.
    ASSERT_EQ(table->read(1'740'787'200, 1'743'465'600, collect, &seen, &error), 0) << error.text;
    // Sorts the occurrences by start, whatever order they were reported in. Two with the same
    // start would leave just the last, which is why the all-day event is counted in seen further
    // down.
    std::map<int64_t, Seen> by_start;
    for (const Seen& s : seen) by_start[s.start] = s;

    // Weekly at 09:00 New York: 3 March (EST), 10 March left out, 17 March moved to 14:00 (EDT),
    // 24 March (EDT).
    std::vector<std::pair<std::string, int64_t>> timed;
    for (const auto& [start, s] : by_start)
        if (!s.all_day) timed.emplace_back(s.uid, start);
    // New York changes to summer time on 9 March, so 09:00 is 14:00 UTC on the 3rd but 13:00 UTC
    // on the 24th, and the moved 14:00 on the 17th is 18:00 UTC. The floating event has no zone
    // and follows TZ: noon in Shanghai is 04:00 UTC.
    EXPECT_EQ(timed, (std::vector<std::pair<std::string, int64_t>>{
                         {"weekly@quov.test", 1'741'010'400},
                         {"floating@quov.test", 1'741'147'200},  // 12:00 in Shanghai
                         {"weekly@quov.test", 1'742'234'400},
                         {"weekly@quov.test", 1'742'821'200}}));
    const Seen& first = by_start.at(1'741'010'400);
    EXPECT_EQ(first.attendees, (std::vector<std::string>{"mailto:ann@acme.com"}));
    EXPECT_EQ(first.organizer, "mailto:me@ourco.com");
    // The moved occurrence has its own attendee, so its details must come from the exception and
    // not from the weekly series.
    EXPECT_EQ(by_start.at(1'742'234'400).attendees,
              (std::vector<std::string>{"mailto:bob@beta.io"}));

    int all_day = 0;
    // Counts reports, not days: an all-day event given twice would make this 2.
    for (const Seen& s : seen) all_day += s.all_day && s.uid == "allday@quov.test";
    EXPECT_EQ(all_day, 1);
}

}  // namespace
