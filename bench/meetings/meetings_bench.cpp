// Meeting prep's own work, measured by hand (see README): app_meetings over a week of 300
// meetings as the meetings screen polls it each minute, and a meeting-prep pass that finds
// nothing due. The calendar is the fake one, so the calendar service's own expansion of
// recurring events is not in these figures.
#include "online/meeting_prep.h"
#include "online/meetings.h"
#include "online/meetings_commands.h"
#include "platform/fake/calendar_fake.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quov {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        path = fs::temp_directory_path() / ("quov-meetings-bench-" + std::to_string(::getpid()));
        fs::create_directories(path / "config" / "com.quov.desktop");
        fs::create_directories(path / "reports" / "Meeting briefs");
        ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    void settings(const std::vector<std::string>& seen) {
        std::string keys;
        for (const std::string& key : seen) keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
        std::ofstream(path / "config" / "com.quov.desktop" / "settings.json", std::ios::trunc)
            << R"({"region": "global", "meeting_prep": true, "reports_folder": ")"
            << (path / "reports").string() << R"(", "meetings_seen": [)" << keys << "]}";
    }
    fs::path path;
};

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `count` meetings spread over `span` seconds from 10 minutes ahead; every third one is an
// occurrence of one of ten weekly series (same UID).
std::vector<calendar::Occurrence> meetings(int count, std::int64_t span) {
    std::vector<calendar::Occurrence> list;
    std::int64_t start = now() + 600;
    for (int i = 0; i < count; ++i) {
        calendar::Occurrence o;
        o.uid = i % 3 == 0 ? "series-" + std::to_string(i % 10) : "event-" + std::to_string(i);
        o.start = start + span * i / count;
        for (int a = 0; a < 2 + i % 4; ++a)
            o.attendees.push_back("mailto:person" + std::to_string(a) + "@company" +
                                  std::to_string((i + a) % 40) + ".com");
        o.attendees.push_back("mailto:colleague@ourco.com");
        o.organizer = "mailto:me@ourco.com";
        o.own_addresses = {"me@ourco.com"};
        list.push_back(std::move(o));
    }
    return list;
}

void BM_AppMeetingsWeekOf300(benchmark::State& state) {
    Folder folder;
    folder.settings({});
    for (int i = 0; i < 12; ++i)
        std::ofstream(folder.path / "reports" / "Meeting briefs" /
                      ("Meeting brief – Company " + std::to_string(i) + ".docx"))
            << "x";
    fake_calendar::set_access({true, true});
    refresh_calendar_access();
    fake_calendar::set_occurrences(meetings(300, 7 * 24 * 3600));
    for (auto _ : state) {
        auto view = read_meetings_view();
        std::string json = meetings_json(*view).dump();
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_AppMeetingsWeekOf300)->Unit(benchmark::kMillisecond);

void BM_MeetingPrepPassNothingDue(benchmark::State& state) {
    Folder folder;
    auto due = meetings(20, 2 * 3600 - 700);
    std::vector<std::string> seen;
    for (int i = 0; i < 280; ++i) seen.push_back("old-" + std::to_string(i) + "@1");
    for (const auto& o : due) seen.push_back(o.uid + "@" + std::to_string(o.start));
    folder.settings(seen);
    fake_calendar::set_access({true, true});
    refresh_calendar_access();
    fake_calendar::set_occurrences(due);
    for (auto _ : state) run_meeting_prep();
}
BENCHMARK(BM_MeetingPrepPassNothingDue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quov

BENCHMARK_MAIN();
