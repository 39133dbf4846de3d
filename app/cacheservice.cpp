#include "app/cacheservice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <filesystem>
#include <system_error>

#include "app/file_io.h"
#include "app/record_codec.h"
#include "app/utilities.h"

namespace {

// The store's lines use verbosity 1: its information lines never appear,
// its errors and warnings always do.
constexpr int kVerbosity = 1;

std::string recordFilePath(const std::string& name, const std::string& folder, bool hashName, bool absolute) {
    const std::string fileName = hashName ? Utilities::MD5Compute(name) : name;
    if (absolute) return folder + "/" + fileName;
    return Utilities::AppDir() + "/../" + folder + "/" + fileName;
}

void logError(const std::vector<std::string>& parts) { Utilities::Log("cache", parts, Utilities::LogError, kVerbosity); }

// Reads a record file record by record, bounded by the file's size.
class FileSource : public records::ByteSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {
        struct stat st {};
        if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            remaining_ = static_cast<std::size_t>(st.st_size);
        }
        std::setvbuf(file_, nullptr, _IOFBF, 65536);
    }
    std::size_t remaining() const override { return remaining_; }
    bool read(char* into, std::size_t n) override {
        if (n > remaining_) return false;
        const std::size_t got = std::fread(into, 1, n, file_);
        remaining_ = got == n ? remaining_ - n : 0;
        return got == n;
    }

private:
    std::FILE* file_;
    std::size_t remaining_ = 0;
};


// Where the chain of records of a record file ends: the file's size when every
// record is whole, else the start of the first record that is cut short (a
// crash in the middle of an append). Reads only the length fields.
off_t wholeRecordsEnd(int fd, off_t size) {
    off_t at = 0;
    while (at < size) {
        if (size - at < 4) return at;
        unsigned char p[4];
        if (::pread(fd, p, 4, at) != 4) return at;
        const std::uint32_t n = records::decodeLength(p);
        if (static_cast<off_t>(n) > size - at - 4) return at;
        at += 4 + static_cast<off_t>(n);
    }
    return at;
}

// Held by every change of a cache entry file made by this process (replace,
// append, repair), so that a repair never replaces an entry under a writer.
std::mutex& entryWriteMutex() {
    static std::mutex m;
    return m;
}

// Sizes of the entries this process appended to last, known to end in a whole
// record, so that an append walks an entry's records only once per run.
std::mutex& appendedSizesMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, off_t>& appendedSizes() {
    static std::map<std::string, off_t> sizes;
    return sizes;
}

void rememberAppendedSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(appendedSizesMutex());
    if (appendedSizes().size() >= 64) appendedSizes().clear();
    appendedSizes()[path] = st.st_size;
}

// Cuts a damaged tail off an entry before records are appended to it: records
// appended behind a cut record could never be read back (the reader stops at
// the damage), and the cut bytes themselves are unreadable anyway.
void dropDamagedTail(const std::string& name, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;  // missing: the append creates it
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(appendedSizesMutex());
        auto known = appendedSizes().find(path);
        if (known != appendedSizes().end() && known->second == st.st_size) {
            ::close(fd);
            return;
        }
    }
    const off_t end = wholeRecordsEnd(fd, st.st_size);
    if (end < st.st_size) {
        if (::ftruncate(fd, end) == 0) {
            Utilities::Log("cache", {"Damaged cache file, its cut last record was dropped before appending:", name, path},
                           Utilities::LogWarning, kVerbosity);
        } else {
            logError({"Error repairing cache file:", name, path});
        }
    }
    ::close(fd);
}

// Rewrites an entry that holds stray bytes after its last whole record with
// just its whole records (atomically), so that an entry that is only ever read
// is not reported damaged at every start. Looks again under the write lock: the
// damage a reader saw may have been an append of this process in progress.
void repairDamagedEntry(const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    std::string whole;
    bool damaged = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t end = wholeRecordsEnd(fd, st.st_size);
        damaged = end < st.st_size;
        if (damaged) {
            whole.resize(static_cast<std::size_t>(end));
            damaged = ::pread(fd, whole.data(), whole.size(), 0) == static_cast<ssize_t>(whole.size());
        }
    }
    ::close(fd);
    if (!damaged) return;
    std::string error;
    if (file_io::replace(path, whole, &error)) {
        Utilities::Log("cache", {"Damaged cache file rewritten with its whole records:", name, path},
                       Utilities::LogWarning, kVerbosity);
    } else {
        logError({"Error repairing cache file:", name, error});
    }
}

// Reads a record file record by record. A damaged one gives its good records
// and a log line; a damaged cache entry (repair set) is also rewritten without
// its damage.
void visitRecordFile(const std::string& name, const std::string& path, bool useXor, bool repair,
                     const std::function<bool(std::string&)>& visit) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return;  // missing entry: no value, nothing to report
    FileSource source(file);
    const bool damaged = records::decodeEach(name, source, useXor, visit);
    std::fclose(file);
    if (damaged) {
        Utilities::Log("cache", {"Damaged cache file, its cut or overlong record was dropped:", name, path},
                       Utilities::LogWarning, kVerbosity);
        if (repair) repairDamagedEntry(name, path);
    }
}

