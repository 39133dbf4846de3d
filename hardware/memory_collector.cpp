// Memory collector: the kernel's memory counters, swap devices, memory and I/O
// pressure, selected virtual-memory counters and one record per NUMA node.
#include <set>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "hardware/system_info.h"

namespace storage_reader {

namespace {

// Only /proc/vmstat keys in this set are copied. Matching uses the raw key, before normalizeName.
const std::set<std::string>& vmstatKeys() {
    static const std::set<std::string> keys{
        "pgfault",           "pgmajfault",          "oom_kill",
        "pswpin",            "pswpout",             "pgpgin",
        "pgpgout",           "allocstall",          "allocstall_dma",
        "allocstall_dma32",  "allocstall_normal",   "allocstall_movable",
        "compact_stall",     "compact_fail",        "compact_success",
        "pgmigrate_success", "pgmigrate_fail",      "thp_fault_alloc",
        "thp_fault_fallback", "thp_collapse_alloc", "thp_collapse_alloc_failed",
        "thp_split",         "thp_zero_page_alloc", "thp_zero_page_alloc_failed",
        "balloon_inflate",   "balloon_deflate",     "balloon_migrate",
        "nr_dirty",          "nr_writeback",        "nr_unstable",
        "nr_page_table_pages", "nr_kernel_stack",   "nr_mapped",
        "nr_file_pages",     "nr_slab_reclaimable", "nr_slab_unreclaimable",
        "workingset_refault", "workingset_activate", "workingset_nodereclaim",
        "drop_pagecache",    "drop_slab",           "numa_foreign",
        "numa_interleave",   "numa_local",          "numa_other",
        "numa_pte_updates",  "numa_huge_pte_updates", "compact_daemon_wake",
        "compact_pages_moved", "compact_pgmigrate_failed"};
    return keys;
}

// Every key is placed under "numa.<node>.", so keys from different nodes never collide within the
// combined list.
DeviceInfo numaNodeRecord(const DirEntry& node) {
    DeviceInfo record;
    record.kind = "numa_node";
    record.name = node.name;
    const std::string prefix = "numa." + node.name + ".";
    for (const auto& [key, value] : parseKeyValueFile(node.path / "meminfo", ':'))
        record.setParameter(prefix + normalizeName(key), value);
    for (const auto& [key, value] : parseKeyValueFile(node.path / "numastat", ' '))
        if (!value.empty()) record.setParameter(prefix + "numastat." + normalizeName(key), value);
    const std::string cpulist = readTextFile(node.path / "cpulist");
    // cpulist is always present in the record, as kUnavailable when the read is empty.
    record.setParameter(prefix + "cpulist", cpulist.empty() ? kUnavailable : cpulist);
    return record;
}

}  // namespace

// Appends the global memory record first, then one numa_node record per node* folder in
// listDirectory order, and the io_pressure record last.
void SystemInfoCollector::collectMemoryInfo(std::vector<DeviceInfo>& devices) const {
    DeviceInfo memory;
    memory.kind = "memory";
    memory.name = "global";
    for (const auto& [key, value] : parseKeyValueFile(rootfs::hostPath("/proc/meminfo"), ':'))
        memory.setParameter("memory." + normalizeName(key), value);

    // /proc/swaps starts with a header line, so the device count is the line count minus one.
    // Three lines give "2"; a header alone, or no lines, gives "0".
    const std::size_t swapLines = readLines(rootfs::hostPath("/proc/swaps")).size();
    memory.setParameter("memory.swap_devices_count", swapLines >= 2 ? std::to_string(swapLines - 1) : "0");

    parsePressureFile(memory, rootfs::hostPath("/proc/pressure/memory"), "memory.pressure.some",
                      "memory.pressure.full");

    const auto& wanted = vmstatKeys();
    for (const auto& [key, value] : parseKeyValueFile(rootfs::hostPath("/proc/vmstat"), ' '))
        if (wanted.count(key)) memory.setParameter("memory.vmstat." + normalizeName(key), value.empty() ? kUnavailable : value);
    devices.push_back(std::move(memory));

    const std::string nodeRoot = rootfs::hostPath("/sys/devices/system/node");
    // Without the node folder, no numa_node records are added.
    if (pathExists(nodeRoot))
        for (const DirEntry& node : listDirectory(nodeRoot))
            if (startsWith(node.name, "node")) devices.push_back(numaNodeRecord(node));

    DeviceInfo io;
    io.kind = "io_pressure";
    io.name = "global";
    const std::string ioPressure = rootfs::hostPath("/proc/pressure/io");
    parsePressureFile(io, ioPressure, "io.pressure.some", "io.pressure.full");
    // io.present is set from the file's existence alone, whatever parsePressureFile wrote.
    io.setParameter("io.present", pathExists(ioPressure) ? "yes" : "no");
    devices.push_back(std::move(io));
}

}  // namespace storage_reader
