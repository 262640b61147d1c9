#include "core/startup.h"

namespace quov {

// The switch is plain ASCII, so an exact byte match is also the check that the argument is valid
// UTF-8; a prefix, an "=value" form or another case is the application starting normally.
bool is_file_reader_call(int argc, char** argv) {
    return argc >= 3 && argv[1] != nullptr && argv[2] != nullptr &&
           std::string_view(argv[1]) == file_reader_switch;
}

bool has_background_flag(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && std::string_view(argv[i]) == background_flag) return true;
    return false;
}

}  // namespace quov
