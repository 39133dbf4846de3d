#pragma once
// Remembers which faults were already logged, so that a fault that repeats
// every cycle (a damaged reading, a value the engine cannot take) gives one
// log line instead of one every few seconds. Bounded: past Limit keys nothing
// more is remembered and nothing more is logged.
#include <cstddef>
#include <set>
#include <string>

class LogOnce {
public:
    static constexpr std::size_t Limit = 256;

    // True the first time a key is seen.
    bool first(const std::string& key) {
        if (seen.size() >= Limit) return false;
        return seen.insert(key).second;
    }

private:
    std::set<std::string> seen;
};
