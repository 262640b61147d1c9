// A reader child that misbehaves on request, chosen by the name of the file it is given up to its
// first dot: the parent's side must turn each of these ends into the right outcome. Any other
// file is read as the real child reads it. Started with the helper switch, it is a reader helper
// whose forked children behave the same way.
#include "base/switches.h"
#include "readers/extract.h"
#include "readers/reader_helper.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr std::string_view kValidAnswer = R"({"result":"no_text"})";

void say(std::string_view text) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    (void)n;
}

// Prints on standard output the way a chatty library would, then answers.
quov::Outcome noisy_read(const std::string& path) {
    std::printf("library chatter\n");
    std::fflush(stdout);
    say("more chatter");
    return quov::OutcomeFailed{"read " + path};
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

int run_stand_in(const char* raw_path) {
    const std::string path = raw_path;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string mode = name.substr(0, name.find('.'));
    if (mode == "noisy") return quov::run_file_reader_with(raw_path, noisy_read);
    if (mode == "echo") {
        say(R"({"result":"failed","reason":")" + hex(path) + R"("})");
        return 0;
    }
    if (mode == "answer-then-exit-1") {
        say(kValidAnswer);
        return 1;
    }
    if (mode == "crash") {
        say(kValidAnswer);
        std::raise(SIGSEGV);
    }
    if (mode == "garbage") {
        say("<html>not an answer</html>");
        return 0;
    }
    if (mode == "silent") return 0;
    if (mode == "slow") {
        say(kValidAnswer);
        ::sleep(60);
        return 0;
    }
    if (mode == "big") {
        // Far more than a pipe holds: the parent must drain it while it waits.
        say(R"({"result":"failed","reason":")" + std::string(1 << 20, 'x') + R"("})");
        return 0;
    }
    return quov::run_file_reader(raw_path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // The program's pid may follow a file's path, as the program starts its readers.
    if (argv[1] == quov::file_reader_switch && argc <= 4) return run_stand_in(argv[2]);
    if (argc != 3) return 2;
    if (argv[1] == quov::reader_helper_switch)
        return quov::run_reader_helper(argv[2], run_stand_in);
    return 2;
}
