// The executable is also the file-reader child, started once per file: the libraries it names
// for the loader at start are paid by every child. Those only the service client, the shell or
// a reader module uses are loaded when needed, never at start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quov {
namespace {

// The shared libraries the executable's dynamic section asks for, from `readelf -d`.
std::vector<std::string> needed_libraries(const std::string& file) {
    std::vector<std::string> names;
    std::string command = "readelf -d '" + file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    const std::string marker = "Shared library: [";
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (text.find("(NEEDED)") == std::string::npos) continue;
        auto start = text.find(marker);
        auto end = text.find(']', start);
        if (start == std::string::npos || end == std::string::npos) continue;
        start += marker.size();
        names.push_back(text.substr(start, end - start));
    }
    ::pclose(pipe);
    return names;
}

TEST(ExecutableLinks, NoLibraryTheChildNeverUses) {
    auto needed = needed_libraries(QUOV_EXECUTABLE);
    // Guards the reading itself: every executable here names the C library.
    ASSERT_FALSE(needed.empty()) << "could not read the dynamic section of " << QUOV_EXECUTABLE;

    const char* loaded_when_needed[] = {
        "libcurl",        // service client, loaded on the first request
        "libgtk-3",       // shell module
        "libwebkit2gtk",  // shell module
        "libpoppler",     // PDF reader module
        "libgmime",       // e-mail reader module
        "libzip",         // Office reader module
    };
    for (const std::string& name : needed) {
        for (const char* prefix : loaded_when_needed)
            EXPECT_NE(name.rfind(prefix, 0), 0u) << QUOV_EXECUTABLE << " needs " << name;
    }
}

}  // namespace
}  // namespace quov
