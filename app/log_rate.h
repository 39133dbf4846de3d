#pragma once
// Lets a log line of one kind through at most once per interval, counting the
// lines held back in between, so that a client repeating a request cannot
// flood the log. Bounded: past Limit kinds nothing more is logged. Safe to
// call from any thread.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class LogRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t Limit = 256;

    explicit LogRate(Clock::duration interval = std::chrono::minutes(1)) : interval(interval) {}

    // True when a line of this kind may be written at the given time; held
    // receives the number of lines of the kind held back since its last line.
    bool allow(const std::string& kind, std::size_t& held, Clock::time_point now = Clock::now()) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = kinds.find(kind);
        if (it == kinds.end()) {
            if (kinds.size() >= Limit) return false;
            kinds.emplace(kind, State{now, 0});
            held = 0;
            return true;
        }
        if (now - it->second.last < interval) {
            ++it->second.held;
            return false;
        }
        held = it->second.held;
        it->second = State{now, 0};
        return true;
    }

private:
    struct State {
        Clock::time_point last;
        std::size_t held;
    };
    const Clock::duration interval;
    std::mutex mutex;
    std::map<std::string, State> kinds;
};
