// The fake service as a program, for the desktop program under Xvfb: prints its port on the first
// line of standard output and serves until standard input closes or it is killed.
#include "fake_service.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    quov::fake_service::FakeService service;
    std::printf("%d\n", service.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
