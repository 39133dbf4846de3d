#include "hardware/pci_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "app/root_path.h"
#include "app/text_file.h"
#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "storage/device_info.h"

namespace storage_reader {

const std::map<std::uint16_t, std::string>& pciVendorNames() {
    static const std::map<std::uint16_t, std::string> names{
        {0x1002, "AMD/ATI"},  {0x10de, "NVIDIA"},     {0x8086, "Intel"},          {0x1022, "AMD"},
        {0x10b5, "PLX"},      {0x1af4, "Red Hat (VirtIO)"}, {0x1b36, "Red Hat (QEMU)"}, {0x1d0f, "Amazon"},
        {0x1414, "Microsoft"}, {0x1234, "Bochs/QEMU"}, {0x15b3, "Mellanox"},       {0x14e4, "Broadcom"},
        {0x1969, "Atheros"},  {0x168c, "Atheros"},    {0x14c3, "MediaTek"},       {0x1db7, "Amazon"}};
    return names;
}

const std::vector<std::string>& pciIdsPaths() {
    static const std::vector<std::string> paths{"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids",
                                                "/usr/share/pci.ids", "/usr/local/share/hwdata/pci.ids"};
    return paths;
}

std::string findPciIdsFile() {
    for (const std::string& systemPath : pciIdsPaths()) {
        const std::string onDisk = rootfs::hostPath(systemPath);
        std::error_code ec;
        // Existence only (any kind of entry); an undeterminable path counts as absent.
        if (std::filesystem::exists(onDisk, ec) && !ec) return onDisk;
    }
    return std::string();
}

const PciDeviceNames::value_type& PciDeviceNames::const_iterator::load() const {
    if (!loaded_) {
        const Slot& slot = owner_->slots_[index_];
        current_.first = slot.id;
        current_.second.assign(owner_->text_.c_str() + slot.offset);
        loaded_ = true;
    }
    return current_;
}

PciDeviceNames::const_iterator PciDeviceNames::find(std::uint16_t id) const {
    const auto it = std::lower_bound(slots_.begin(), slots_.end(), id,
                                     [](const Slot& slot, std::uint16_t wanted) { return slot.id < wanted; });
    if (it == slots_.end() || it->id != id) return end();
    return const_iterator(this, static_cast<std::size_t>(it - slots_.begin()));
}

std::string PciDeviceNames::at(std::uint16_t id) const {
    const const_iterator it = find(id);
    if (it == end()) throw std::out_of_range("PciDeviceNames::at");
    return it->second;
}

void PciDeviceNames::reserve(std::size_t names, std::size_t textBytes) {
    slots_.reserve(names);
    text_.reserve(textBytes + names);
}

void PciDeviceNames::set(std::uint16_t id, const std::string& name) {
    const auto offset = static_cast<std::uint32_t>(text_.size());
    text_.append(name.c_str());  // up to a zero byte, which a trimmed name never holds
    text_.push_back('\0');
    // Ids nearly always come in ascending order, so this is nearly always an append.
    if (slots_.empty() || slots_.back().id < id) {
        slots_.push_back(Slot{id, offset});
        return;
    }
    const auto it = std::lower_bound(slots_.begin(), slots_.end(), id,
                                     [](const Slot& slot, std::uint16_t wanted) { return slot.id < wanted; });
    if (it != slots_.end() && it->id == id)
        it->offset = offset;  // the old name's bytes stay unused
    else
        slots_.insert(it, Slot{id, offset});
}

namespace {

// Larger than any real list (about 1.4 MB); a list that keeps growing or a
// device file put in its place ends here instead of eating memory.
constexpr std::size_t kMaxPciIdsBytes = 16u * 1024u * 1024u;

// Feeds the file's lines (without their line feeds, a last unterminated line
// included) to onLine, reading in chunks so the whole text is never held.
// False when the file cannot be opened.
template <typename OnLine>
bool forEachLine(const std::string& filePath, OnLine onLine) {
    // Only a plain file is a list: a device node in its place would feed bytes
    // without end.
    const int fd = textfile::openPlainFile(filePath);
    if (fd < 0) return false;
    std::string line;
    char buffer[65536];
    std::size_t total = 0;
    while (total < kMaxPciIdsBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        const char* p = buffer;
        const char* const last = buffer + n;
        while (p < last) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(last - p)));
            if (newline == nullptr) {
                line.append(p, last);
                break;
            }
            line.append(p, newline);
            onLine(line);
            line.clear();
            p = newline + 1;
        }
    }
    ::close(fd);
    if (!line.empty()) onLine(line);
    return true;
}

}  // namespace

