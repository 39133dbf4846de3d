/*
 * Stands in for the drive transport so health readers can run against scripted drives.
 * `openDevice` maps a device path from `drives` to a new integer handle. `sendScsi` and
 * `sendNvmeAdmin` resolve the handle back to that path, log the request, pick a reply from the
 * drive's maps by a key taken from the command, and write the reply into the caller's header or
 * buffer. The free builder functions below produce the byte pages those maps hold. Calls must
 * follow the order open, send, close, because a send on a handle that was never opened throws from
 * `handles_.at`.
 */
#pragma once
// A drive transport for tests: records every request, checks nothing itself
// (the tests look at the recorded requests), and answers from recorded pages.
// Pages are plain byte vectors that the tests build byte by byte at the
// offsets the ATA and NVMe layouts give.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/drive_transport.h"

namespace storage_test {

using Bytes = std::vector<std::uint8_t>;

// Copy of the `sg_io_hdr_t` fields as `sendScsi` received them. `hasBuffer` keeps only whether a
// data pointer was given, not what it pointed to.
struct RecordedScsi {
    std::string device;
    std::vector<std::uint8_t> cdb;
    int direction = 0;
    unsigned dxferLen = 0;
    bool hasBuffer = false;
    unsigned char mxSbLen = 0;
    unsigned timeout = 0;
    int interfaceId = 0;
};

// Copy of the admin command fields as `sendNvmeAdmin` received them. `hasBuffer` is true when
// `addr` is nonzero.
struct RecordedNvme {
    std::string device;
    std::uint8_t opcode = 0;
    std::uint32_t nsid = 0;
    std::uint32_t cdw10 = 0;
    std::uint32_t dataLen = 0;
    bool hasBuffer = false;
};

// How one SCSI request is answered.
struct ScsiReply {
    int ioctlResult = 0;
    Bytes data;          // copied into the data buffer (at most dxfer_len bytes)
    int resid = 0;       // bytes not transferred
    unsigned char status = 0;   // SCSI status byte (0x02 CHECK CONDITION)
    Bytes sense;         // copied into the sense buffer
    bool ok = true;      // SG_INFO_OK
    unsigned short hostStatus = 0;  // 0x03: the command timed out
};

// A SCSI request whose byte 4 has no entry in `smart`, or an admin command whose key has no entry
// in `nvme`, gets -1 back.
struct FakeDrive {
    std::map<std::uint8_t, ScsiReply> smart;   // by SMART feature byte (D0, D1, DA)
    std::map<std::uint32_t, Bytes> nvme;       // by opcode << 8 | CNS/log id; missing = failure
};

class FakeDriveTransport : public storage_reader::DriveTransport {
public:
    // A path missing from this map cannot be opened: `openDevice` returns -1.
    std::map<std::string, FakeDrive> drives;   // by device path ("/dev/sda")
    std::vector<RecordedScsi> scsi;
    std::vector<RecordedNvme> admin;
    // `opened` and `openFlags` run in parallel, with one entry per call, failed opens included.
    std::vector<std::string> opened;
    std::vector<int> openFlags;
    // Successful opens minus closes of known handles, so a test can check that every handle was
    // given back.
    int openHandles = 0;

