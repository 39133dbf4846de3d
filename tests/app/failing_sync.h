#pragma once
// Makes fsync fail on demand inside a test executable, to stand for a disk
// that will not flush: the definition here takes the place of the C
// library's for the whole executable. Include it in one source file of an
// executable only.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace talvoro_test {

enum class SyncFailure { None, Folders, Files };

inline std::atomic<SyncFailure>& syncFailure() {
    static std::atomic<SyncFailure> failure{SyncFailure::None};
    return failure;
}

// Sets the failure for the life of the object.
class FailingSync {
public:
    explicit FailingSync(SyncFailure failure) { syncFailure() = failure; }
    ~FailingSync() { syncFailure() = SyncFailure::None; }
    FailingSync(const FailingSync&) = delete;
    FailingSync& operator=(const FailingSync&) = delete;
};

}  // namespace talvoro_test

extern "C" int fsync(int fd) {
    const talvoro_test::SyncFailure failure = talvoro_test::syncFailure();
    if (failure != talvoro_test::SyncFailure::None) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 &&
            (failure == talvoro_test::SyncFailure::Folders ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
