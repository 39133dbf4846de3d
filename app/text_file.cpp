#include "app/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace textfile {

int openPlainFile(const std::string& path, bool followLinks) {
    // Non-blocking: opening a FIFO without a writer returns at once instead of
    // waiting for one. What was opened is then looked at, and anything but a
    // plain file is let go unread.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool readWhole(const std::string& path, std::string& out, std::size_t maxBytes, bool followLinks) {
    out.clear();
    const int fd = openPlainFile(path, followLinks);
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    while (out.size() < maxBytes) {
        const std::size_t want = maxBytes - out.size() < sizeof buffer ? maxBytes - out.size() : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

}  // namespace textfile
