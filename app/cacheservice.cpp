#include "app/cacheservice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "app/file_io.h"
#include "app/record_codec.h"
#include "app/text_file.h"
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
    FileSource(std::FILE* file, std::size_t size) : file_(file), remaining_(size) {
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

// A failure that repeats (a full disk fails every minute's write) is logged
// once per kind: the operation, the entry (a day entry counts as one kind
// whatever its date) and the reason. A success of the same operation on the
// same entry makes the next failure worth a line again.
std::mutex& failureMutex() {
    static std::mutex m;
    return m;
}

std::set<std::string>& reportedFailures() {
    static std::set<std::string> reported;
    return reported;
}

std::string entryKind(const std::string& name) {
    std::string kind = name;
    for (char& c : kind)
        if (c >= '0' && c <= '9') c = '#';
    return kind;
}

// The reason without the file names that precede it ("write /x/.y.tmp-12: No
// space left on device" gives "No space left on device").
std::string reasonOf(const std::string& error) {
    const std::size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

void logFailureOnce(const char* operation, const std::string& name, const std::string& error) {
    {
        std::lock_guard<std::mutex> lock(failureMutex());
        std::set<std::string>& reported = reportedFailures();
        const std::string key = std::string(operation) + '\0' + entryKind(name) + '\0' + reasonOf(error);
        if (reported.size() >= 256 || !reported.insert(key).second) return;
    }
    logError({operation, name, error, "(further failures of this kind are not logged)"});
}

void forgetFailures(const char* operation, const std::string& name) {
    std::lock_guard<std::mutex> lock(failureMutex());
    std::set<std::string>& reported = reportedFailures();
    const std::string prefix = std::string(operation) + '\0' + entryKind(name) + '\0';
    for (auto it = reported.lower_bound(prefix); it != reported.end() && it->compare(0, prefix.size(), prefix) == 0;)
        it = reported.erase(it);
}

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

// A cache entry's file (the cache folder, named by the entry's MD5), which the
// store may mend; resources and files elsewhere are only read.
bool isCacheEntryFile(const std::string& folder, bool hashName, bool absolute) {
    return hashName && !absolute && folder == "cache";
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

constexpr const char* kDamagedSuffix = "-damaged";

bool isDamagedCopy(const std::string& name) {
    const std::size_t n = std::strlen(kDamagedSuffix);
    return name.size() >= n && name.compare(name.size() - n, n, kDamagedSuffix) == 0;
}

// Something that is not a plain file stands where an entry's file should be.
bool isOtherThanPlainFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Removes an older damaged copy that a new one cannot simply replace (a
// folder, or anything when the new copy is itself no plain file).
void dropOlderCopy(const std::string& aside, bool newIsPlain) {
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0) return;
    if (newIsPlain && S_ISREG(st.st_mode)) return;  // the rename replaces it
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
}

// Copies the record file open at fd (of the entry `from`) as a record file of
// the entry `to`: the length fields as they are, each body's bytes XOR-ed anew,
// so that every whole record reads under the new name as it read under the old
// one, and a cut tail or stray bytes are carried over the same way.
bool copyRekeyed(int fd, off_t size, const std::string& from, const std::string& to, file_io::Replacement& out,
                 std::string* error) {
    std::string chunk;
    off_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            chunk.resize(static_cast<std::size_t>(size - at));
            if (::pread(fd, chunk.data(), chunk.size(), at) != static_cast<ssize_t>(chunk.size())) return false;
            return out.write(chunk, error);
        }
        unsigned char field[4];
        if (::pread(fd, field, 4, at) != 4) return false;
        if (!out.write(std::string_view(reinterpret_cast<const char*>(field), 4), error)) return false;
        at += 4;
        const off_t body = std::min<off_t>(static_cast<off_t>(records::decodeLength(field)), size - at);
        // Both names restart at their first byte in every record.
        std::size_t kf = 0, kt = 0;
        for (off_t done = 0; done < body;) {
            const std::size_t n = static_cast<std::size_t>(std::min<off_t>(body - done, 65536));
            chunk.resize(n);
            if (::pread(fd, chunk.data(), n, at + done) != static_cast<ssize_t>(n)) return false;
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i] = static_cast<char>(chunk[i] ^ from[kf] ^ to[kt]);
                if (++kf == from.size()) kf = 0;
                if (++kt == to.size()) kt = 0;
            }
            if (!out.write(chunk, error)) return false;
            done += static_cast<off_t>(n);
        }
        at += body;
    }
    return true;
}