    // Logs the attempt before the lookup, so refused paths still appear in `opened`. Handles count
    // up from `next_` and are never reused.
    int openDevice(const std::string& devicePath, int flags) override {
        opened.push_back(devicePath);
        openFlags.push_back(flags);
        auto found = drives.find(devicePath);
        if (found == drives.end()) return -1;
        ++openHandles;
        handles_[next_] = devicePath;
        return next_++;
    }
    void closeDevice(int handle) override {
        // `erase` returns 0 for an unknown or already closed handle, so a double close cannot push
        // the count down twice.
        if (handles_.erase(handle) == 1) --openHandles;
    }
    // Logs the request before finding a reply, so unanswered requests are still counted by
    // `scsiCount`.
    int sendScsi(int handle, sg_io_hdr_t& hdr) override {
        const std::string& device = handles_.at(handle);
        RecordedScsi r;
        r.device = device;
        r.cdb.assign(hdr.cmdp, hdr.cmdp + hdr.cmd_len);
        r.direction = hdr.dxfer_direction;
        r.dxferLen = hdr.dxfer_len;
        r.hasBuffer = hdr.dxferp != nullptr;
        r.mxSbLen = hdr.mx_sb_len;
        r.timeout = hdr.timeout;
        r.interfaceId = hdr.interface_id;
        scsi.push_back(r);
        const FakeDrive& drive = drives.at(device);
        // The reply is chosen by CDB byte 4. A CDB shorter than 5 bytes looks up key 0.
        const auto reply = drive.smart.find(hdr.cmd_len >= 5 ? hdr.cmdp[4] : 0);
        if (reply == drive.smart.end()) return -1;
        const ScsiReply& a = reply->second;
        // A nonzero `ioctlResult` is returned as is, and none of the header's output fields are
        // written.
        if (a.ioctlResult != 0) return a.ioctlResult;
        hdr.host_status = a.hostStatus;
        // The data is cut to `dxfer_len`: a 512-byte page sent to a 256-byte request copies 256
        // bytes. `resid` is taken from the reply, not worked out from the cut.
        const std::size_t dataBytes = std::min<std::size_t>(a.data.size(), hdr.dxfer_len);
        if (hdr.dxferp != nullptr && dataBytes > 0) std::memcpy(hdr.dxferp, a.data.data(), dataBytes);
        hdr.resid = a.resid;
        hdr.status = a.status;
        // Derived from the status byte: CHECK CONDITION 0x02 shifted right once gives 0x01.
        hdr.masked_status = static_cast<unsigned char>((a.status >> 1) & 0x7F);
        // Sense is cut to `mx_sb_len`, and `sb_len_wr` reports the number of bytes actually
        // copied.
        const std::size_t senseBytes = std::min<std::size_t>(a.sense.size(), hdr.mx_sb_len);
        if (senseBytes > 0) std::memcpy(hdr.sbp, a.sense.data(), senseBytes);
        hdr.sb_len_wr = static_cast<unsigned char>(senseBytes);
        hdr.info = a.ok ? SG_INFO_OK : SG_INFO_CHECK;
        return 0;
    }
    int sendNvmeAdmin(int handle, nvme_admin_cmd& cmd) override {
        const std::string& device = handles_.at(handle);
        admin.push_back(RecordedNvme{device, cmd.opcode, cmd.nsid, cmd.cdw10, cmd.data_len, cmd.addr != 0});
        const FakeDrive& drive = drives.at(device);
        // Only the low byte of `cdw10` takes part, so the bits above it do not change the answer.
        // For example, opcode 0x06 with `cdw10` 1 gives 0x0601, which is `kIdentifyControllerKey`.
        const std::uint32_t key = (static_cast<std::uint32_t>(cmd.opcode) << 8) | (cmd.cdw10 & 0xFF);
        const auto page = drive.nvme.find(key);
        if (page == drive.nvme.end()) return -1;
        // The copy is cut to `data_len`. A missing key returns -1 and writes nothing to the
        // buffer.
        const std::size_t bytes = std::min<std::size_t>(page->second.size(), cmd.data_len);
        if (bytes > 0)
            std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(cmd.addr)), page->second.data(), bytes);
        return 0;
    }

    // Empties only the request logs. `handles_` and `openHandles` stay, so handles opened earlier
    // keep working.
    void clearLog() {
        scsi.clear();
        admin.clear();
        opened.clear();
        openFlags.clear();
    }
    // Counts by the same CDB byte 4 that `sendScsi` uses to choose a reply.
    std::size_t scsiCount(std::uint8_t feature) const {
        return static_cast<std::size_t>(std::count_if(scsi.begin(), scsi.end(), [&](const RecordedScsi& r) {
            return r.cdb.size() > 4 && r.cdb[4] == feature;
        }));
    }
    std::size_t adminCount(std::uint8_t opcode) const {
        return static_cast<std::size_t>(
            std::count_if(admin.begin(), admin.end(), [&](const RecordedNvme& r) { return r.opcode == opcode; }));
    }

private:
    std::map<int, std::string> handles_;
    // Starts at 3 and only grows.
    int next_ = 3;
};

// NVMe answer keys of the fake.
constexpr std::uint32_t kIdentifyControllerKey = (0x06u << 8) | 1u;
// Built the same way as the key in `sendNvmeAdmin`: (0x06 << 8) | 0 gives 0x0600, and (0x02 << 8)
// | 2 gives 0x0202.
constexpr std::uint32_t kIdentifyNamespaceKey = (0x06u << 8) | 0u;
constexpr std::uint32_t kHealthLogKey = (0x02u << 8) | 2u;

// ---- page builders, straight from the byte offsets of the layouts ----