std::vector<std::string> readRecordFile(const std::string& name, const std::string& path, bool useXor, bool repair) {
    std::vector<std::string> texts;
    visitRecordFile(name, path, useXor, repair, [&texts](std::string& text) {
        texts.push_back(std::move(text));
        return true;
    });
    return texts;
}

}  // namespace

std::string CacheService::getCacheEntryPath(const std::string& name) {
    return Utilities::ResDir() + Utilities::MD5Compute(name);
}

void CacheService::doWrite(const std::string& name, const std::vector<std::string>& lines, const std::string& folder,
                           bool hashName, bool useXor, bool absolute) {
    const std::string path = recordFilePath(name, folder, hashName, absolute);
    if (hashName) Utilities::Log("cache", {"Write", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    std::string bytes;
    if (!records::encode(name, lines, useXor, bytes)) {
        logError({"Error writing cache file:", name, "(empty name or a text of 4 GiB or more)"});
        return;
    }
    std::string error;
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    if (!file_io::replace(path, bytes, &error)) logError({"Error writing cache file:", name, error});
}

std::vector<std::string> CacheService::doRead(const std::string& name, const std::string& folder, bool hashName,
                                              bool useXor, bool absolute) {
    const std::string path = recordFilePath(name, folder, hashName, absolute);
    if (hashName) Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    // Entries of the cache folder are the program's own to mend; resources are not.
    return readRecordFile(name, path, useXor, hashName && !absolute && folder == "cache");
}

void CacheService::doCacheWrite(const std::string& name, const std::vector<std::string>& lines) {
    doWrite(name, lines, "cache", true, true, false);
}

std::vector<std::string> CacheService::doCacheRead(const std::string& name) {
    return doRead(name, "cache", true, true, false);
}

bool CacheService::doCacheWriteRecord(const std::string& name, std::string_view text, std::string* error) {
    const std::string path = getCacheEntryPath(name);
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    file_io::Replacement replacement(path);
    if (!replacement.open(error)) return false;
    bool written = true;
    const bool encoded = records::encodeInPieces(name, text, true, [&](std::string_view piece) {
        written = replacement.write(piece, error);
        return written;
    });
    if (!encoded && written) {
        if (error) *error = "empty name or a text of 4 GiB or more";
        return false;
    }
    return encoded && replacement.commit(error);
}

void CacheService::doCacheReadEach(const std::string& name, const std::function<bool(std::string&)>& visit) {
    Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    visitRecordFile(name, getCacheEntryPath(name), true, true, visit);
}

std::size_t CacheService::doCacheFilter(const std::string& name,
                                       const std::function<bool(const std::string&)>& keep) {
    // A read-only pass first, so that an entry with nothing to drop is not rewritten.
    std::size_t dropped = 0;
    doCacheReadEach(name, [&](std::string& text) {
        if (!keep(text)) ++dropped;
        return true;
    });
    if (dropped == 0) return 0;

    const std::string path = getCacheEntryPath(name);
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    file_io::Replacement replacement(path);
    std::string error;
    bool ok = replacement.open(&error);
    std::size_t droppedNow = 0;
    std::string bytes;
    if (ok) {
        visitRecordFile(name, path, true, false, [&](std::string& text) {
            if (!keep(text)) {
                ++droppedNow;
                return true;
            }
            ok = records::encode(name, {text}, true, bytes) && replacement.write(bytes, &error);
            return ok;
        });
    }
    if (!ok || !replacement.commit(&error)) {
        logError({"Error rewriting cache file:", name, error});
        return 0;
    }
    rememberAppendedSize(path);
    return droppedNow;
}

void CacheService::doCacheWriteA(const std::string& name, const std::vector<std::string>& lines) {
    std::string bytes;
    if (!records::encode(name, lines, true, bytes)) {
        logError({"Error appending to cache file:", name, "(empty name or a text of 4 GiB or more)"});
        return;
    }
    const std::string path = getCacheEntryPath(name);
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    dropDamagedTail(name, path);
    std::string error;
    if (!file_io::append(path, bytes, &error)) {
        logError({"Error appending to cache file:", name, error});
        return;
    }
    rememberAppendedSize(path);
}

void CacheService::doCacheDelete(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(getCacheEntryPath(name), ec);  // a missing file is no error
    if (ec) logError({"Error deleting cache file", name, ec.message()});
}

void CacheService::doWriteText(const std::string& path, const std::string& text) {
    std::string error;
    if (file_io::replace(path, text, &error)) {
        Utilities::Log("cache", {"Writing", path}, Utilities::LogInfo, kVerbosity);
    } else {
        logError({"Error writing", path, error});
    }
}

std::string CacheService::doReadText(const std::string& path) {
    std::string text;
    std::string error;
    if (!file_io::readAll(path, text, &error)) {
        logError({"Error reading", path, error});
        return {};
    }
    Utilities::Log("cache", {"Reading", path}, Utilities::LogInfo, kVerbosity);
    return text;
}

namespace {

void writeCacheFolderFile(const std::string& name, const std::string& text, const char* mode) {
    std::FILE* file = std::fopen((Utilities::ResDir() + name).c_str(), mode);
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace

void CacheService::doLogWriteA(const std::string& name, const std::string& text) { writeCacheFolderFile(name, text, "ae"); }

void CacheService::doLogWrite(const std::string& name, const std::string& text) { writeCacheFolderFile(name, text, "we"); }
