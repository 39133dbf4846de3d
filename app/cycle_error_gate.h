#pragma once
// Decides which failures of the processing cycle reach the log. Every new
// failure is logged; a failure seen before is logged again only every
// `repeatEvery` occurrences, with the count, so that a component that keeps
// failing (a journal that cannot be opened, which fails on its read cycles
// only, with good cycles between) cannot flood a log that is never rotated.
// Failures are counted each on its own, and forgotten only after
// `forgetAfter` good cycles in a row.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CycleErrorGate {
public:
    // At most this many different failures are counted at a time.
    static constexpr std::size_t MaxKinds = 32;

    explicit CycleErrorGate(std::uint64_t repeatEvery = 720, std::uint64_t forgetAfter = 720)
        : repeatEvery_(repeatEvery ? repeatEvery : 1), forgetAfter_(forgetAfter ? forgetAfter : 1) {}

    // The line to log for this failure, or "" when it is to be suppressed.
    std::string onFailure(const std::string& what);
    // A cycle ran without failure; after forgetAfter of them in a row every
    // failure is new again.
    void onSuccess();

    std::size_t trackedKinds() const { return counts_.size(); }

private:
    std::uint64_t repeatEvery_;
    std::uint64_t forgetAfter_;
    std::map<std::string, std::uint64_t> counts_;
    std::uint64_t goodCycles_ = 0;
};
