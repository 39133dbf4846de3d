/*
 * Implements file_io on raw POSIX descriptors. Replacement writes into a hidden temporary next to
 * the target, whose name is built from the target's name, the process id and a process-wide
 * counter. It then fsyncs and closes that file, renames it over the target and fsyncs the folder;
 * replace() chains open, write and commit. Every failing Replacement step calls abandon(), which
 * returns the object to its closed state with no temporary left. append and appendText share
 * openPlainForAppend, and on a failed write both cut the file back to the length seen at open.
 */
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

// Does nothing when error is null. err must be an errno value captured before a later call could
// overwrite it.
void setError(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
}

// Loops because write may take fewer bytes than asked. EINTR retries, and a zero-byte write is
// reported as ENOSPC so the loop cannot spin. On false, part of the bytes may already be written.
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

// removeStaleTemporaries deletes dot-files whose name contains this mark, so other files in the
// folder must not use it.
constexpr const char* kTemporaryMark = ".tmp-";

std::string temporaryNameFor(const std::string& path) {
    // Atomic, so threads of one process never build the same name; the pid keeps different
    // processes apart.
    static std::atomic<unsigned long> counter{0};
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Example: "cache/data.json" in process 412 with counter 3 gives "cache/.data.json.tmp-412-3".
    // It is in the same folder, so the later rename stays on one file system.
    return folder + "." + base + kTemporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

Replacement::~Replacement() { abandon(); }

// Closes the descriptor, unlinks the temporary and resets both members. A second call, or a call
// on an unopened or committed object, therefore does nothing.
void Replacement::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool Replacement::open(std::string* error) {
    // Discards any earlier temporary, so open() may be called again on the same object to retry.
    abandon();
    std::string temporary;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary = temporaryNameFor(path_);
        // O_EXCL makes a name clash fail with EEXIST instead of reusing that file, and O_NOFOLLOW
        // refuses a link under the name. Up to 100 names are tried; any other error ends the loop
        // at once.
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
    // err starts at EBADF, so writing to an unopened or abandoned object reports a bad descriptor.
    if (fd_ >= 0 && writeAll(fd_, bytes, err)) return true;
    // A failed write discards the whole temporary; the caller must open() again before writing
    // more.
    abandon();
    setError(error, "write " + path_, err);
    return false;
}

bool Replacement::flush(std::string* error) {
    if (fd_ >= 0 && ::fsync(fd_) == 0) return true;
    // errno is read before abandon(), whose close and unlink could change it.
    const int err = fd_ >= 0 ? errno : EBADF;
    abandon();
    setError(error, "flush " + path_, err);
    return false;
}

bool Replacement::commit(std::string* error) {
    int err = EBADF;
    bool ok = fd_ >= 0;
    // The fsync comes before the rename, so the data is on disk before the target's name points at
    // it. From the first failure on, ok stays false and err keeps that first error.
    if (ok && ::fsync(fd_) != 0) {
        err = errno;
        ok = false;
    }
    // Close runs even after a failed fsync, so the descriptor is released. Its error counts only
    // when nothing failed before it.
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
        // The new content is in place; without the folder on disk a power
        // loss could still bring the old one back.
        return syncFolderOf(path_, error);
    }
    // fd_ is already -1 here, so abandon() only unlinks the temporary.
    abandon();
    setError(error, "write " + path_, err);
    return false;
}

bool linkOver(const std::string& path, const std::string& copy, std::string* error) {
    std::string temporary;
    int err = EEXIST;
    // link fails with EEXIST when the temporary name is taken. Any other result ends the loop, and
    // err 0 means the link exists.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        temporary = temporaryNameFor(copy);
        err = ::link(path.c_str(), temporary.c_str()) == 0 ? 0 : errno;
    }
    if (err != 0) {
        setError(error, "link " + path, err);
        return false;
    }
    const bool renamed = ::rename(temporary.c_str(), copy.c_str()) == 0;
    // errno is taken right after rename, before unlink can change it. It is used only when the
    // rename failed.
    err = errno;
    // A rename onto another name of the same file does nothing and leaves
    // the temporary name behind.
    ::unlink(temporary.c_str());
    if (!renamed) {
        setError(error, "rename to " + copy, err);
        return false;
    }
    return true;
}

