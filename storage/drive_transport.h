#pragma once
// The narrow door through which the drive-health readers talk to disks: open a
// device node, send one SCSI generic request (ATA PASS-THROUGH), send one NVMe
// admin command. The Linux implementation makes the system calls; tests install
// a fake that checks the requests and answers with recorded pages.
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>

#include <string>

namespace storage_reader {

class DriveTransport {
public:
    virtual ~DriveTransport() = default;
    // Opens a device node such as "/dev/sda" (an absolute system path). Returns
    // a handle >= 0, or -1 when the node cannot be opened.
    virtual int openDevice(const std::string& devicePath, int flags) = 0;
    virtual void closeDevice(int handle) = 0;
    // ioctl(SG_IO): returns the ioctl result (0 when the request was carried out;
    // the request's status fields then tell how the device answered).
    virtual int sendScsi(int handle, sg_io_hdr_t& request) = 0;
    // ioctl(NVME_IOCTL_ADMIN_CMD): returns the ioctl result (0 on success).
    virtual int sendNvmeAdmin(int handle, nvme_admin_cmd& command) = 0;
};

// The real one: system calls on the device node under the configured root.
DriveTransport& linuxDriveTransport();

// The transport the inventory uses: the Linux one unless a test installed another.
DriveTransport& currentDriveTransport();

// Installs a transport for the life of a scope (tests).
class ScopedDriveTransport {
public:
    explicit ScopedDriveTransport(DriveTransport& transport);
    ~ScopedDriveTransport();
    ScopedDriveTransport(const ScopedDriveTransport&) = delete;
    ScopedDriveTransport& operator=(const ScopedDriveTransport&) = delete;

private:
    DriveTransport* previous_;
};

// Closes an opened device node when it goes out of scope.
class OpenedDevice {
public:
    OpenedDevice(DriveTransport& transport, const std::string& devicePath, int flags)
        : transport_(transport), handle_(transport.openDevice(devicePath, flags)) {}
    ~OpenedDevice() {
        if (handle_ >= 0) transport_.closeDevice(handle_);
    }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;
    bool isOpen() const { return handle_ >= 0; }
    int handle() const { return handle_; }

private:
    DriveTransport& transport_;
    int handle_;
};

}  // namespace storage_reader