// Moves a damaged cache entry aside as the entry "<name>-damaged", replacing
// an older damaged copy, so that the entry is missing and its owner starts
// from its default. A record file is copied under the new name (its records
// read there as they did here, its damage kept as it was) and then removed;
// whatever else stands in the entry's place (a FIFO, a device node, a folder)
// is renamed. Held under entryWriteMutex(). A damaged copy itself is never
// moved again.
bool moveAsideLocked(const std::string& name, const std::string& path, const std::string& reason) {
    if (isDamagedCopy(name)) {
        logError({"Damaged cache entry", name, "(" + reason + ")"});
        return false;
    }
    const std::string copyName = name + kDamagedSuffix;
    const std::string aside = CacheService::getCacheEntryPath(copyName);
    std::string error;
    bool moved = false;
    const int fd = textfile::openPlainFile(path);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        file_io::Replacement copy(aside);
        dropOlderCopy(aside, true);
        moved = copy.open(&error) && copyRekeyed(fd, st.st_size, name, copyName, copy, &error) && copy.commit(&error);
        if (moved && ::unlink(path.c_str()) != 0) {
            error = std::strerror(errno);
            moved = false;
        }
        if (!moved && error.empty()) error = "read error";
    } else if (fd < 0) {
        if (!isOtherThanPlainFile(path)) return false;  // already gone
        dropOlderCopy(aside, false);
        moved = ::rename(path.c_str(), aside.c_str()) == 0;
        if (!moved) error = std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
    if (!moved) {
        logError({"Damaged cache entry", name, "(" + reason + ") could not be set aside as", copyName + ":", error});
        return false;
    }
    logError({"Damaged cache entry", name, "(" + reason + ") kept as", copyName, "and replaced by its default"});
    return true;
}

// A FIFO, device node or folder in an entry's place can be neither read nor
// replaced: it is moved aside before the entry is written.
void clearNonPlainLocked(const std::string& name, const std::string& path) {
    if (isOtherThanPlainFile(path)) moveAsideLocked(name, path, "not a plain file");
}

// Rewrites an entry that holds stray bytes after its last whole record with
// just its whole records (atomically), so that an entry that is only ever read
// is not reported damaged at every start. Looks again under the write lock: the
// damage a reader saw may have been an append of this process in progress.
// With keepCopy the damaged file is first kept as "<name>-damaged".
void repairDamagedEntry(const std::string& name, const std::string& path, bool keepCopy) {
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    const int fd = textfile::openPlainFile(path);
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
    if (keepCopy) {
        if (!moveAsideLocked(name, path, "cut or stray bytes after its last whole record")) return;
        if (whole.empty()) return;  // nothing whole: the entry stays missing
    }
    std::string error;
    if (file_io::replace(path, whole, &error)) {
        Utilities::Log("cache", {"Damaged cache file rewritten with its whole records:", name, path},
                       Utilities::LogWarning, kVerbosity);
    } else {
        logError({"Error repairing cache file:", name, error});
    }
}

// What a reader does with a damaged record file.
enum class OnDamage {
    Report,    // a resource: log only, never touch it
    CutTail,   // an appended entry: drop the cut last record (a crash mid-append)
    KeepCopy,  // an entry replaced whole: keep the damaged file aside, then mend
};

// Reads a record file record by record, opened like every other file the
// program reads: non-blocking and only when it is a plain file, at most
// maxBytes. A damaged one gives its good records and a log line, and is
// mended as onDamage says; a cache entry that is no plain file or is too large
// is set aside.
void visitRecordFile(const std::string& name, const std::string& path, bool useXor, OnDamage onDamage,
                     std::size_t maxBytes, const std::function<bool(std::string&)>& visit) {
    const int fd = textfile::openPlainFile(path);
    std::string refusal;
    struct stat st {};
    if (fd < 0) {
        if (!isOtherThanPlainFile(path)) return;  // missing entry: no value, nothing to report
        refusal = "not a plain file";
    } else if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        refusal = "larger than " + std::to_string(maxBytes) + " bytes";
    }
    if (!refusal.empty()) {
        if (onDamage == OnDamage::Report) {
            logFailureOnce("Cache file refused:", name, path + ": " + refusal);
            return;
        }
        std::lock_guard<std::mutex> lock(entryWriteMutex());
        moveAsideLocked(name, path, refusal);
        return;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    FileSource source(file, static_cast<std::size_t>(st.st_size));
    const bool damaged = records::decodeEach(name, source, useXor, visit);
    std::fclose(file);
    if (damaged) {
        Utilities::Log("cache", {"Damaged cache file, its cut or overlong record was dropped:", name, path},
                       Utilities::LogWarning, kVerbosity);
        if (onDamage != OnDamage::Report) repairDamagedEntry(name, path, onDamage == OnDamage::KeepCopy);
    }
}

