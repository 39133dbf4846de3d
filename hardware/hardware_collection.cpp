// One cycle's collection for the hardware reader: the storage inventory, then
// the processor, PCI and graphics, memory, thermal and motherboard collectors
// on a fresh collector, each list kept apart for the reader's filter items.
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "app/utilities.h"
#include "hardware/hardware_reader.h"
#include "hardware/system_info.h"
#include "storage/storage_info.h"

namespace {

// Logs a collector failure the first time it happens and again only when the
// message changes, so a broken folder does not fill the log every cycle.
void reportFailure(const std::string& collector, const std::string& message) {
    static std::map<std::string, std::string> lastLogged;
    auto& last = lastLogged[collector];
    if (last == message) return;
    last = message;
    Utilities::Log("HardwareReader", {"Collector", collector, "failed:", message}, Utilities::LogError,
                   Utilities::LogError);
}

void runCollector(const char* name, const std::function<void()>& collect) {
    try {
        collect();
    } catch (const std::exception& e) {
        reportFailure(name, e.what());
    } catch (...) {
        reportFailure(name, "unknown error");
    }
}

}  // namespace

CollectedHardware collectHardware() {
    CollectedHardware out;
    runCollector("storage", [&] {
        out.disks = storage_reader::collectAllDeviceInfo(storage_reader::StorageCollectorOptions{30000, 10000, 120000, 30000});
    });

    const storage_reader::SystemInfoCollector collector(
        storage_reader::SystemInfoCollectorOptions{true, true, true, true, 2000, 10000, 60000, 600000});
    runCollector("cpu", [&] { collector.collectCpuInfo(out.processor); });
    runCollector("pci", [&] { collector.collectPciAndGpuInfo(out.pci); });
    runCollector("memory", [&] { collector.collectMemoryInfo(out.memory); });
    runCollector("thermal", [&] { collector.collectThermalInfo(out.thermal); });
    runCollector("motherboard", [&] { collector.collectMotherboardInfo(out.thermal); });
    return out;
}

HardwareReader::Info HardwareReader::getHardwareInfo() { return doBuildList(collectHardware()); }
