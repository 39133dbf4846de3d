#include "sources/proc_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace proc_file {

std::size_t readInto(const char* path, char* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    buffer[0] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    std::size_t used = 0;
    while (used < capacity - 1) {
        const ssize_t n = ::read(fd, buffer + used, capacity - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end, a read error, or a FIFO without data (EAGAIN)
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buffer[used] = '\0';
    return used;
}

std::size_t readLinkInto(const char* path, char* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    const ssize_t n = ::readlink(path, buffer, capacity - 1);
    if (n <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return static_cast<std::size_t>(n);
}

}  // namespace proc_file