inline void putLe(Bytes& page, std::size_t offset, std::uint64_t value, std::size_t bytes) {
    // Writes little-endian, low byte first. `putLe(page, 78, 6, 2)` stores 06 00. `page.at` throws
    // when offset + bytes runs past the page.
    for (std::size_t i = 0; i < bytes; ++i) page.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Text longer than `width` is cut. Shorter text is padded: "Example SSD" in 40 bytes leaves 29 pad
// bytes.
inline void putText(Bytes& page, std::size_t offset, const std::string& text, std::size_t width, char pad = ' ') {
    for (std::size_t i = 0; i < width; ++i)
        page.at(offset + i) = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

// SMART READ DATA: 30 slots of 12 bytes from byte 2.
struct SmartSlot {
    std::uint8_t id;
    std::uint16_t flags;
    std::uint8_t current;
    std::uint8_t worst;
    // Only the low 6 bytes are written by `smartDataPage`. Any bits above 48 are dropped.
    std::uint64_t raw;  // 48 bits
};

// Slot i starts at 2 + 12*i, so slot 1 starts at byte 14. Slots past the 30th are ignored without
// notice, and the last possible slot ends at byte 361.
inline Bytes smartDataPage(const std::vector<SmartSlot>& slots) {
    Bytes page(512, 0);
    page[0] = 0x10;
    for (std::size_t i = 0; i < slots.size() && i < 30; ++i) {
        const std::size_t at = 2 + 12 * i;
        page[at] = slots[i].id;
        putLe(page, at + 1, slots[i].flags, 2);
        page[at + 3] = slots[i].current;
        page[at + 4] = slots[i].worst;
        putLe(page, at + 5, slots[i].raw, 6);
        page[at + 11] = 0xEE;  // ignored byte
    }
    return page;
}

// Uses the same 2 + 12*i slot layout. The first byte of each pair goes at the slot start and the
// second right after it.
inline Bytes smartThresholdPage(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& slots) {
    Bytes page(512, 0);
    for (std::size_t i = 0; i < slots.size() && i < 30; ++i) {
        page[2 + 12 * i] = slots[i].first;
        page[2 + 12 * i + 1] = slots[i].second;
    }
    return page;
}

// Descriptor-format sense with an ATA Status Return descriptor at byte 8.
inline Bytes ataStatusSense(std::uint8_t lbaMid, std::uint8_t lbaHigh) {
    // `s[7] = 14` is the additional length, so 8 + 14 = 22 matches the size of the vector.
    Bytes s(22, 0);
    s[0] = 0x72;
    s[1] = 0x01;  // RECOVERED ERROR
    s[2] = 0x00;
    s[3] = 0x1D;  // ATA PASS-THROUGH INFORMATION AVAILABLE
    s[7] = 14;
    s[8] = 0x09;
    s[9] = 0x0C;
    // The descriptor starts at byte 8, so `lbaMid` lands at byte 17, `lbaHigh` at byte 19, and the
    // status at byte 21, the last byte.
    s[8 + 9] = lbaMid;
    s[8 + 11] = lbaHigh;
    s[8 + 13] = 0x50;  // status: ready
    return s;
}

// Setting `ok` to false makes `sendScsi` report `SG_INFO_CHECK`.
inline ScsiReply checkConditionWith(const Bytes& sense) {
    ScsiReply r;
    r.ok = false;
    r.status = 0x02;
    r.sense = sense;
    return r;
}

// Status 0, `ok` true and empty sense, so `sendScsi` reports a clean transfer of `data`.
inline ScsiReply goodWith(const Bytes& data) {
    ScsiReply r;
    r.data = data;
    return r;
}

// Identify Controller (4096 bytes).
struct ControllerFields {
    // Defaults give a complete page, so a test changes only the field it checks.
    std::uint16_t vid = 0x144D;
    std::uint16_t ssvid = 0x144D;
    std::string serial = "S5H7NS0N123456";
    std::string model = "Example SSD";
    std::string firmware = "2B2QEXM7";
    std::uint8_t ieee[3] = {0x38, 0x25, 0x00};
    std::uint8_t mdts = 9;
    std::uint16_t cntlid = 6;
    std::uint32_t version = 0x00010400;
    std::uint32_t namespaces = 1;
    std::string subnqn = "nqn.2014.08.org.nvmexpress:144d144dS5H7NS0N123456";
};

// Every field goes at a fixed byte offset. Gaps such as byte 72 and byte 76 stay zero.
inline Bytes identifyControllerPage(const ControllerFields& f) {
    Bytes page(4096, 0);
    putLe(page, 0, f.vid, 2);
    putLe(page, 2, f.ssvid, 2);
    putText(page, 4, f.serial, 20);
    putText(page, 24, f.model, 40);
    putText(page, 64, f.firmware, 8);
    page[73] = f.ieee[0];
    page[74] = f.ieee[1];
    page[75] = f.ieee[2];
    page[77] = f.mdts;
    putLe(page, 78, f.cntlid, 2);
    putLe(page, 80, f.version, 4);
    putLe(page, 516, f.namespaces, 4);
    // Padded with NUL bytes rather than spaces. A string longer than 256 bytes is cut.
    putText(page, 768, f.subnqn, 256, '\0');
    return page;
}

// Identify Namespace (4096 bytes) with one LBA format in use.
inline Bytes identifyNamespacePage(std::uint64_t size, std::uint64_t capacity, std::uint64_t used, std::uint8_t nsfeat,
                                   std::uint8_t nlbaf, std::uint8_t flbas,
                                   const std::vector<std::pair<std::uint16_t, std::uint8_t>>& formats) {
    // The first three values are 8-byte little-endian fields at bytes 0, 8 and 16.
    Bytes page(4096, 0);
    putLe(page, 0, size, 8);
    putLe(page, 8, capacity, 8);
    putLe(page, 16, used, 8);
    page[24] = nsfeat;
    page[25] = nlbaf;
    page[26] = flbas;
    // Format i starts at 128 + 4*i (format 2 starts at 136): a 2-byte value, then one byte.
    // Entries past 16 are ignored.
    for (std::size_t i = 0; i < formats.size() && i < 16; ++i) {
        putLe(page, 128 + 4 * i, formats[i].first, 2);
        page[128 + 4 * i + 2] = formats[i].second;
    }
    return page;
}

}  // namespace storage_test
