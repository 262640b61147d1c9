// What the fake shell recorded, for tests: scripts run per window, and a switch for which windows
// exist. Main-thread jobs run at once on the calling thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quov::fake_web {

struct Recorded {
    std::vector<std::pair<std::string, std::string>> scripts;  // (window, script)
    std::set<std::string> windows{"main"};
};

Recorded& recorded();  // read or change under lock()
std::mutex& lock();
void reset();

}  // namespace quov::fake_web
