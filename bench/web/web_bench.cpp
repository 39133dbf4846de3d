// Cost of serving the live data: the "doSyncData" answer for a desktop-sized
// hardware list, and whole requests over HTTP on the loopback with the
// process's CPU time and resident size per request.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/temp_stage.h"
#include "interface/web.h"
#include "interface/web_routes.h"

namespace {

using nlohmann::json;

// About what a desktop shows: 14 devices with 25 readings each, every reading
// with its twelve-sample history and its rating.
DataContainer desktopData() {
    json list = json::array();
    for (int d = 0; d < 14; ++d) {
        json info = json::array();
        for (int p = 0; p < 25; ++p) {
            json history = json::array();
            for (int h = 0; h < 12; ++h) history.push_back(40.0 + h * 0.37 + p);
            info.push_back({{"id", "hwmon.temperature.core_" + std::to_string(p) + ".input"},
                            {"name", "Core #" + std::to_string(p)},
                            {"group", "Temperature"},
                            {"value", 41.5 + p},
                            {"history", history},
                            {"deviation", 0.0123 * p},
                            {"level", 0},
                            {"deviated_flag", false}});
        }
        list.push_back({{"id", "device-" + std::to_string(d)},
                        {"name", "Device \"" + std::to_string(d) + "\""},
                        {"type", "Cpu"},
                        {"deviated_count", 0},
                        {"info", info},
                        {"additional", nullptr}});
    }
    json sources = json::array();
    for (int s = 0; s < 28; ++s)
        sources.push_back({{"type", s}, {"group", "Kernel"}, {"parameter", "kernel"}, {"history", {1, 0, 2}}});
    DataContainer data;
    data.monitorData = list.dump();
    data.systemEventData = sources.dump();
    data.systemStatus = R"({"cpu_usage":0.4,"mem_usage":5,"parameter_count":378,"updated_count":120})";
    data.eventList = "[]";
    return data;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void BM_SyncDataAnswer(benchmark::State& state) {
    const DataContainer data = desktopData();
    for (auto _ : state) benchmark::DoNotOptimize(webroutes::SyncDataAnswer(data));
    state.counters["list_bytes"] = static_cast<double>(data.monitorData.size());
}
BENCHMARK(BM_SyncDataAnswer)->Unit(benchmark::kMicrosecond);

void BM_SyncDataAnswerThroughTheLibrary(benchmark::State& state) {
    // The same answer built as a JSON value and dumped, for comparison.
    const DataContainer data = desktopData();
    for (auto _ : state) {
        json answer = {{"data", data.monitorData},        {"event_data", data.eventData},
                       {"latest_version", data.latestVersion}, {"status", "1"},
                       {"system_event_data", data.systemEventData}, {"system_status", data.systemStatus}};
        benchmark::DoNotOptimize(answer.dump());
    }
}
BENCHMARK(BM_SyncDataAnswerThroughTheLibrary)->Unit(benchmark::kMicrosecond);

// Whole requests on a running internal server: CPU of the whole process
// (server and client) per request, and the resident size after the run.
void BM_SyncDataRequest(benchmark::State& state) {
    talvoro_test::TempStage stage;
    Web web(true, "token");
    InitContainer init;
    web.doInit(init, 0, WebSettingsCallback());
    while (web.getBoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    web.doUpdateData(desktopData());
    httplib::Client client("127.0.0.1", web.getBoundPort());
    client.set_keep_alive(true);

    long startKb = 0;
    std::int64_t count = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        httplib::Result result = client.Post("/bridge/doSyncData/", "", "text/plain");
        if (!result || result->status != 200) state.SkipWithError("request failed");
        if (++count == 1000) startKb = residentKb();
    }
    const double cpu = processCpuSeconds() - cpuStart;
    state.counters["process_cpu_us_per_request"] = cpu * 1e6 / static_cast<double>(count);
    state.counters["resident_kb_after_1000"] = static_cast<double>(startKb);
    state.counters["resident_kb_at_end"] = static_cast<double>(residentKb());
    client.stop();
    web.doDeInit();
}
BENCHMARK(BM_SyncDataRequest)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
