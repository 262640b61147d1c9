/*
 * Reads the kernel's link to the running executable and cuts the folder out of it.
 */
#include "base/own_executable.h"

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quov {

Result<std::string> own_executable() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return fail(std::strerror(errno));
    // readlink cuts a long path without an error, so a completely filled buffer counts as too
    // long.
    if (static_cast<std::size_t>(n) >= path.size()) return fail(std::strerror(ENAMETOOLONG));
    path.resize(static_cast<std::size_t>(n));
    return path;
}

Result<std::string> own_executable_folder() {
    Result<std::string> path = own_executable();
    if (!path) return path.error();
    return path->substr(0, path->rfind('/') + 1);
}

}  // namespace quov
