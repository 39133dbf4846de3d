// One pass of each system collector over the desktop fixture tree (and the
// processor and memory collectors on the live machine).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>

#include "app/root_path.h"
#include "hardware/motherboard_fold.h"
#include "hardware/pci_names.h"
#include "hardware/system_info.h"

using namespace storage_reader;

namespace {

const std::string kRoot = std::string(TALVORO_FIXTURES_DIR) + "/hardware/desktop";

template <void (SystemInfoCollector::*Collect)(std::vector<DeviceInfo>&) const>
void runCollector(benchmark::State& state, const std::string& root) {
    rootfs::ScopedRoot scoped(root);
    const SystemInfoCollector collector{SystemInfoCollectorOptions{}};
    std::size_t records = 0;
    for (auto _ : state) {
        std::vector<DeviceInfo> out;
        (collector.*Collect)(out);
        records = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["records"] = static_cast<double>(records);
}

void BM_CpuCollector(benchmark::State& s) { runCollector<&SystemInfoCollector::collectCpuInfo>(s, kRoot); }
void BM_CpuCollectorLive(benchmark::State& s) { runCollector<&SystemInfoCollector::collectCpuInfo>(s, "/"); }
void BM_MemoryCollector(benchmark::State& s) { runCollector<&SystemInfoCollector::collectMemoryInfo>(s, kRoot); }
void BM_MemoryCollectorLive(benchmark::State& s) { runCollector<&SystemInfoCollector::collectMemoryInfo>(s, "/"); }
void BM_ThermalCollector(benchmark::State& s) { runCollector<&SystemInfoCollector::collectThermalInfo>(s, kRoot); }
void BM_EdacCollector(benchmark::State& s) { runCollector<&SystemInfoCollector::collectEdacInfo>(s, kRoot); }
void BM_PowerSupplyCollector(benchmark::State& s) {
    runCollector<&SystemInfoCollector::collectPowerSupplyInfo>(s, kRoot);
}

// The folding of the fixture's two Super I/O chips and the ACPI chip, as the
// motherboard collector does it after the thermal collector.
void BM_MotherboardFold(benchmark::State& state) {
    const std::string hwmon = kRoot + "/sys/class/hwmon/";
    for (auto _ : state) {
        DeviceInfo mb;
        fillSuperioIntoMotherboard(mb, hwmon + "hwmon1", "nct6798", false);
        fillSuperioIntoMotherboard(mb, hwmon + "hwmon2", "it8792", true);
        fillAcpiThermalIntoMotherboard(mb, hwmon + "hwmon3", "acpitz");
        benchmark::DoNotOptimize(mb.parameters.size());
    }
}

// Vendor lookups after the one-time parse of the system's pci.ids.
void BM_PciVendorLookup(benchmark::State& state) {
    benchmark::DoNotOptimize(pciIdsDb().size());
    const char* ids[] = {"0x8086", "0x10de", "0x1e4c", "0x144d", "0x9999"};
    for (auto _ : state)
        for (const char* id : ids) benchmark::DoNotOptimize(resolvePciVendorName(id));
}

// The one-time parse itself (once per process in the program).
void BM_PciIdsParse(benchmark::State& state) {
    const std::string file = findPciIdsFile();
    if (file.empty()) {
        state.SkipWithError("no pci.ids on this machine");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(loadPciIdsFile(file).size());
    // Heap the parsed list keeps while it lives (what the program holds for good).
    const std::size_t before = mallinfo2().uordblks;
    const auto db = loadPciIdsFile(file);
    state.counters["kept_kib"] = static_cast<double>(mallinfo2().uordblks - before) / 1024.0;
    state.counters["vendors"] = static_cast<double>(db.size());
}

}  // namespace

BENCHMARK(BM_CpuCollector);
BENCHMARK(BM_CpuCollectorLive);
BENCHMARK(BM_MemoryCollector);
BENCHMARK(BM_MemoryCollectorLive);
BENCHMARK(BM_ThermalCollector);
BENCHMARK(BM_MotherboardFold);
BENCHMARK(BM_EdacCollector);
BENCHMARK(BM_PowerSupplyCollector);
BENCHMARK(BM_PciVendorLookup);
BENCHMARK(BM_PciIdsParse)->Unit(benchmark::kMillisecond);
