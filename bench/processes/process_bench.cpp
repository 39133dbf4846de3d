// Cost of a process refresh: on a generated /proc of 1,000 processes and on
// the live machine, for the whole table and for the cycle's own query, plus
// resident memory over 10,000 refreshes while processes come and go.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "processes/proc_tree.h"
#include "sources/linux_gpu_monitor.h"
#include "sources/linux_process_info.h"
#include "sources/process_json.h"
#include "sources/process_metrics_api.h"

namespace {

// Generated trees live in memory when the machine has /dev/shm, so that the
// churn benchmark measures the reader rather than the disk.
std::string makeTreeFolder(const char* name) {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path();
    std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

constexpr std::uint32_t kProcesses = 1000;
constexpr std::uint32_t kFirstPid = 1000;

// A generated tree shared by the benchmarks, removed at exit.
const std::string& generatedRoot() {
    static const std::string root = [] {
        const std::string made = makeTreeFolder("talvoro-bench-proc");
        proc_tree::writeTree(made, kFirstPid, kProcesses, true);
        return made;
    }();
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } cleanup;
    return root;
}

long residentKb() {
    char line[256];
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
        std::fclose(f);
    }
    return kb;
}

// The cycle's query: a few tracked executables and the program itself.
ProcessFilter cycleFilter() {
    return ProcessFilter{{kFirstPid + 500}, {"/usr/bin/app3", "/usr/bin/app17", "/opt/not/running"}};
}

void collect(benchmark::State& state, const std::string& root, const ProcessFilter& filter) {
    rootfs::ScopedRoot scoped(root);
    LinuxProcessInfo reader;
    std::vector<ProcessData> records;
    reader.doCollectAll(records, filter);
    for (auto _ : state) {
        reader.doCollectAll(records, filter);
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["processes"] = static_cast<double>(records.size());
}

void BM_ReaderAllGenerated(benchmark::State& state) { collect(state, generatedRoot(), ProcessFilter{{}, {"*"}}); }
void BM_ReaderCycleGenerated(benchmark::State& state) { collect(state, generatedRoot(), cycleFilter()); }
void BM_ReaderAllLive(benchmark::State& state) { collect(state, "/", ProcessFilter{{}, {"*"}}); }
void BM_ReaderCycleLive(benchmark::State& state) {
    collect(state, "/", ProcessFilter{{static_cast<std::uint32_t>(::getpid())}, {"/usr/sbin/cron", "/usr/bin/bash"}});
}

// A full service refresh with the graphics pass and the JSON, as the provider does it.
void refreshAndAnswer(benchmark::State& state, const std::string& root, const ProcessFilter& filter) {
    rootfs::ScopedRoot scoped(root);
    ProcessMetricsAPI service(ProcessFilter{});
    service.setFilter(filter);
    nlohmann::json answer;
    for (auto _ : state) {
        service.doRefresh();
        answer = service.getProcessesJSON(MetricsQuery{"cpu", false});
        benchmark::DoNotOptimize(answer);
    }
    state.counters["groups"] = static_cast<double>(answer.size());
}

void BM_ServiceAllGenerated(benchmark::State& state) {
    refreshAndAnswer(state, generatedRoot(), ProcessFilter{{}, {"*"}});
}
void BM_ServiceCycleGenerated(benchmark::State& state) { refreshAndAnswer(state, generatedRoot(), cycleFilter()); }
void BM_ServiceAllLive(benchmark::State& state) { refreshAndAnswer(state, "/", ProcessFilter{{}, {"*"}}); }

// The DRM walk over every process's descriptors, each pass.
void BM_DrmPassGenerated(benchmark::State& state) {
    rootfs::ScopedRoot scoped(generatedRoot());
    for (auto _ : state) {
        state.PauseTiming();
        LinuxGPUMonitor monitor;  // a fresh monitor: no 0.5 s gate, no 5 s skip
        monitor.doDetect();
        state.ResumeTiming();
        monitor.doRefresh();
        benchmark::DoNotOptimize(monitor.getProcessUsage().size());
    }
}

// The same walk limited to the processes a cycle collects (its filter's 51).
void BM_DrmPassCycleGenerated(benchmark::State& state) {
    rootfs::ScopedRoot scoped(generatedRoot());
    LinuxProcessInfo reader;
    std::vector<ProcessData> records;
    reader.doCollectAll(records, cycleFilter());
    std::vector<std::uint32_t> pids;
    for (const ProcessData& record : records) pids.push_back(record.pid);
    for (auto _ : state) {
        state.PauseTiming();
        LinuxGPUMonitor monitor;
        monitor.doDetect();
        state.ResumeTiming();
        monitor.doRefreshFor(pids);
        benchmark::DoNotOptimize(monitor.getProcessUsage().size());
    }
    state.counters["processes"] = static_cast<double>(pids.size());
}

void BM_AggregateJson1000(benchmark::State& state) {
    std::vector<ProcessData> records(kProcesses);
    for (std::uint32_t i = 0; i < kProcesses; ++i) {
        records[i].pid = i + 1;
        records[i].exePath = "/usr/bin/app" + std::to_string(i % 40);
        records[i].name = "app";
        records[i].user = "alice";
        records[i].state = "S";
    }
    for (auto _ : state) benchmark::DoNotOptimize(doAggregateByExePath(records, "cpu"));
}

// 10,000 refreshes of the whole table (state.range(0) processes) while one
// process ends and a new one starts before each: resident memory after the
// first 1,000 refreshes and at the end.
void BM_ResidentOverChurn(benchmark::State& state) {
    const std::uint32_t processes = static_cast<std::uint32_t>(state.range(0));
    const std::string root = makeTreeFolder("talvoro-bench-churn");
    proc_tree::writeTree(root, kFirstPid, processes);
    rootfs::ScopedRoot scoped(root);
    ProcessMetricsAPI service(ProcessFilter{});
    service.setFilter(ProcessFilter{{}, {"*"}});
    long warm = 0;
    long end = 0;
    for (auto _ : state) {
        std::uint32_t next = kFirstPid + processes;
        for (int cycle = 0; cycle < 10000; ++cycle, ++next) {
            proc_tree::removeProcess(root, next - processes);
            proc_tree::FakeProcess p;
            p.pid = next;
            p.name = "churn" + std::to_string(next);  // new names and paths every time
            p.exe = "/usr/bin/" + p.name;
            p.uid = 20000 + static_cast<std::uint32_t>(cycle);  // and new user ids
            proc_tree::writeProcess(root, p);
            service.doRefresh();
            benchmark::DoNotOptimize(service.getProcessesJSON(MetricsQuery{"cpu", false}));
            if (cycle == 999) warm = residentKb();
        }
        end = residentKb();
    }
    state.counters["rss_kb_after_1000"] = static_cast<double>(warm);
    state.counters["rss_kb_after_10000"] = static_cast<double>(end);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace

BENCHMARK(BM_ReaderAllGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderCycleGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderAllLive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderCycleLive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceAllGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceCycleGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceAllLive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrmPassGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrmPassCycleGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AggregateJson1000)->Unit(benchmark::kMicrosecond);
// 200 processes by default (a minute); Arg(1000) measured the same flat line in about 7 minutes.
BENCHMARK(BM_ResidentOverChurn)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);
