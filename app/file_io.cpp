#include "app/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cerrno>
#include <cstring>

namespace file_io {
namespace {

void setError(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
}

bool writeAll(int fd, std::string_view bytes, int& err) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) {
            err = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr const char* kTemporaryMark = ".tmp-";

std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned long> counter{0};
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + kTemporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

bool readAll(const std::string& path, std::string& out, std::string* error) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, "open", errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            out.clear();
            setError(error, "read", err);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

Replacement::~Replacement() { abandon(); }

void Replacement::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool Replacement::open(std::string* error) {
    abandon();
    std::string temporary;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary = temporaryNameFor(path_);
        fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        setError(error, "create " + temporary, errno);
        return false;
    }
    temporary_ = temporary;
    return true;
}

bool Replacement::write(std::string_view bytes, std::string* error) {
    int err = EBADF;
    if (fd_ >= 0 && writeAll(fd_, bytes, err)) return true;
    abandon();
    setError(error, "write " + path_, err);
    return false;
}

bool Replacement::commit(std::string* error) {
    int err = EBADF;
    bool ok = fd_ >= 0;
    if (ok && ::fsync(fd_) != 0) {
        err = errno;
        ok = false;
    }
    if (fd_ >= 0 && ::close(fd_) != 0 && ok) {
        err = errno;
        ok = false;
    }
    fd_ = -1;
    if (ok && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (ok) {
        temporary_.clear();
        return true;
    }
    abandon();
    setError(error, "write " + path_, err);
    return false;
}

bool replace(const std::string& path, std::string_view bytes, std::string* error) {
    Replacement file(path);
    return file.open(error) && file.write(bytes, error) && file.commit(error);
}

bool append(const std::string& path, std::string_view bytes, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(error, "open " + path, errno);
        return false;
    }
    struct stat st{};
    const bool knowSize = ::fstat(fd, &st) == 0;
    int err = 0;
    bool ok = writeAll(fd, bytes, err);
    if (!ok && knowSize) {
        // Leave no partial record behind.
        if (::ftruncate(fd, st.st_size) != 0) { /* nothing more can be done */ }
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) setError(error, "append " + path, err);
    return ok;
}

int removeStaleTemporaries(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 2 || name[0] != '.' || name.find(kTemporaryMark) == std::string::npos) continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace file_io
