/*
 * Picks the shared library that reads a kind of file, loads it from the executable's own folder
 * and calls it through functions looked up by name. read_in_module does this for one file and
 * turns a loading failure into an error Result. preload_reader_module does the loading ahead of a
 * fork and drops a failure silently, since the child then meets and reports it. A reader set in
 * g_in_process_reader replaces the whole of read_in_module.
 */
#include "readers/reader_modules.h"

#include "base/loaded_library.h"
#include "base/own_executable.h"

#include <fmt/format.h>

namespace quov {

using InProcessReader = Result<std::vector<Section>> (*)(FileKind, const std::string&);
// Set by use_in_process_readers; the executable never sets it, so it never links the readers.
InProcessReader g_in_process_reader = nullptr;

namespace {

// These views cover whole literals, so data() ends in a null character; the names must match the
// functions exported by reader_module_entry.cpp.
constexpr std::string_view kVersionSymbol = "quov_reader_module_version";
constexpr std::string_view kReadSymbol = "quov_reader_module_read";
constexpr std::string_view kPrepareSymbol = "quov_reader_module_prepare";

using ModuleRead = void (*)(const char* path, int kind, Result<std::vector<Section>>* out);
using ModuleVersion = int (*)();
using ModulePrepare = void (*)();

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

Error cannot_start(std::string_view why) {
    return fail(fmt::format(fmt::runtime(kReasonCannotStart), why));
}

}  // namespace

Result<std::vector<Section>> read_in_module(FileKind kind, const std::string& path) {
    if (g_in_process_reader != nullptr) return g_in_process_reader(kind, path);
    Result<std::string> folder = own_executable_folder();
    if (!folder) return cannot_start(folder.error_text());
    // The child reads one file and exits, so the module stays loaded for the rest of its life.
    auto module = load_library(*folder + std::string(module_file(kind)), SymbolBinding::Lazy);
    if (!module) return cannot_start(module.error_text());
    const auto version = library_function<ModuleVersion>(*module, kVersionSymbol.data());
    const auto read = library_function<ModuleRead>(*module, kReadSymbol.data());
    if (version == nullptr || read == nullptr) return cannot_start(last_library_error());
    // Checked before the read function is called: that call passes a C++ Result by pointer, so
    // both sides must agree on its layout.
    if (version() != kReaderModuleVersion)
        return cannot_start("the reader module is of another version");
    Result<std::vector<Section>> sections = fail("");
    read(path.c_str(), static_cast<int>(kind), &sections);
    return sections;
}

// One lower than QUOV_READER_MODULE in the entry file: Pdf is 0 here and 1 there, Email 1 here and
// 2 there.
int reader_module_of(FileKind kind) {
    switch (kind) {
        case FileKind::Text:
            return -1;
        case FileKind::Pdf:
            return 0;
        case FileKind::Email:
            return 1;
        default:
            return 2;
    }
}

void preload_reader_module(FileKind kind) {
    // module_file answers the office library for Text, so a kind without a module has to leave
    // here.
    if (reader_module_of(kind) < 0) return;
    Result<std::string> folder = own_executable_folder();
    if (!folder) return;
    auto module = load_library(*folder + std::string(module_file(kind)), SymbolBinding::Now);
    if (!module) return;
    const auto version = library_function<ModuleVersion>(*module, kVersionSymbol.data());
    const auto prepare = library_function<ModulePrepare>(*module, kPrepareSymbol.data());
    if (version != nullptr && version() == kReaderModuleVersion && prepare != nullptr) prepare();
}

}  // namespace quov
