// Signs a file with the test build's update key, as minisign would, and prints the signature
// file's text: tests/e2e/update_e2e.py signs its archives with it. Tests only.
#include "support/update_signing.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quov-sign-update <file> <trusted comment>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) return 1;
    std::cout << quov::testing_support::minisign_signature(bytes.str(), argv[2]);
    return 0;
}
