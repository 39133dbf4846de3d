#pragma once
// Decides which failures of the processing cycle reach the log. Every new
// failure is logged; the same failure on consecutive cycles is logged again
// only every `repeatEvery` occurrences, with the count, so that a component
// that keeps failing (a journal that cannot be opened) cannot flood a log that
// is never rotated.
#include <cstdint>
#include <string>

class CycleErrorGate {
public:
    explicit CycleErrorGate(std::uint64_t repeatEvery = 720) : repeatEvery_(repeatEvery ? repeatEvery : 1) {}

    // The line to log for this failure, or "" when it is to be suppressed.
    std::string onFailure(const std::string& what);
    // A cycle ran without failure: the next failure is new again.
    void onSuccess();

private:
    std::uint64_t repeatEvery_;
    std::string last_;
    std::uint64_t repeats_ = 0;
};
