#pragma once
// Processor time counters from /proc/stat and the usage computed between two
// samples. The previous sample lives for the whole process (shared by every
// collector instance), because the hardware reader makes a new collector each cycle.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace storage_reader {

// One /proc/stat "cpu" line, in clock ticks.
struct CpuTimes {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t iowait = 0;
    std::uint64_t irq = 0;
    std::uint64_t softirq = 0;
    std::uint64_t steal = 0;
};

// Busy share in percent between two samples; -1 when no time passed or the
// counters went backwards so that no sound figure exists.
double computeCpuUsagePercent(const CpuTimes& previous, const CpuTimes& current);

// "cpuN u n s i io irq sirq steal ..." -> name and sample; nothing when the line
// is not such a line or a number is missing or does not fit in 64 bits.
std::optional<std::pair<std::string, CpuTimes>> parseCpuTimesLine(const std::string& line);

// The samples of the previous collectCpuInfo call.
struct CpuSampleHistory {
    bool hasCpuTimesBefore = false;
    std::map<std::string, CpuTimes> cpuTimesBefore;
};
CpuSampleHistory& cpuSampleHistory();

}  // namespace storage_reader
