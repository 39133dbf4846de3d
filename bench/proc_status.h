#pragma once
// A figure of this process's /proc/self/status ("VmRSS:", "RssAnon:", ...) in
// KiB, for benches that report memory beside their timings; -1 when absent.
#include <cstdlib>
#include <fstream>
#include <string>

namespace benchutil {

inline long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

}  // namespace benchutil
