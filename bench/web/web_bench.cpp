// Cost of serving the live data: the "doSyncData" answer for a desktop-sized
// hardware list, and whole requests over HTTP on the loopback with the
// process's CPU time and resident size per request.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/temp_stage.h"
#include "bench/proc_status.h"
#include "web/raw_http.h"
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

namespace {

// The whole event list as the event manager keeps it at its limit: about
// 8 MiB of records whose texts are full of characters that must be escaped.
std::string fullEventList() {
    const auto record = [](int i) {
        return json{{"id", i},
                    {"time", "2026-12-14 02:00:00"},
                    {"name", "Disk \"sda\" error #" + std::to_string(i)},
                    {"description", "kernel: [\"ata1.00\"] failed command: READ FPDMA QUEUED\tstatus: {DRDY ERR}"},
                    {"level", 0}};
    };
    const std::size_t each = record(0).dump().size() + 1;
    json list = json::array();
    for (std::size_t i = 0; i < 8u * 1024 * 1024 / each; ++i) list.push_back(record(static_cast<int>(i)));
    return list.dump();
}

// 64 clients ask the internal server for the start data (which carries the
// whole event list) and never read their answers. Reports the resident size
// before, after the 64 requests were served, and the time one more client
// waited meanwhile for the live data.
void BM_UnreadInitCommonAnswers(benchmark::State& state) {
    talvoro_test::TempStage stage;
    Web web(true, "token");
    web.doInit(InitContainer(), 0, WebSettingsCallback());
    while (web.getBoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int port = web.getBoundPort();
    DataContainer data = desktopData();
    data.eventList = fullEventList();
    web.doUpdateData(data);
    data = DataContainer();

    for (auto _ : state) {
        const long beforeKb = benchutil::statusKiB("VmRSS:");
        std::vector<std::unique_ptr<webtest::RawConnection>> unread;
        for (int i = 0; i < 64; ++i) {
            unread.push_back(std::make_unique<webtest::RawConnection>(port));
            unread.back()->send(webtest::bridgePost("doInitCommon", ""));
        }
        const auto began = std::chrono::steady_clock::now();
        webtest::RawConnection page(port);
        page.send(webtest::bridgePost("doSyncData", ""));
        const int status = page.read(std::chrono::seconds(30)).status;
        const double syncMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        if (status != 200) state.SkipWithError("the live data was not answered");
        // Every unread answer has been made by now (or is being made): give
        // the workers time to finish them all.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["event_list_kb"] = static_cast<double>(web.doCreateLocalSnapshot().eventList.size() / 1024);
        state.counters["resident_kb_before"] = static_cast<double>(beforeKb);
        state.counters["resident_kb_64_unread"] = static_cast<double>(benchutil::statusKiB("VmRSS:"));
        state.counters["sync_ms_beside_them"] = syncMs;
    }
    web.doDeInit();
}
BENCHMARK(BM_UnreadInitCommonAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
