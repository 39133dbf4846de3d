// One "chipset" record per PCI bridge function (base class 06h, subclasses
// 00h to 07h): host bridge, ISA bridge, PCI-to-PCI bridges and the like.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/pci_device_names.h"
#include "hardware/pci_names.h"
#include "hardware/dir_entries.h"
#include "hardware/sysfs_link.h"
#include "hardware/system_info.h"

namespace storage_reader {
namespace {

// Class code prefix ("0x" + base class + subclass) to the bridge's class name.
const std::vector<std::pair<std::string, std::string>>& bridgeClasses() {
    // The eight prefixes all have the same length and are distinct, so at most one can match a
    // class text. The table is built once, on first use.
    static const std::vector<std::pair<std::string, std::string>> classes = {
        {"0x0600", "host_bridge"},  {"0x0601", "isa_bridge"},    {"0x0602", "eisa_bridge"},
        {"0x0603", "microchannel_bridge"}, {"0x0604", "pci_bridge"}, {"0x0605", "pcmcia_bridge"},
        {"0x0606", "nubus_bridge"}, {"0x0607", "cardbus_bridge"}};
    return classes;
}

// Compares the start of the class text with each prefix: "0x060400" matches "0x0604" and gives
// "pci_bridge". Text shorter than a prefix, such as the empty text of an unreadable file, matches
// none and gives null. The pointer refers into the static table.
const std::string* bridgeClassName(const std::string& classText) {
    for (const auto& [code, name] : bridgeClasses()) {
        if (classText.compare(0, code.size(), code) == 0) return &name;
    }
    return nullptr;
}

// readTextFile gives empty text when the file is missing or blank; that becomes kUnavailable.
std::string orUnavailable(const std::string& text) { return text.empty() ? kUnavailable : text; }

}  // namespace

void SystemInfoCollector::collectChipsetInfo(std::vector<DeviceInfo>& devices) const {
    const std::filesystem::path pciDir = rootfs::hostPath("/sys/bus/pci/devices");
    // With no PCI directory under the host root, nothing is added and devices is left as it was.
    if (!pathExists(pciDir)) return;

    for (const DirEntry& entry : listDirectory(pciDir)) {
        const std::string& slot = entry.name;
        const std::filesystem::path& dir = entry.path;
        // The class is read first, so non-bridge functions are skipped before any other file is
        // read.
        const std::string classText = readTextFile(dir / "class");
        const std::string* className = bridgeClassName(classText);
        if (className == nullptr) continue;

        const std::string vendorText = readTextFile(dir / "vendor");
        const std::string deviceText = readTextFile(dir / "device");
        DeviceInfo record;
        record.kind = "chipset";
        record.name = slot;
        record.setParameter("chipset.address", slot);
        record.setParameter("chipset.class", orUnavailable(classText));
        record.setParameter("chipset.class_name", *className);
        record.setParameter("chipset.vendor_id", orUnavailable(vendorText));
        record.setParameter("chipset.device_id", orUnavailable(deviceText));
        // The resolvers get the raw ID texts, not the kUnavailable form, so an empty ID reaches
        // them as empty.
        record.setParameter("chipset.vendor_name", resolvePciVendorName(vendorText));
        record.setParameter("chipset.name", resolvePciName(vendorText, deviceText));
        addFileIfExists(record, "chipset.subsystem_vendor_id", dir / "subsystem_vendor");
        addFileIfExists(record, "chipset.subsystem_device_id", dir / "subsystem_device");
        addFileIfExists(record, "chipset.revision", dir / "revision");
        addFileIfExists(record, "chipset.numa_node", dir / "numa_node");
        // The driver is the name of the driver link's target, or kUnavailable when there is no
        // link.
        record.setParameter("chipset.driver", linkTargetName(dir / "driver").value_or(kUnavailable));
        // Records are appended after whatever devices already holds, in listing order; the vector
        // is never cleared here.
        devices.push_back(std::move(record));
    }
}

}  // namespace storage_reader
