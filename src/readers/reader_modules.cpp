#include "readers/reader_modules.h"

#include "base/loaded_library.h"

#include <fmt/format.h>

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quov {

using InProcessReader = Result<std::vector<Section>> (*)(FileKind, const std::string&);
// Set by use_in_process_readers; the executable never sets it, so it never links the readers.
InProcessReader g_in_process_reader = nullptr;

namespace {

constexpr std::string_view kVersionSymbol = "quov_reader_module_version";
constexpr std::string_view kReadSymbol = "quov_reader_module_read";

using ModuleRead = void (*)(const char* path, int kind, Result<std::vector<Section>>* out);
using ModuleVersion = int (*)();

std::string_view module_file(FileKind kind) {
    switch (kind) {
        case FileKind::Pdf:
            return "libquov-read-pdf.so";
        case FileKind::Email:
            return "libquov-read-mail.so";
        default:
            return "libquov-read-office.so";
    }
}

Result<std::string> executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
        return fail(std::strerror(n < 0 ? errno : ENAMETOOLONG));
    std::string folder(path, static_cast<std::size_t>(n));
    return folder.substr(0, folder.rfind('/') + 1);
}

Error cannot_start(std::string_view why) {
    return fail(fmt::format(fmt::runtime(kReasonCannotStart), why));
}

}  // namespace

Result<std::vector<Section>> read_in_module(FileKind kind, const std::string& path) {
    if (g_in_process_reader != nullptr) return g_in_process_reader(kind, path);
    Result<std::string> folder = executable_folder();
    if (!folder) return cannot_start(folder.error_text());
    // The child reads one file and exits, so the module stays loaded for the rest of its life.
    auto module = load_library(*folder + std::string(module_file(kind)), SymbolBinding::Lazy);
    if (!module) return cannot_start(module.error_text());
    const auto version = library_function<ModuleVersion>(*module, kVersionSymbol.data());
    const auto read = library_function<ModuleRead>(*module, kReadSymbol.data());
    if (version == nullptr || read == nullptr) return cannot_start(last_library_error());
    if (version() != kReaderModuleVersion)
        return cannot_start("the reader module is of another version");
    Result<std::vector<Section>> sections = fail("");
    read(path.c_str(), static_cast<int>(kind), &sections);
    return sections;
}

}  // namespace quov
