// Cost of the history's per-cycle fold, of a query over a full day and the
// memory of a simulated week of minutes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fstream>

#include "analysis/assistant.h"
#include "analysis/global_history.h"
#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/temp_stage.h"

namespace {

using nlohmann::json;

// A desktop-sized reading list: devices x parameters, named as the reader names them.
struct Reading {
    std::string hw, group, name;
};

std::vector<Reading> desktopReadings(int devices, int perDevice) {
    std::vector<Reading> list;
    const char* groups[] = {"Load", "Temperature", "Clock", "Data", "Voltage"};
    for (int d = 0; d < devices; ++d)
        for (int p = 0; p < perDevice; ++p)
            list.push_back({"Device " + std::to_string(d), groups[p % 5], "Parameter #" + std::to_string(p)});
    return list;
}

json processes() {
    json p = json::object();
    p["/usr/bin/app"] = {{"cpu_percent", 12.5}, {"memory_kb", {{"rss", 250000}}}, {"gpu_engine_percent", 1.0},
                         {"gpu_memory_mb", 100}};
    return p;
}

void attachAll(GlobalHistory& history, const std::vector<Reading>& list, float base) {
    float v = base;
    for (const Reading& r : list) history.doAttachParameterInfo(r.hw, r.group, r.name, v += 0.25f, 0.1f, 1);
}

long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// One cycle of 240 readings and one running tracked application, minute open.
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
} const utcZone;

void BM_CycleFold(benchmark::State& state) {
    talvoro_test::TempStage stage;
    clockseam::FakeClock clock(1765497600000LL);
    GlobalHistory history;
    GlobalHistory::doAddApplication("/usr/bin/app");
    const auto list = desktopReadings(12, 20);
    const json procs = processes();
    for (auto _ : state) {
        attachAll(history, list, 1.0f);
        history.doUpdateProcessData(procs);
        benchmark::DoNotOptimize(history.doUpdateTimeRange());
    }
    state.counters["readings"] = static_cast<double>(list.size());
}
BENCHMARK(BM_CycleFold)->Unit(benchmark::kMicrosecond);

