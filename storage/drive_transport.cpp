/*
 * Routes drive access through a process-wide transport pointer. When nothing is installed it falls
 * back to the Linux system calls, and a scoped installer swaps the pointer in for a while.
 */
#include "storage/drive_transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/root_path.h"

namespace storage_reader {

namespace {

class LinuxDriveTransport final : public DriveTransport {
public:
    int openDevice(const std::string& devicePath, int flags) override {
        // The path is mapped under the configured root, and O_CLOEXEC keeps the handle out of any
        // program this process executes.
        return ::open(rootfs::hostPath(devicePath).c_str(), flags | O_CLOEXEC);
    }
    void closeDevice(int handle) override { ::close(handle); }
    int sendScsi(int handle, sg_io_hdr_t& request) override { return ::ioctl(handle, SG_IO, &request); }
    int sendNvmeAdmin(int handle, nvme_admin_cmd& command) override {
        return ::ioctl(handle, NVME_IOCTL_ADMIN_CMD, &command);
    }
};

DriveTransport*& installedTransport() {
    // Null means no transport is installed.
    static DriveTransport* transport = nullptr;
    return transport;
}

}  // namespace

DriveTransport& linuxDriveTransport() {
    static LinuxDriveTransport transport;
    return transport;
}

DriveTransport& currentDriveTransport() {
    DriveTransport* installed = installedTransport();
    return installed != nullptr ? *installed : linuxDriveTransport();
}

// The previous pointer is saved so that nested scopes restore each other in reverse order.
ScopedDriveTransport::ScopedDriveTransport(DriveTransport& transport) : previous_(installedTransport()) {
    installedTransport() = &transport;
}

ScopedDriveTransport::~ScopedDriveTransport() { installedTransport() = previous_; }

}  // namespace storage_reader
