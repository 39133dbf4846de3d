#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/utilities.h"

namespace instance_lock {
namespace {

void logError(const std::vector<std::string>& parts) { Utilities::Log("main", parts, Utilities::LogError, 0); }

}  // namespace

int acquire(const std::string& path) {
    // Never follow a link planted at the path, never block on a planted FIFO,
    // never leak the descriptor into child processes.
    constexpr int kSafe = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kSafe, 0666);
    if (fd < 0) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | kSafe);
        if (fd < 0) {
            logError({"Cannot open lock file:", std::strerror(errno)});
            return -1;
        }
    }

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        logError({"Cannot open lock file:", std::strerror(errno)});
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        // Changing the mode of whatever was planted here could open up another file.
        logError({"Cannot use lock file:", path, "is not a regular file with a single link"});
        ::close(fd);
        return -1;
    }

    // The mode given to open() is reduced by the umask; set it exactly so that
    // every user's instance can open the file.
    if (writable && ::fchmod(fd, 0666) != 0) logError({"Cannot chmod lock file:", std::strerror(errno)});

    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int err = errno;
    if (err == EWOULDBLOCK) {
        logError({"Program has already started. Exiting."});
    } else {
        logError({"Blocking error:", std::strerror(err)});
    }
    ::close(fd);
    return -1;
}

}  // namespace instance_lock
