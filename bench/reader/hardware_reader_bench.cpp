// Cost of the hardware reader's cycle: the whole cycle on the fixture machine
// and on this machine, the PCI scan alone, the shaping alone, and the resident
// memory before and after a thousand cycles.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/root_path.h"
#include "hardware/hardware_reader.h"
#include "hardware/collector_text.h"
#include "hardware/system_info.h"
#include "storage/storage_info.h"

namespace {

const std::string kMachine = TALVORO_FIXTURES_DIR "/reader/machine";

long residentKiB() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * 4;  // 4 KiB pages
}

void BM_FullCycleFixture(benchmark::State& state) {
    rootfs::ScopedRoot root(kMachine);
    HardwareReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.getHardwareInfo().parameterCount);
}
BENCHMARK(BM_FullCycleFixture)->Unit(benchmark::kMillisecond);

void BM_FullCycleLive(benchmark::State& state) {
    HardwareReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.getHardwareInfo().parameterCount);
}
BENCHMARK(BM_FullCycleLive)->Unit(benchmark::kMillisecond);

void BM_PciAndGpuFixture(benchmark::State& state) {
    rootfs::ScopedRoot root(kMachine);
    const storage_reader::SystemInfoCollector collector(storage_reader::SystemInfoCollectorOptions{});
    for (auto _ : state) {
        std::vector<storage_reader::DeviceInfo> list;
        collector.collectPciAndGpuInfo(list);
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_PciAndGpuFixture)->Unit(benchmark::kMicrosecond);

void BM_ShapingOnly(benchmark::State& state) {
    CollectedHardware collected;
    {
        rootfs::ScopedRoot root(kMachine);
        collected = collectHardware();
    }
    HardwareReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.doBuildList(collected).parameterCount);
}
BENCHMARK(BM_ShapingOnly)->Unit(benchmark::kMicrosecond);

// Resident memory after a warm-up of 100 cycles and after 1000 more.
void BM_ResidentOverThousandCycles(benchmark::State& state) {
    rootfs::ScopedRoot root(kMachine);
    HardwareReader reader;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) reader.getHardwareInfo();
        const long before = residentKiB();
        for (int i = 0; i < 1000; ++i) reader.getHardwareInfo();
        state.counters["rss_kib_after_warmup"] = static_cast<double>(before);
        state.counters["rss_kib_after_1000"] = static_cast<double>(residentKiB());
    }
}
BENCHMARK(BM_ResidentOverThousandCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

namespace {

// Each collector of the reader's cycle alone on the fixture machine.
void BM_CollectorFixture(benchmark::State& state) {
    rootfs::ScopedRoot root(kMachine);
    const storage_reader::SystemInfoCollector collector(storage_reader::SystemInfoCollectorOptions{});
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<storage_reader::DeviceInfo> list;
        switch (which) {
            case 0: collector.collectCpuInfo(list); break;
            case 1: collector.collectMemoryInfo(list); break;
            case 2: collector.collectThermalInfo(list); collector.collectMotherboardInfo(list); break;
            default: list = storage_reader::collectAllDeviceInfo(storage_reader::StorageCollectorOptions{}); break;
        }
        benchmark::DoNotOptimize(list.size());
    }
    state.SetLabel(which == 0 ? "cpu" : which == 1 ? "memory" : which == 2 ? "thermal+motherboard" : "storage");
}
BENCHMARK(BM_CollectorFixture)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One sysfs-style file read through the shared text helper (the unit cost of
// every collector).
void BM_ReadTextFile(benchmark::State& state) {
    const std::string file = kMachine + "/sys/bus/pci/devices/0000:03:00.0/vendor";
    for (auto _ : state) benchmark::DoNotOptimize(storage_reader::readTextFile(file));
}
BENCHMARK(BM_ReadTextFile)->Unit(benchmark::kMicrosecond);

}  // namespace
