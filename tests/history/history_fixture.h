#pragma once
// A history under test: a throw-away cache folder, a fake wall clock in UTC and
// helpers that drive GlobalHistory the way the processing cycle does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/global_history.h"
#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/record_codec.h"
#include "app/temp_stage.h"

namespace talvoro_test {

// Milliseconds since the epoch of a UTC date and time.
inline std::int64_t utcMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// Local time is UTC in these tests, so dates and hours are known in advance.
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

class HistoryTest : public ::testing::Test {
protected:
    UtcZone zone;
    HistoryTest() { stage.writeOfflineSettings(); }

    TempStage stage;
    clockseam::FakeClock clock{utcMs(2026, 12, 12, 14, 7, 5)};

    std::vector<nlohmann::json> entry(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const std::string& text : CacheService::doCacheRead(name)) out.push_back(nlohmann::json::parse(text));
        return out;
    }
    std::size_t logCount(const std::string& text) const {
        const std::string log = stage.logText();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

// The records of a cache entry, read from its file with the record decoder.
inline std::vector<nlohmann::json> decodeEntry(const std::string& name) {
    const std::string bytes = slurp(CacheService::getCacheEntryPath(name));
    const records::Decoded decoded = records::decode(name, bytes, true);
    EXPECT_FALSE(decoded.damaged) << name;
    std::vector<nlohmann::json> out;
    for (const std::string& text : decoded.texts) out.push_back(nlohmann::json::parse(text));
    return out;
}

// One processing cycle: the readings, the process figures, then the time range.
inline std::string cycle(GlobalHistory& history, const std::vector<std::pair<std::string, float>>& cpuReadings,
                         const nlohmann::json& processes = nlohmann::json::object()) {
    for (const auto& [name, value] : cpuReadings) history.doAttachParameterInfo("CPU", "Load", name, value, 0.5f, 1);
    history.doUpdateProcessData(processes);
    return history.doUpdateTimeRange();
}

}  // namespace talvoro_test