// A query over a day entry of 1,440 minute records of 20 x arg parameters each.
void BM_QueryFullDay(benchmark::State& state) {
    talvoro_test::TempStage stage;
    clockseam::FakeClock clock(1765497600000LL);
    GlobalHistory history;
    const auto list = desktopReadings(static_cast<int>(state.range(0)), 20);
    std::string date;
    for (int minute = 0; minute < 1440; ++minute) {
        attachAll(history, list, static_cast<float>(minute));
        clock.advanceMs(60000);
        history.doUpdateTimeRange();
    }
    const std::string entry = CacheService::doCacheRead("global-history-index").at(0);
    date = json::parse(entry)["day"].begin().key();
    const std::string request =
        json({{"date", date}, {"hwname", "Device 1"}, {"pgroup", "Clock"}, {"pname", "Parameter #12"}}).dump();
    std::size_t records = 0;
    // What one query leaves in the resident size (the entry is read record by
    // record, so about one record's worth).
    malloc_trim(0);
    const long residentBefore = residentKb();
    benchmark::DoNotOptimize(GlobalHistory::getGlobalHistoryData(request));
    state.counters["rss_growth_one_query_kB"] = static_cast<double>(residentKb() - residentBefore);
    for (auto _ : state) {
        const std::string answer = GlobalHistory::getGlobalHistoryData(request);
        records = json::parse(answer).size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["parameters"] = static_cast<double>(list.size());
    state.counters["entry_MB"] =
        static_cast<double>(talvoro_test::slurp(CacheService::getCacheEntryPath("global-history-" + date)).size()) /
        1e6;
}
BENCHMARK(BM_QueryFullDay)->Arg(2)->Arg(12)->Unit(benchmark::kMillisecond);

// An hour record of the month entry as the history writes it.
std::string hourRecord(const std::vector<Reading>& list, const std::string& date, int hour) {
    json record = {{"date", date}, {"time", (hour < 10 ? "0" : "") + std::to_string(hour)}};
    json& metrics = record["metrics"];
    for (const Reading& r : list)
        metrics[r.hw][r.group][r.name] = {{"deviation_max", 0.25},  {"level_max", 1}, {"value", 41.5},
                                          {"value_max", 48.25}, {"value_min", 30.0}};
    return record.dump();
}

std::string dayName(std::time_t at) {
    std::tm t{};
    gmtime_r(&at, &t);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%y", &t);
    return text;
}

// The month entry after arg days of 24 hour records at 240 parameters: the
// start-up pruning (to 31 days) and a "month" query over what is kept.
void BM_MonthEntry(benchmark::State& state) {
    talvoro_test::TempStage stage;
    const std::int64_t nowMs = 1765497600000LL;
    clockseam::FakeClock clock(nowMs);
    const auto list = desktopReadings(12, 20);
    const int days = static_cast<int>(state.range(0));
    const std::time_t now = static_cast<std::time_t>(nowMs / 1000);
    std::vector<std::string> hours;
    for (int day = days - 1; day >= 0; --day)
        for (int hour = 0; hour < 24; ++hour) hours.push_back(hourRecord(list, dayName(now - day * 86400), hour));
    const std::string request =
        json({{"date", "month"}, {"hwname", "Device 1"}, {"pgroup", "Clock"}, {"pname", "Parameter #12"}}).dump();
    double pruneMs = 0, rssGrowth = 0, entryMB = 0;
    std::size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CacheService::doCacheWrite("global-history-month", hours);
        malloc_trim(0);
        const long residentBefore = residentKb();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        { GlobalHistory history; }  // prunes the month entry
        pruneMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        const std::string answer = GlobalHistory::getGlobalHistoryData(request);
        state.PauseTiming();
        rssGrowth = static_cast<double>(residentKb() - residentBefore);
        records = json::parse(answer).size();
        entryMB = static_cast<double>(
                      talvoro_test::slurp(CacheService::getCacheEntryPath("global-history-month")).size()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["prune_ms"] = pruneMs;
    state.counters["hours_answered"] = static_cast<double>(records);
    state.counters["kept_entry_MB"] = entryMB;
    state.counters["rss_growth_kB"] = rssGrowth;
}
BENCHMARK(BM_MonthEntry)->Arg(31)->Arg(62)->Iterations(3)->Unit(benchmark::kMillisecond);

// A week of minutes, six cycles each, with 60 readings: heap and resident size
// after the first day and after the seventh.
void BM_WeekOfMinutesMemory(benchmark::State& state) {
    for (auto _ : state) {
        talvoro_test::TempStage stage;
        clockseam::FakeClock clock(1765497600000LL);
        GlobalHistory history;
        GlobalHistory::doAddApplication("/usr/bin/app");
        const auto list = desktopReadings(3, 20);
        const json procs = processes();
        double heapDay1 = 0, rssDay1 = 0;
        for (int minute = 0; minute < 7 * 1440; ++minute) {
            for (int cycle = 0; cycle < 6; ++cycle) {
                attachAll(history, list, static_cast<float>(cycle));
                history.doUpdateProcessData(procs);
                clock.advanceMs(10000);
                history.doUpdateTimeRange();
            }
            if (minute == 1440) {
                heapDay1 = static_cast<double>(mallinfo2().uordblks);
                rssDay1 = static_cast<double>(residentKb());
            }
        }
        state.counters["heap_day1_kB"] = heapDay1 / 1024;
        state.counters["heap_day7_kB"] = static_cast<double>(mallinfo2().uordblks) / 1024;
        state.counters["rss_day1_kB"] = rssDay1;
        state.counters["rss_day7_kB"] = static_cast<double>(residentKb());
    }
}
BENCHMARK(BM_WeekOfMinutesMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Start-up over an oversized history index of old day keys (37 MB, as a
// damaged or foreign file may be) and over the largest index still taken
// (just under 1 MiB): the index is set aside, or its old days are removed with
// the cache folder resolved once, instead of once per key.
void BM_StartWithLargeIndex(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    for (auto _ : state) {
        state.PauseTiming();
        talvoro_test::TempStage stage;
        clockseam::FakeClock clock(1765497600000LL);
        std::string text = "{\"day\":{";
        // Distinct keys: day names first (a million of them), then others.
        for (int i = 0; text.size() + 32 < bytes; ++i) {
            char key[40];
            if (i < 1000000)
                std::snprintf(key, sizeof key, "\"%02d.%02d.%02d\":\"1\",", i % 100, (i / 100) % 100, i / 10000);
            else
                std::snprintf(key, sizeof key, "\"%08d\":\"1\",", i);
            text += key;
        }
        text.back() = '}';
        text += '}';
        CacheService::doCacheWrite("global-history-index", {text});
        state.ResumeTiming();
        GlobalHistory history;
        benchmark::DoNotOptimize(&history);
    }
}
BENCHMARK(BM_StartWithLargeIndex)->Arg(1000)->Arg(37 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up over a 55 MB assistant board (no program writes one that large):
// set aside unread instead of parsed whole. Counter: growth of the peak
// resident size over the run.
void BM_StartWithHugeBoard(benchmark::State& state) {
    talvoro_test::TempStage stage;
    std::string entry;
    {
        std::string board = "{";
        for (int i = 0; board.size() < 55u * 1024 * 1024; ++i)
            board += "\"item" + std::to_string(i) + "\":{\"solved\":false,\"text\":\"" + std::string(64, 'x') + "\"},";
        board.back() = '}';
        CacheService::doCacheWrite("assistant-board-items", {board});
        entry = talvoro_test::slurp(CacheService::getCacheEntryPath("assistant-board-items"));
    }
    // Growth past the peak that building the board took.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        state.PauseTiming();
        talvoro_test::spit(CacheService::getCacheEntryPath("assistant-board-items"), entry);
        state.ResumeTiming();
        Assistant assistant([](const std::string&) {}, [](const std::string&) {});
        assistant.doLoadBoardItems();
    }
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    state.counters["peak_rss_growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_StartWithHugeBoard)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