std::map<std::uint16_t, PciIdsEntry> loadPciIdsFile(const std::string& filePath) {
    std::map<std::uint16_t, PciIdsEntry> db;
    // Device lines are gathered first and handed to their vendors at the end,
    // each vendor's table allocated once at its exact size: growing some 2000
    // tables line by line would leave the freed growth steps scattered between
    // the kept tables, holding resident memory for good.
    struct PendingDevice {
        std::uint16_t vendor;
        std::uint16_t device;
        std::uint32_t offset;  // into names
        std::uint32_t length;
    };
    std::vector<PendingDevice> pending;
    std::string names;
    // Reserved up front from the file's size (an upper bound; pages never
    // written stay out of resident memory), so these two get memory of their
    // own that is given back whole when they are freed, instead of growing in
    // steps among the kept tables.
    struct stat info {};
    if (::stat(filePath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaxPciIdsBytes);
        names.reserve(size);
        pending.reserve(size / 8);  // a device line takes at least 8 bytes
    }
    std::uint16_t vendor = 0;  // the current vendor, 0 when none is valid
    const bool opened = forEachLine(filePath, [&](const std::string& line) {
        if (line.empty() || line[0] == '#') return;
        if (line[0] != '\t') {
            vendor = 0;
            if (line.size() < 6) return;
            const std::uint16_t id = parseHex16(line.substr(0, 4));
            if (id == 0) return;
            db[id].name = trim(line.substr(4));
            vendor = id;
            return;
        }
        if (vendor == 0 || line.size() < 2 || line[1] == '\t') return;
        const std::string rest = line.substr(1);
        if (rest.size() <= 5) return;
        const std::uint16_t device = parseHex16(rest.substr(0, 4));
        if (device == 0) return;
        const std::string name = trim(rest.substr(4));
        pending.push_back(PendingDevice{vendor, device, static_cast<std::uint32_t>(names.size()),
                                        static_cast<std::uint32_t>(name.size())});
        names += name;
    });
    if (!opened) return db;
    // By vendor and id, a repeated id keeping its file order so that its last line wins.
    std::stable_sort(pending.begin(), pending.end(), [](const PendingDevice& a, const PendingDevice& b) {
        return a.vendor != b.vendor ? a.vendor < b.vendor : a.device < b.device;
    });
    std::string name;
    for (std::size_t first = 0; first < pending.size();) {
        std::size_t last = first;
        std::size_t count = 0;
        std::size_t bytes = 0;
        for (; last < pending.size() && pending[last].vendor == pending[first].vendor; ++last) {
            if (last + 1 < pending.size() && pending[last + 1].vendor == pending[last].vendor &&
                pending[last + 1].device == pending[last].device)
                continue;  // replaced by a later line
            ++count;
            bytes += pending[last].length;
        }
        PciDeviceNames& devices = db[pending[first].vendor].devices;
        devices.reserve(count, bytes);
        for (std::size_t i = first; i < last; ++i) {
            if (i + 1 < last && pending[i + 1].device == pending[i].device) continue;  // replaced by a later line
            name.assign(names, pending[i].offset, pending[i].length);
            devices.set(pending[i].device, name);
        }
        first = last;
    }
    return db;
}

const std::map<std::uint16_t, PciIdsEntry>& pciIdsDb() {
    static const std::map<std::uint16_t, PciIdsEntry> db = [] {
        const std::string file = findPciIdsFile();
        return file.empty() ? std::map<std::uint16_t, PciIdsEntry>() : loadPciIdsFile(file);
    }();
    return db;
}

std::string resolvePciVendorName(const std::string& vendorText, const std::map<std::uint16_t, PciIdsEntry>& db) {
    const std::uint16_t id = parseHex16(vendorText);
    const auto& builtIn = pciVendorNames();
    if (const auto it = builtIn.find(id); it != builtIn.end()) return it->second;
    if (const auto it = db.find(id); it != db.end() && !it->second.name.empty()) return it->second.name;
    return vendorText.empty() ? kUnavailable : vendorText;
}

std::string resolvePciVendorName(const std::string& vendorText) {
    return resolvePciVendorName(vendorText, pciIdsDb());
}

}  // namespace storage_reader
