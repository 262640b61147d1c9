// quov-desktop: one executable, two roles. With `--quov-extract PATH` it is the file-reader child
// and loads nothing of the application; otherwise it starts the desktop application.
#include "folders/extract.h"

#include <cstring>

namespace {

// Exactly the 14 bytes "--quov-extract" in first place, with a path after it.
bool is_file_reader_call(int argc, char** argv) {
    return argc >= 3 && std::strcmp(argv[1], "--quov-extract") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (is_file_reader_call(argc, argv)) return quov::run_file_reader(argv[2]);
    return 0;
}
