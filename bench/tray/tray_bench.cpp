// The status-bar menu and the updater, measured by hand (see README): building the menu with 50
// reports as the shell module receives it (goal under 5 ms), and verifying and unpacking a 100 MB
// update archive (goal under 1 s and 16 MB of memory).
#include "platform/menu.h"
#include "platform/update_archive.h"
#include "shell/menus.h"
#include "shell/tray.h"
#include "support/update_signing.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace quov {
namespace {

namespace fs = std::filesystem;

void BM_TrayMenuWith50Reports(benchmark::State& state) {
    std::vector<TrayReport> reports;
    for (int i = 0; i < 50; ++i)
        reports.push_back(
            {"task-" + std::to_string(i),
             "Competitive landscape of KRAS G12C inhibitors, round " + std::to_string(i),
             ReportClass(i % 4)});
    set_menu_hooks({.report_list_snapshot = [&] { return reports; }});
    for (auto _ : state) {
        // What a rebuild does before the backend: the stored state, the model, the JSON.
        std::string json = menu::menu_json(build_tray_menu(ui_texts()));
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_TrayMenuWith50Reports)->Unit(benchmark::kMillisecond);

// 100 MB in 25 files of barely compressible bytes, deflated; written through files on disk so the
// building holds little memory.
fs::path make_archive(const fs::path& dir) {
    fs::path path = dir / "update.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::mt19937_64 random(7);
    std::string part(4 << 20, '\0');
    for (int i = 0; i < 25; ++i) {
        for (std::size_t at = 0; at + 8 <= part.size(); at += 8) {
            std::uint64_t word = random() & 0x3f3f3f3f3f3f3f3full;
            std::memcpy(part.data() + at, &word, 8);
        }
        fs::path raw = dir / ("raw-" + std::to_string(i));
        std::ofstream(raw, std::ios::binary).write(part.data(), std::streamsize(part.size()));
        std::string name = i == 0 ? "quov-desktop" : "data/part-" + std::to_string(i);
        zip_source_t* source = zip_source_file(archive, raw.c_str(), 0, -1);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(0100755) << 16);
    }
    zip_close(archive);
    return path;
}

// The signature text, hashing the file in pieces.
std::string sign_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return testing_support::minisign_signature(bytes, "version:9.9.9 platform:linux-x86_64");
}

void BM_Verify_and_install_100MB(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("quov-bench-update-" + std::to_string(getpid()));
    fs::create_directories(dir / "apps" / "quov");
    fs::path archive = make_archive(dir);
    // Signing reads the whole file into memory: done in a child, so this process's peak is the
    // check's and the install's alone.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return state.SkipWithError("no pipe");
    if (fork() == 0) {
        std::string text = sign_file(archive);
        [[maybe_unused]] auto n = write(pipe_fds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(pipe_fds[0]);
    wait(nullptr);
    auto signature = update_archive::parse_signature(text);
    auto key = update_archive::parse_public_key(testing_support::kTestUpdatePublicKey);
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        int fd = ::open(archive.c_str(), O_RDONLY);
        auto verified = update_archive::verify_file(fd, *signature, *key, "9.9.9", "linux-x86_64");
        auto installed = update_archive::install_archive(fd, dir / "apps" / "quov", "quov-desktop");
        ::close(fd);
        if (!verified || !installed) state.SkipWithError("the update did not install");
    }
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    state.counters["peak_rss_MB"] = double(after.ru_maxrss) / 1024;
    state.counters["rss_growth_MB"] = double(after.ru_maxrss - before.ru_maxrss) / 1024;
    fs::remove_all(dir);
}
BENCHMARK(BM_Verify_and_install_100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quov

BENCHMARK_MAIN();
