/*
 * Turns /proc/stat "cpu" lines into eight tick counters and two samples of one line into a busy
 * percentage. It also keeps the process-wide map of the previous samples, which collectCpuInfo
 * reads before storing the new ones.
 */
#include "hardware/cpu_times.h"

#include <charconv>
#include <vector>

#include "hardware/text_words.h"

namespace storage_reader {

double computeCpuUsagePercent(const CpuTimes& previous, const CpuTimes& current) {
    const auto total = [](const CpuTimes& t) {
        return t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq + t.steal;
    };
    const std::uint64_t previousTotal = total(previous);
    const std::uint64_t currentTotal = total(current);
    // A total that did not grow means no time passed, so there is nothing to divide by; -1 marks
    // that case.
    if (currentTotal <= previousTotal) return -1.0;
    const std::uint64_t elapsed = currentTotal - previousTotal;
    const std::uint64_t previousIdle = previous.idle + previous.iowait;
    const std::uint64_t currentIdle = current.idle + current.iowait;
    // Worked case: totals 1000 to 1400 and idle plus iowait 600 to 900 give (400 - 300) * 100 /
    // 400 = 25.
    const std::uint64_t idleDelta = currentIdle >= previousIdle ? currentIdle - previousIdle : 0;
    // An idle delta above the elapsed total means another counter went back:
    // the result is negative and shows as "unavailable".
    return (static_cast<double>(elapsed) - static_cast<double>(idleDelta)) * 100.0 / static_cast<double>(elapsed);
}

std::optional<std::pair<std::string, CpuTimes>> parseCpuTimesLine(const std::string& line) {
    // Matches both the "cpu" total line and "cpu0", "cpu1" and so on; the name is the first word.
    if (line.size() <= 2 || line.compare(0, 3, "cpu") != 0) return std::nullopt;
    const std::vector<std::string> words = splitWords(line);
    // Columns after the eighth counter are ignored.
    if (words.size() < 9) return std::nullopt;
    std::uint64_t values[8];
    for (int i = 0; i < 8; ++i) {
        if (!parseUnsigned64(words[static_cast<std::size_t>(i) + 1], values[i])) return std::nullopt;
    }
    CpuTimes t;
    t.user = values[0];
    t.nice = values[1];
    t.system = values[2];
    t.idle = values[3];
    t.iowait = values[4];
    t.irq = values[5];
    t.softirq = values[6];
    t.steal = values[7];
    return std::make_pair(words[0], t);
}

// A function-local static, built on the first call and shared by every later caller.
CpuSampleHistory& cpuSampleHistory() {
    static CpuSampleHistory history;
    return history;
}

}  // namespace storage_reader
