// A ZIP archive written into memory, for the Office packages: entries in the given order, each
// deflated, dated 1 January 1980 00:00:00, a regular file with permissions 0644, the UTF-8 name
// flag only on names that need it; no encryption, no comment.
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace quov {

struct ZipPart {
    std::string name;
    std::string bytes;
};

// The archive's bytes, or what kept it from being written.
Result<std::string> write_zip(const std::vector<ZipPart>& parts);

}  // namespace quov