std::vector<std::string> readRecordFile(const std::string& name, const std::string& path, bool useXor,
                                        OnDamage onDamage, std::size_t maxBytes) {
    std::vector<std::string> texts;
    visitRecordFile(name, path, useXor, onDamage, maxBytes, [&texts](std::string& text) {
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
    doWriteChecked(name, lines, folder, hashName, useXor, absolute);
}

bool CacheService::doWriteChecked(const std::string& name, const std::vector<std::string>& lines,
                                  const std::string& folder, bool hashName, bool useXor, bool absolute,
                                  std::string* why) {
    const std::string path = recordFilePath(name, folder, hashName, absolute);
    if (hashName) Utilities::Log("cache", {"Write", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    std::string bytes;
    if (!records::encode(name, lines, useXor, bytes)) {
        logError({"Error writing cache file:", name, "(empty name or a text of 4 GiB or more)"});
        if (why) *why = "a text of 4 GiB or more";
        return false;
    }
    std::string error;
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    if (isCacheEntryFile(folder, hashName, absolute)) clearNonPlainLocked(name, path);
    if (!file_io::replace(path, bytes, &error)) {
        // The old entry stays as it was.
        logFailureOnce("Error writing cache file:", name, error);
        if (why) *why = reasonOf(error);
        return false;
    }
    forgetFailures("Error writing cache file:", name);
    return true;
}

std::vector<std::string> CacheService::doRead(const std::string& name, const std::string& folder, bool hashName,
                                              bool useXor, bool absolute) {
    return doReadBounded(name, folder, hashName, useXor, absolute, kMaxEntryBytes);
}

std::vector<std::string> CacheService::doReadBounded(const std::string& name, const std::string& folder,
                                                     bool hashName, bool useXor, bool absolute,
                                                     std::size_t maxBytes) {
    const std::string path = recordFilePath(name, folder, hashName, absolute);
    if (hashName) Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    // Entries of the cache folder are the program's own to mend; resources are not.
    const OnDamage onDamage = isCacheEntryFile(folder, hashName, absolute) ? OnDamage::KeepCopy : OnDamage::Report;
    return readRecordFile(name, path, useXor, onDamage, maxBytes);
}

void CacheService::doCacheWrite(const std::string& name, const std::vector<std::string>& lines) {
    doWrite(name, lines, "cache", true, true, false);
}

bool CacheService::doCacheWriteChecked(const std::string& name, const std::vector<std::string>& lines,
                                       std::string* why) {
    return doWriteChecked(name, lines, "cache", true, true, false, why);
}

std::vector<std::string> CacheService::doCacheRead(const std::string& name, std::size_t maxBytes) {
    return doReadBounded(name, "cache", true, true, false, maxBytes);
}

void CacheService::doCacheSetAside(const std::string& name, const std::string& reason) {
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    moveAsideLocked(name, getCacheEntryPath(name), reason);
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

void CacheService::doCacheReadEach(const std::string& name, const std::function<bool(std::string&)>& visit,
                                   bool keepDamagedCopy) {
    Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    visitRecordFile(name, getCacheEntryPath(name), true, keepDamagedCopy ? OnDamage::KeepCopy : OnDamage::CutTail,
                    kMaxAppendedEntryBytes, visit);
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
        visitRecordFile(name, path, true, OnDamage::Report, kMaxAppendedEntryBytes, [&](std::string& text) {
            if (!keep(text)) {
                ++droppedNow;
                return true;
            }
            ok = records::encode(name, {text}, true, bytes) && replacement.write(bytes, &error);
            return ok;
        });
    }
    if (!ok || !replacement.commit(&error)) {
        logFailureOnce("Error rewriting cache file:", name, error);
        return 0;
    }
    rememberAppendedSize(path);
    return droppedNow;
}

bool CacheService::doCacheWriteA(const std::string& name, const std::vector<std::string>& lines, std::string* why,
                                 bool sync) {
    std::string bytes;
    if (!records::encode(name, lines, true, bytes)) {
        logError({"Error appending to cache file:", name, "(empty name or a text of 4 GiB or more)"});
        if (why) *why = "a text of 4 GiB or more";
        return false;
    }
    const std::string path = getCacheEntryPath(name);
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    clearNonPlainLocked(name, path);
    dropDamagedTail(name, path);
    std::string error;
    if (!file_io::append(path, bytes, &error, sync)) {
        logFailureOnce("Error appending to cache file:", name, error);
        if (why) *why = reasonOf(error);
        return false;
    }
    forgetFailures("Error appending to cache file:", name);
    rememberAppendedSize(path);
    return true;
}

void CacheService::doCacheDelete(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(getCacheEntryPath(name), ec);  // a missing file is no error
    if (ec) logError({"Error deleting cache file", name, ec.message()});
}

bool CacheService::doWriteText(const std::string& path, const std::string& text, std::string* why) {
    std::string error;
    if (file_io::replace(path, text, &error)) {
        Utilities::Log("cache", {"Writing", path}, Utilities::LogInfo, kVerbosity);
        return true;
    }
    logError({"Error writing", path, error});
    if (why) *why = reasonOf(error);
    return false;
}

std::string CacheService::doReadText(const std::string& path, std::size_t maxBytes) {
    std::string text;
    if (!textfile::readWhole(path, text, maxBytes)) {
        logError({"Error reading", path, isOtherThanPlainFile(path) ? "(not a plain file)" : ""});
        return {};
    }
    Utilities::Log("cache", {"Reading", path}, Utilities::LogInfo, kVerbosity);
    return text;
}

bool CacheService::doLogWriteA(const std::string& name, const std::string& text, bool ownLine) {
    return file_io::appendText(Utilities::ResDir() + name, text, ownLine);
}

void CacheService::doLogWrite(const std::string& name, const std::string& text) {
    file_io::replace(Utilities::ResDir() + name, text);
}