bool syncFolderOf(const std::string& path, std::string* error) {
    const std::size_t slash = path.rfind('/');
    // Example: "log" gives ".", "/log" gives "/" and "a/b/log" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, "sync folder " + folder, errno);
        return false;
    }
    // EINVAL and EROFS from fsync count as success: these are file systems where a folder cannot
    // be flushed.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    const int err = errno;
    ::close(fd);
    if (!ok) setError(error, "sync folder " + folder, err);
    return ok;
}

bool holds(const std::string& path, std::string_view bytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO; the S_ISREG check below then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // A size that differs answers false without reading anything.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
    char buffer[65536];
    std::size_t at = 0;
    while (same) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only a clean end of file reached exactly at bytes.size() counts as a match; a read
            // error gives false.
            same = n == 0 && at == bytes.size();
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        // The bounds check makes a file that grew after fstat compare unequal, so the compare
        // never reads past the end of bytes.
        same = at + got <= bytes.size() && bytes.compare(at, got, std::string_view(buffer, got)) == 0;
        at += got;
    }
    ::close(fd);
    return same;
}

bool replace(const std::string& path, std::string_view bytes, std::string* error) {
    Replacement file(path);
    // Stops at the first failing step, and file's destructor then removes any temporary.
    return file.open(error) && file.write(bytes, error) && file.commit(error);
}

namespace {

// Opens a file for appending without ever blocking (a FIFO without a reader
// would hold the writer for good) and only when it is a plain file. -1 with
// errno set otherwise.
// readable: opened for reading too (to look at the last byte).
int openPlainForAppend(const std::string& path, struct stat& st, bool readable = false) {
    // O_APPEND puts every write at the current end of the file.
    const int fd = ::open(path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY |
                                            O_NONBLOCK | O_NOFOLLOW,
                          0666);
    if (fd < 0) return -1;
    // fstat on the open descriptor checks the very file being written, not whatever the path names
    // later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // EINVAL is set here so that append can tell a non-plain file from other open errors.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

bool append(const std::string& path, std::string_view bytes, std::string* error, bool sync) {
    struct stat st{};
    const int fd = openPlainForAppend(path, st);
    if (fd < 0) {
        // With these flags, a FIFO without a reader gives ENXIO, a folder gives EISDIR and a
        // symbolic link gives ELOOP.
        if (errno == EINVAL || errno == ENXIO || errno == EISDIR || errno == ELOOP) {
            if (error) *error = "open " + path + ": not a plain file";
        } else {
            setError(error, "open " + path, errno);
        }
        return false;
    }
    int err = 0;
    bool ok = writeAll(fd, bytes, err);
    if (ok && sync && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        // Leave no partial record behind.
        if (::ftruncate(fd, st.st_size) != 0) { /* nothing more can be done */ }
    }
    // A close error counts only when everything before it succeeded, so err keeps the first
    // failure.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) setError(error, "append " + path, err);
    return ok;
}

bool appendText(const std::string& path, std::string_view line, bool ownLine) {
    struct stat st{};
    const int fd = openPlainForAppend(path, st, ownLine);
    if (fd < 0) return false;
    // A line cut short earlier (a full disk, a kill) is ended first, so that
    // this one starts on a line of its own.
    std::string bytes;
    char last = '\n';
    // Only with ownLine is the descriptor readable. A last byte that cannot be read counts as a
    // line end. Example: a 10-byte file ending in "x" gets "\n" before the new line.
    if (ownLine && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    if (last != '\n') bytes += '\n';
    bytes.append(line.data(), line.size());
    int err = 0;
    bool ok = writeAll(fd, bytes, err);
    if (!ok) {
        if (::ftruncate(fd, st.st_size) != 0) { /* the next line still starts on its own */ }
    }
    // Any close error makes the result false, even after a good write.
    if (::close(fd) != 0) ok = false;
    return ok;
}

int removeStaleTemporaries(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // increment(ec) ends the loop at the first iteration error instead of throwing; entries
    // handled before it stay removed.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Example: ".data.json.tmp-412-3" matches, since it starts with a dot and contains the
        // mark that temporaryNameFor inserts.
        if (name.size() < 2 || name[0] != '.' || name.find(kTemporaryMark) == std::string::npos) continue;
        std::error_code typeError;
        // Entries that are not regular files, or whose type cannot be read, are skipped.
        if (!it->is_regular_file(typeError)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace file_io
