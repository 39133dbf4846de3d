// Cost of rating a desktop-sized hardware list with the generated model, of
// storing an event into a full event list, and the resident memory over
// 10,000 rating cycles.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "analysis/events.h"
#include "analysis/monitor.h"
#include "app/cacheservice.h"
#include "app/root_path.h"
#include "app/temp_stage.h"
#include "hardware/hardware_reader.h"

namespace {

using nlohmann::json;

// Reads the second field of /proc/self/statm, the resident page count, and converts it to KiB; it
// gives 0 when the file cannot be opened or both fields are not parsed.
long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // The factor is found by integer division: with 4096-byte pages it is 4, so 1,000 resident
    // pages report 4,000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The fixture machine's list, plus sixteen cores and two drives with their
// health values: about 110 parameters, as on a desktop.
json desktopList() {
    json list;
    {
        // The scoped root points the reader at the fixture machine only while it builds the list;
        // the braces end that scope before the synthetic entries are appended.
        rootfs::ScopedRoot root(std::string(TALVORO_FIXTURES_DIR) + "/reader/machine");
        HardwareReader reader;
        list = reader.getHardwareInfo().data;
    }
    // Sixteen cores with two info entries each add 32 parameters.
    for (int core = 0; core < 16; ++core) {
        list.push_back({{"name", "Core " + std::to_string(core)}, {"type", "Cpu"}, {"id", "core"}, {"deviated_count", 0},
                        {"info", {{{"id", "cpu_core.usage_percent"}, {"name", "CPU Core Total"}, {"group", "Load"},
                                   {"value", 12.5 + core}, {"history", json::array()}},
                                  {{"id", "cpu_core.cpuinfo_cur_freq_khz"}, {"name", "Core"}, {"group", "Clock"},
                                   {"value", 3600.0}, {"history", json::array()}}}}});
    }
    const char* health[] = {"Command Timeout", "CRC Error Count", "Current Pending Sector Count", "End-to-end Errors",
                            "Pending Sector Count", "Raw Read Error Rate", "Seek Error Rate", "Available Spare",
                            "Media Errors", "Error Log Entries", "Power Cycles", "Power On Hours", "Unsafe Shutdowns",
                            "Warning Temperature Time", "Resources Used", "Critical Warnings"};
    // Each of the two disks adds one temperature entry and sixteen additional health values, 34
    // parameters in all, on top of the fixture list and the 32 core readings.
    for (int disk = 0; disk < 2; ++disk) {
        json additional = json::array();
        for (const char* name : health)
            additional.push_back({{"id", "x"}, {"name", name}, {"group", ""}, {"value", "3.000000"},
                                  {"history", json::array()}});
        list.push_back({{"name", "Disk " + std::to_string(disk)}, {"type", "Storage"}, {"id", "d"}, {"deviated_count", 0},
                        {"info", {{{"id", "smart.temperature_celsius"}, {"name", "Temperature"}, {"group", "Temperature"},
                                   {"value", 38.0}, {"history", json::array()}}}},
                        {"additional", additional}});
    }
    return list;
}

// Declared before the monitor, the temp stage is built first, so the constructor can use its etc
// folder. It is also destroyed last, after the Monitor. Only the third callback counts, so rated
// tallies the calls it receives.
class RatingStage {
public:
    RatingStage() {
        const auto model = CacheService::doRead("n3-model-data-2k", std::string(TALVORO_STAGE_DIR) + "/etc", false, true, true);
        // The model is copied into the temp stage before the Monitor is made. When the stage
        // folder has no model, nothing is written.
        if (!model.empty()) CacheService::doWrite("n3-model-data-2k", model, stage.etcDir(), false, true, true);
        monitor = std::make_unique<Monitor>([](const std::string&, float) {},
                                            [](int, const std::string&, const std::string&, const json&) {},
                                            [this](const std::string&, const std::string&, const std::string&, float,
                                                   float, int) { ++rated; });
    }
    talvoro_test::TempStage stage;
    std::unique_ptr<Monitor> monitor;
    long rated = 0;
};

void BM_RateDesktopList(benchmark::State& state) {
    RatingStage s;
    const json list = desktopList();
    json work;
    for (auto _ : state) {
        // Restoring the list outside the timed part means every timed cycle starts from the same
        // untouched copy.
        state.PauseTiming();
        work = list;
        state.ResumeTiming();
        s.monitor->doAnalyzeData(work);
    }
    // The counter is the third callback's calls per cycle: 110 calls over one iteration report
    // 110.
    state.counters["parameters"] = static_cast<double>(s.rated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RateDesktopList)->Unit(benchmark::kMicrosecond);

void BM_ResidentOver10000Cycles(benchmark::State& state) {
    RatingStage s;
    const json list = desktopList();
    json work = list;
    // The warm-up cycle runs before the baseline, so the growth counter leaves out what the first
    // cycle sets up.
    s.monitor->doAnalyzeData(work);  // first cycle: every lazy allocation made
    const long before = residentKb();
    for (auto _ : state) {
        work = list;
        s.monitor->doAnalyzeData(work);
    }
    state.counters["rss_kb"] = static_cast<double>(residentKb());
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
// A fixed count of 10,000 iterations makes the growth figure cover a known number of cycles.
BENCHMARK(BM_ResidentOver10000Cycles)->Iterations(10000)->Unit(benchmark::kMillisecond);

void BM_LoadModel(benchmark::State& state) {
    // Heap the Monitor keeps once the model is loaded (the network's neurons,
    // positions and scopes), and the cost of loading it at start-up.
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        RatingStage s;
        // The difference is taken while s is still alive, so it includes the temp stage and the
        // Monitor with its model; both are freed at the end of each iteration.
        kept = mallinfo2().uordblks - before;
    }
    state.counters["heap_kb_with_model"] = static_cast<double>(kept) / 1024.0;
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

void BM_StoreEventIntoFullList(benchmark::State& state) {
    talvoro_test::TempStage stage;
    json list = json::array();
    for (std::size_t i = 0; i < EventManager::MaxEvents; ++i)
        list.push_back({{"timestamp", 1700000000}, {"type_id", 3}, {"hw_type", "Motherboard"}, {"hw_name", "board"},
                        {"info", {{"id", "motherboard.voltage.vbat.input"}, {"name", "p" + std::to_string(i)},
                                  {"group", "Voltage"}, {"value", 2.0}, {"level", 3}, {"deviation", 0.0123},
                                  {"deviated_flag", true},
                                  {"history", {2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0}}}}});
    // The cache holds exactly MaxEvents entries, so the list is already full when the benchmark
    // starts storing events.
    CacheService::doCacheWrite("events", {list.dump()});
    list = json();
    // Dropping the built list and trimming the heap first keeps its memory out of the load figure.
    malloc_trim(0);
    const long beforeLoad = residentKb();
    EventManager events([](const std::string&) {});
    // rss_load_kb is the growth in resident size across the EventManager's construction.
    state.counters["rss_load_kb"] = static_cast<double>(residentKb() - beforeLoad);
    const long before = residentKb();
    long n = 0;
    for (auto _ : state)
        events.doGenerateEvent(0, "", "kernel", {{"name", "e" + std::to_string(n++)}, {"type", "kernel"}});
    state.counters["list_text_kb"] = static_cast<double>(events.getEventListText().size()) / 1024.0;
    // The list text size and the resident growth are both read after all timed stores.
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
BENCHMARK(BM_StoreEventIntoFullList)->Unit(benchmark::kMillisecond);

}  // namespace
