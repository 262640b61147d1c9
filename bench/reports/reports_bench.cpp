// The report watcher's cost per check and its memory over many checks, against the in-process fake
// service (see README).
//
// Allocations are counted by replacing the global operator new; g++ then takes the malloc-backed
// pair for a mismatch wherever it inlines a delete, hence the warning is off for this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "core/settings.h"
#include "online/report_service.h"
#include "online/reports.h"
#include "platform/fake/cookies_fake.h"
#include "support/fake_service/fake_service.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace quov {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A world of its own: a temporary configuration folder with the baseline taken and every listed
// task already handled, and the fake service listing 20 tasks.
struct World {
    fake_service::FakeService service;
    fs::path home = fs::temp_directory_path() / ("quov-reports-bench-" + std::to_string(getpid()));

    std::string tasks_answer;

    World() {
        fs::create_directories(home / "config" / "com.quov.desktop");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("QUOV_TEST_SERVICE_PORT", std::to_string(service.port()).c_str(), 1);
        fake_cookies::set_cookies(
            "main", {{"quov_token", std::string(fake_service::kFakeToken), "127.0.0.1"}});
        const char* statuses[] = {"done", "running", "failed", "cancelled"};
        json tasks = json::array();
        json settings{{"region", "global"}, {"reports_baseline", true}};
        for (int i = 0; i < 20; ++i) {
            json task{
                {"task_id", "task-" + std::to_string(i)},
                {"slug", "deal-scan"},
                {"status", statuses[i % 4]},
                {"title", "Competitive landscape of KRAS G12C inhibitors " + std::to_string(i)},
                {"created_at", "2024-05-01T12:00:00Z"},
                {"finished_at", "2024-05-01T12:30:00Z"}};
            tasks.push_back(task);
        }
        for (const auto& task : tasks) {
            std::string id = task["task_id"];
            settings["handled_reports"].push_back(task["status"] == "done" ? id
                                                                           : id + "#attention");
        }
        tasks_answer = json{{"items", tasks}}.dump();
        script();
        std::ofstream(settings_path().value()) << settings.dump();
        check_reports();  // the first check fills the list and the type-name cache
    }
    // The fake keeps a record of every request; forgetting it keeps the service's memory out of
    // the process's growth.
    void script() {
        service.reset();
        service.script_report_tasks({tasks_answer});
        service.set_report_types(
            R"({"services":[{"slug":"deal-scan","display_name":"Deal scan"}]})");
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    // The settings file is replaced by a rename on every save, so its inode tells saves apart.
    ino_t settings_inode() const {
        struct stat info {};
        stat(settings_path().value().c_str(), &info);
        return info.st_ino;
    }
};

World& world() {
    static World instance;
    return instance;
}

void BM_CheckOf20Tasks(benchmark::State& state) {
    World& w = world();
    std::uint64_t writes = 0;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        ino_t before = w.settings_inode();
        std::uint64_t counted = allocations.load();
        benchmark::DoNotOptimize(check_reports());
        allocated += allocations.load() - counted;
        writes += w.settings_inode() != before;
    }
    state.counters["allocations"] =
        benchmark::Counter(double(allocated), benchmark::Counter::kAvgIterations);
    state.counters["settings_writes"] =
        benchmark::Counter(double(writes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CheckOf20Tasks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void BM_TenThousandChecks(benchmark::State& state) {
    World& w = world();
    w.script();
    for (int i = 0; i < 100; ++i) check_reports();  // settle the allocator
    long before = resident_kb();
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i) {
            if (i % 500 == 0) w.script();
            benchmark::DoNotOptimize(check_reports());
        }
    }
    state.counters["rss_growth_kB"] = double(resident_kb() - before);
}
BENCHMARK(BM_TenThousandChecks)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quov

BENCHMARK_MAIN();
