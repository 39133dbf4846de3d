#pragma once
// Vendor and device names of PCI ids: a built-in vendor table first, then the
// system's pci.ids list (parsed once per process).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace storage_reader {

// One vendor's device names, kept compact: the names share one text buffer
// (each ended by a zero byte, which trimmed names never hold) and a sorted
// table of {id, offset} points into it. A system list holds some 18000 device
// names, and a map node plus a string per name would cost several times the
// text itself. Read like a const std::map<uint16_t, std::string>: find, end,
// at, count, size and iteration in id order; an element's `second` is a copy
// of the name made when the element is looked at.
class PciDeviceNames {
public:
    struct value_type {
        std::uint16_t first = 0;
        std::string second;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PciDeviceNames::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return load(); }
        pointer operator->() const { return &load(); }
        const_iterator& operator++() {
            ++index_;
            loaded_ = false;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return owner_ == other.owner_ && index_ == other.index_;
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class PciDeviceNames;
        const_iterator(const PciDeviceNames* owner, std::size_t index) : owner_(owner), index_(index) {}
        const value_type& load() const;

        const PciDeviceNames* owner_ = nullptr;
        std::size_t index_ = 0;
        mutable value_type current_;
        mutable bool loaded_ = false;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, slots_.size()); }
    const_iterator find(std::uint16_t id) const;
    std::size_t count(std::uint16_t id) const { return find(id) == end() ? 0 : 1; }
    // The name of the id; throws std::out_of_range when it is absent, as a map does.
    std::string at(std::uint16_t id) const;
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }

    // Room for this many names of this many bytes in all (zero bytes not counted).
    void reserve(std::size_t names, std::size_t textBytes);
    // Sets the id's name, replacing an earlier one (the list's later line wins).
    void set(std::uint16_t id, const std::string& name);

private:
    struct Slot {
        std::uint16_t id;
        std::uint32_t offset;
    };
    std::vector<Slot> slots_;  // sorted by id, one per id
    std::string text_;         // the names, each followed by a zero byte
};

struct PciIdsEntry {
    std::string name;
    PciDeviceNames devices;
};

const std::map<std::uint16_t, std::string>& pciVendorNames();
const std::map<std::uint16_t, PciIdsEntry>& pciIdsDb();
const std::vector<std::string>& pciIdsPaths();
std::string resolvePciVendorName(const std::string& vendorText);

// The same rule against a given list (pciIdsDb() is the process-wide one).
std::string resolvePciVendorName(const std::string& vendorText, const std::map<std::uint16_t, PciIdsEntry>& db);
// Parses one pci.ids file on disk; empty when it cannot be opened.
std::map<std::uint16_t, PciIdsEntry> loadPciIdsFile(const std::string& filePath);
// The first of pciIdsPaths() that exists under the root, mapped onto disk; empty when none.
std::string findPciIdsFile();

}  // namespace storage_reader
