#pragma once
// The one way to keep a repeating log line from flooding the log: a line of
// one kind goes through at most once per interval (or only once, with
// LogRate::Once), counting the lines held back in between, so that a client
// repeating a request or a fault repeating every cycle gives one line.
// Bounded: past Limit kinds nothing more is logged. Safe to call from any
// thread.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/utilities.h"

class LogRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t Limit = 256;
    // An interval that never ends: each kind is logged once until forgotten.
    static constexpr Clock::duration Once = Clock::duration::max();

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

    // True the first time a kind is let through (for a LogRate made with Once:
    // the first time it is seen since it was last forgotten).
    bool first(const std::string& kind, Clock::time_point now = Clock::now()) {
        std::size_t held = 0;
        return allow(kind, held, now);
    }

    // Writes the line when its kind may be logged now, followed by the number
    // of lines of the kind held back since its last line. True when written.
    bool log(const std::string& kind, const std::string& module, std::vector<std::string> parts, int type,
             int verbosity, Clock::time_point now = Clock::now()) {
        std::size_t held = 0;
        if (!allow(kind, held, now)) return false;
        if (held > 0) parts.push_back("- " + std::to_string(held) + " more since the last line");
        Utilities::Log(module, parts, type, verbosity);
        return true;
    }

    // Lets the kinds beginning with prefix through again at once (a fault
    // that has ended and may come back).
    void forget(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = kinds.lower_bound(prefix); it != kinds.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
            it = kinds.erase(it);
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
