// Cost of the storage collector: a cached inventory pass (what nearly every
// processing cycle pays), a full rebuild with every health reader answering
// from recorded pages, and the page decoders alone. Resident memory is
// reported before and after a long run of rebuilds.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/clock.h"
#include "app/root_path.h"
#include "storage/fake_drive_transport.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/nvme_decode.h"
#include "storage/sata_smart_decode.h"
#include "storage/storage_info.h"

namespace sr = storage_reader;
using namespace storage_test;

namespace {

// ScopedRoot points host paths at this recorded tree, so inventory passes see the same devices on
// every machine.
const std::string kTree = std::string(TALVORO_FIXTURES_DIR) + "/storage/tree";

// Assumes 4 KiB pages, so 1000 resident pages report 4000 KiB.
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// The fake is filled once, on the first call, and kept in function statics; each call, the first
// included, empties its request log, so callers start from an empty log.
FakeDriveTransport& recordedDrives() {
    static FakeDriveTransport fake;
    static bool filled = false;
    if (!filled) {
        std::vector<SmartSlot> slots;
        // Sixteen attributes, each with raw value 1000 plus its id, so id 194 carries 1194.
        for (std::uint8_t id : {1, 5, 9, 12, 177, 179, 181, 182, 183, 187, 190, 194, 195, 199, 235, 241})
            slots.push_back({id, 0x32, 100, 100, 1000u + id});
        FakeDrive sata;
        // The SMART data and threshold pages are filed under their request keys; the third key
        // answers with a check condition carrying status sense bytes.
        sata.smart[0xD0] = goodWith(smartDataPage(slots));
        sata.smart[0xD1] = goodWith(smartThresholdPage({{5, 10}, {177, 5}}));
        sata.smart[0xDA] = checkConditionWith(ataStatusSense(0x4F, 0xC2));
        fake.drives["/dev/sda"] = sata;
        // The same recorded drive is copied, so sda and sdb answer identically.
        fake.drives["/dev/sdb"] = sata;
        FakeDrive nvme;
        nvme.nvme[kIdentifyControllerKey] = identifyControllerPage(ControllerFields{});
        nvme.nvme[kIdentifyNamespaceKey] = identifyNamespacePage(1000, 1000, 500, 0, 0, 0, {{0, 9}});
        // The health log is 512 bytes, each set to 1.
        nvme.nvme[kHealthLogKey] = Bytes(512, 1);
        fake.drives["/dev/nvme0n1"] = nvme;
        filled = true;
    }
    fake.clearLog();
    return fake;
}

void BM_InventoryCachedPass(benchmark::State& state) {
    // This benchmark never advances the fake clock, unlike the full rebuild below.
    clockseam::FakeClock clock;
    rootfs::ScopedRoot root(kTree);
    sr::ScopedDriveTransport transport(recordedDrives());
    sr::collectAllDeviceInfo({});  // rebuild once; later calls are served from the cache
    for (auto _ : state) {
        auto devices = sr::collectAllDeviceInfo({});
        benchmark::DoNotOptimize(devices);
    }
}
BENCHMARK(BM_InventoryCachedPass);

void BM_InventoryFullRebuild(benchmark::State& state) {
    clockseam::FakeClock clock;
    rootfs::ScopedRoot root(kTree);
    sr::ScopedDriveTransport transport(recordedDrives());
    // The baseline is taken before the first rebuild, so the end value includes what the first
    // pass allocated.
    const long before = residentKiB();
    for (auto _ : state) {
        clock.advanceMs(30000);  // every refresh is due: rescan, file systems, SMART, NVMe
        auto devices = sr::collectAllDeviceInfo({});
        benchmark::DoNotOptimize(devices);
        recordedDrives();  // keep the fake's request log from growing
    }
    state.counters["rss_start_KiB"] = static_cast<double>(before);
    state.counters["rss_end_KiB"] = static_cast<double>(residentKiB());
}
BENCHMARK(BM_InventoryFullRebuild);

void BM_SmartPageDecode(benchmark::State& state) {
    std::vector<SmartSlot> slots;
    // Thirty slots with ids 7, 14, up to 210, so every id fits in a byte; each raw value is the
    // loop counter.
    for (std::uint8_t id = 1; id <= 30; ++id) slots.push_back({static_cast<std::uint8_t>(id * 7), 0x32, 100, 99, id});
    const Bytes page = smartDataPage(slots);
    for (auto _ : state) {
        // A fresh record each iteration keeps written keys from piling up across runs.
        sr::DeviceInfo d;
        sr::writeSmartAttributeKeys(d, *sr::decodeSmartAttributes(page.data(), page.size()));
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_SmartPageDecode);

void BM_NvmePagesDecode(benchmark::State& state) {
    const Bytes controller = identifyControllerPage(ControllerFields{});
    const Bytes ns = identifyNamespacePage(1000, 1000, 500, 0, 0, 0, {{0, 9}});
    // A health log of 512 bytes set to 3, so it differs from the recorded drive's log.
    const Bytes log(512, 3);
    for (auto _ : state) {
        sr::DeviceInfo d;
        sr::writeNvmeControllerKeys(d, controller.data(), controller.size());
        sr::writeNvmeNamespaceKeys(d, ns.data(), ns.size());
        sr::writeNvmeHealthKeys(d, log.data(), log.size());
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_NvmePagesDecode);

}  // namespace
