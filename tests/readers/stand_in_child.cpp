// A reader child that misbehaves on request, chosen by the last part of the path it is given:
// the parent's side must turn each of these ends into the right outcome.
#include "readers/extract.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--quov-extract") != 0) return 2;
    const std::string path = argv[2];
    const std::string mode = path.substr(path.rfind('/') + 1);
    if (mode == "noisy") return quov::run_file_reader_with(argv[2], noisy_read);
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
    return 3;
}
