#include "sources/proc_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace proc_file {

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads the open descriptor into buffer and closes it.
std::size_t readAndClose(int fd, char* buffer, std::size_t capacity) {
    if (capacity == 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    buffer[0] = '\0';
    if (fd < 0) return 0;
    std::size_t used = 0;
    while (used < capacity - 1) {
        const std::size_t wanted = capacity - 1 - used;
        const ssize_t n = ::read(fd, buffer + used, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end, a read error, or a FIFO without data (EAGAIN)
        used += static_cast<std::size_t>(n);
        // The kernel renders a /proc file of one record (stat, status, io,
        // fdinfo, uptime) whole on the first read: a read that returns less
        // than asked has reached the end, so the read that would answer 0 is
        // saved (one system call per file, a thousand per cycle).
        if (static_cast<std::size_t>(n) < wanted) break;
    }
    ::close(fd);
    buffer[used] = '\0';
    return used;
}

std::size_t linkResult(ssize_t n, char* buffer) {
    if (n <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return static_cast<std::size_t>(n);
}

}  // namespace

std::size_t readInto(const char* path, char* buffer, std::size_t capacity) {
    return readAndClose(capacity == 0 ? -1 : ::open(path, kReadFlags), buffer, capacity);
}

std::size_t readAtInto(int folder, const char* name, char* buffer, std::size_t capacity) {
    return readAndClose(capacity == 0 ? -1 : ::openat(folder, name, kReadFlags), buffer, capacity);
}

int openFolder(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::size_t readLinkInto(const char* path, char* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    return linkResult(::readlink(path, buffer, capacity - 1), buffer);
}

std::size_t readLinkAtInto(int folder, const char* name, char* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    return linkResult(::readlinkat(folder, name, buffer, capacity - 1), buffer);
}

}  // namespace proc_file
