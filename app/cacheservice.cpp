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

#include "app/clock.h"
#include "app/file_io.h"
#include "app/json_text.h"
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

constexpr const char* kDamagedSuffix = "-damaged";

bool isDamagedCopy(const std::string& name) {
    const std::size_t n = std::strlen(kDamagedSuffix);
    return name.size() >= n && name.compare(name.size() - n, n, kDamagedSuffix) == 0;
}

// What stands in an entry's place, looked at without following a link.
enum class EntryKind { Missing, Plain, Link, Other };

EntryKind placeKind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::Plain;
    return S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other;
}

// Why something that is no plain file cannot be an entry.
std::string notPlainReason(EntryKind kind) {
    return kind == EntryKind::Link ? "a symbolic link" : "not a plain file";
}

// Entries that are damaged but could not be set aside, with the reason: none
// of them is written, replaced or appended to until it has been set aside, so
// that the damaged bytes are never lost. Held under entryWriteMutex().
std::map<std::string, std::string>& blockedEntries() {
    static std::map<std::string, std::string> blocked;
    return blocked;
}

// Removes an older damaged copy that the rename cannot replace: a folder, or
// anything when what is set aside is itself a folder.
void dropOlderCopy(const std::string& aside, bool newIsFolder) {
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode) && !newIsFolder) return;  // the rename replaces it
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
}

// Moves a damaged cache entry aside as the entry "<name>-damaged" by renaming
// its file (or whatever stands in its place: a link, a FIFO, a folder), which
// needs no space and takes no time whatever its size, replacing an older
// damaged copy; the folder is flushed so that the move survives a power loss.
// The entry is then missing and its owner starts from its default. The copy's
// records keep the XOR key of the entry they were written under, which reads
// of the "-damaged" name use (keyOf). When the rename fails the entry is
// blocked: nothing writes it until a later attempt sets it aside. Held under
// entryWriteMutex(). A damaged copy itself is never moved again. True when
// nothing damaged is left in the entry's place.
bool moveAsideLocked(const std::string& name, const std::string& path, const std::string& reason) {
    if (isDamagedCopy(name)) {
        logError({"Damaged cache entry", name, "(" + reason + ")"});
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        blockedEntries().erase(name);
        return true;  // already gone
    }
    const std::string copyName = name + kDamagedSuffix;
    const std::string aside = CacheService::getCacheEntryPath(copyName);
    dropOlderCopy(aside, S_ISDIR(st.st_mode));
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        blockedEntries()[name] = reason;
        logFailureOnce("Damaged cache entry could not be set aside, so it is not written until it is:", name,
                       "(" + reason + ") as " + copyName + ": " + error);
        return false;
    }
    blockedEntries().erase(name);
    std::string syncError;
    if (!file_io::syncFolderOf(path, &syncError)) logError({"Error flushing the cache folder:", syncError});
    logError({"Damaged cache entry", name, "(" + reason + ") kept as", copyName, "and replaced by its default"});
    return true;
}

// Makes an entry's place ready for a write that replaces or appends to it,
// under entryWriteMutex(): a blocked entry is set aside first; a link, FIFO,
// device or folder in its place (unless setAsideOther is false: the write then
// fails on it) and a file this process may not read (its content would be
// lost unseen) are damaged and set aside. False, with the
// reason, when the write must not happen. With `compare`, unchanged tells
// whether the entry already holds exactly those bytes.
bool clearForWriteLocked(const std::string& name, const std::string& path, std::string* why,
                         const std::string* compare = nullptr, bool* unchanged = nullptr, bool setAsideOther = true) {
    if (unchanged) *unchanged = false;
    const auto blocked = blockedEntries().find(name);
    // A copy: setting the entry aside forgets the reason.
    if (blocked != blockedEntries().end() && !moveAsideLocked(name, path, std::string(blocked->second))) {
        if (why) *why = "the damaged entry could not be set aside";
        return false;
    }
    const EntryKind kind = placeKind(path);
    if (kind == EntryKind::Missing) return true;
    if (kind == EntryKind::Other && !setAsideOther) return true;
    if (kind != EntryKind::Plain) {
        if (moveAsideLocked(name, path, notPlainReason(kind))) return true;
        if (why) *why = "the damaged entry could not be set aside";
        return false;
    }
    const int fd = textfile::openPlainFile(path, false);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        if (moveAsideLocked(name, path, std::string("unreadable: ") + std::strerror(errno))) return true;
        if (why) *why = "the damaged entry could not be set aside";
        return false;
    }
    struct stat st {};
    if (compare && unchanged && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == compare->size()) {
        std::string held(compare->size(), '\0');
        std::size_t done = 0;
        while (done < held.size()) {
            const ssize_t n = ::pread(fd, &held[done], held.size() - done, static_cast<off_t>(done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        *unchanged = done == held.size() && held == *compare;
    }
    ::close(fd);
    return true;
}

// The XOR key of an entry's records: its name, or for a damaged copy
// "<name>-damaged" the name of the entry it was set aside from, since setting
// aside renames the file and leaves its bytes as they were.
std::string keyOf(const std::string& name) {
    return isDamagedCopy(name) ? name.substr(0, name.size() - std::strlen(kDamagedSuffix)) : name;
}

// Whether a text is one JSON value (for finding records past damage).
bool isJsonText(std::string_view text) {
    return jsontext::nestingDepth(text) <= jsontext::kMaxDepth && nlohmann::json::accept(text);
}

// Random access to a record file through a window of its bytes, so that
// walking many small records (or looking byte by byte for a record past
// damage) costs no system call per record.
class FileRandomSource : public records::RandomSource {
public:
    FileRandomSource(int fd, std::uint64_t size) : fd_(fd), size_(size), window_(65536, '\0') {}
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t at, char* into, std::size_t n) override {
        if (at > size_ || n > size_ - at) return false;
        if (at >= start_ && at + n <= start_ + filled_) {
            std::memcpy(into, window_.data() + (at - start_), n);
            return true;
        }
        if (n > window_.size() / 2) return readDirect(at, into, n);
        start_ = at;
        filled_ = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - at));
        if (!readDirect(at, window_.data(), want)) return false;
        filled_ = want;
        std::memcpy(into, window_.data(), n);
        return true;
    }

private:
    bool readDirect(std::uint64_t at, char* into, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, into + done, n - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_;
    std::uint64_t size_;
    std::string window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// Rewrites a damaged appended entry with every record that still decodes,
// under entryWriteMutex(): the records are written to a new file first, then
// the damaged file is set aside whole (renamed) and the new one takes its
// place. When either cannot be done the entry stays as it is (readers pass
// over the damage) and nothing is cut. True when the entry was rewritten.
bool repairAppendedLocked(const std::string& name, const std::string& path) {
    const int fd = textfile::openPlainFile(path, false);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const std::string key = keyOf(name);
    FileRandomSource source(fd, static_cast<std::uint64_t>(st.st_size));
    file_io::Replacement replacement(path);
    std::string error;
    bool ok = replacement.open(&error);
    std::size_t kept = 0;
    records::JsonDecodeResult result;
    if (ok) {
        // The bytes around the damage are copied as they are (zero-length
        // records, texts holding a zero byte and all); a record read past a
        // damaged length field is written anew.
        std::uint64_t copied = 0;
        std::string bytes;
        const auto copyUpTo = [&](std::uint64_t to) {
            while (ok && copied < to) {
                bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(to - copied, 1 << 20)));
                ok = source.readAt(copied, bytes.data(), bytes.size()) && replacement.write(bytes, &error);
                if (!ok && error.empty()) error = "read error";
                copied += bytes.size();
            }
        };
        result = records::decodeJsonRecords(
            key, source, isJsonText,
            [&](std::string&) {
                ++kept;
                return true;
            },
            [&](std::uint64_t from, std::uint64_t to, const std::string* recovered) {
                copyUpTo(from);
                if (ok && recovered) ok = records::encode(key, {*recovered}, true, bytes) && replacement.write(bytes, &error);
                copied = to;
            });
        copyUpTo(source.size());
    }
    ::close(fd);
    if (!ok) {
        logFailureOnce("Error repairing cache file, it stays as it is:", name, error);
        return false;
    }
    if (!result.damaged()) return false;  // mended meanwhile
    const std::string reason = "damaged at " + std::to_string(result.damagedPlaces) + " place(s)";
    if (!moveAsideLocked(name, path, reason)) return false;
    if (!replacement.commit(&error)) {
        logError({"Error repairing cache file:", name, error, "(its records are kept in", name + kDamagedSuffix + ")"});
        return false;
    }
    Utilities::Log("cache",
                   {"Damaged cache file", name, "rewritten with the", std::to_string(kept), "records that still decode (" +
                       std::to_string(result.recovered) + " of them past a damaged length field),",
                    std::to_string(result.lostBytes), "unreadable bytes left in", name + kDamagedSuffix},
                   Utilities::LogWarning, kVerbosity);
    rememberAppendedSize(path);
    return true;
}

// Mends a damaged entry before records are appended to it: records appended
// behind a cut record would be hidden behind the damage. Only the lengths are
// walked, once per run for an entry this process appends to. A damaged one is
// rewritten with its records that still decode, the damaged file kept aside
// whole; when that cannot be done the records are appended all the same,
// nothing is cut, and readers pass over the damage.
void mendBeforeAppendLocked(const std::string& name, const std::string& path) {
    const int fd = textfile::openPlainFile(path, false);
    if (fd < 0) return;  // missing: the append creates it
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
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
    ::close(fd);
    if (end < st.st_size) repairAppendedLocked(name, path);
}

// Rewrites an entry that holds stray bytes after its last whole record with
// just its whole records (atomically), so that an entry that is only ever read
// is not reported damaged at every start. Looks again under the write lock: the
// damage a reader saw may have been a write of this process in progress. The
// damaged file is first set aside whole as "<name>-damaged".
void repairDamagedEntry(const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    const int fd = textfile::openPlainFile(path, false);
    if (fd < 0) return;
    struct stat st {};
    std::string whole;
    bool damaged = false;
    if (::fstat(fd, &st) == 0) {
        const off_t end = wholeRecordsEnd(fd, st.st_size);
        damaged = end < st.st_size;
        if (damaged) {
            whole.resize(static_cast<std::size_t>(end));
            damaged = ::pread(fd, whole.data(), whole.size(), 0) == static_cast<ssize_t>(whole.size());
        }
    }
    ::close(fd);
    if (!damaged) return;
    if (!moveAsideLocked(name, path, "cut or stray bytes after its last whole record")) return;
    if (whole.empty()) return;  // nothing whole: the entry stays missing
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
    Report,          // a resource: log only, never touch it
    Appended,        // an appended entry: pass over the damage, then rewrite it with every record that decodes
    AppendedNoMend,  // the same reading, without the rewrite (a pass made while rewriting)
    KeepCopy,        // an entry replaced whole: keep the damaged file aside, then mend
};

// Reads a record file record by record, opened like every other file the
// program reads: non-blocking and only when it is a plain file, at most
// maxBytes; a cache entry's file without following a link. A damaged one
// gives its good records and a log line, and is mended as onDamage says; a
// cache entry that is no plain file, unreadable or too large is set aside.
void visitRecordFile(const std::string& name, const std::string& path, bool useXor, OnDamage onDamage,
                     std::size_t maxBytes, const std::function<bool(std::string&)>& visit) {
    const bool cacheEntry = onDamage != OnDamage::Report;
    const int fd = textfile::openPlainFile(path, !cacheEntry);
    std::string refusal;
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        const EntryKind kind = cacheEntry ? placeKind(path) : EntryKind::Plain;
        if (err == ENOENT || kind == EntryKind::Missing) return;  // missing entry: no value, nothing to report
        if (kind != EntryKind::Plain || err == EINVAL)
            refusal = notPlainReason(kind);
        else
            refusal = std::string("unreadable: ") + std::strerror(err);
    } else if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        refusal = "larger than " + std::to_string(maxBytes) + " bytes";
    }
    if (!refusal.empty()) {
        if (!cacheEntry) {
            logFailureOnce("Cache file refused:", name, path + ": " + refusal);
            return;
        }
        std::lock_guard<std::mutex> lock(entryWriteMutex());
        moveAsideLocked(name, path, refusal);
        return;
    }
    const std::string key = cacheEntry ? keyOf(name) : name;
    if (onDamage == OnDamage::Appended || onDamage == OnDamage::AppendedNoMend) {
        FileRandomSource source(fd, static_cast<std::uint64_t>(st.st_size));
        const records::JsonDecodeResult result = records::decodeJsonRecords(key, source, isJsonText, visit);
        ::close(fd);
        if (result.damaged() && onDamage == OnDamage::Appended) {
            Utilities::Log("cache",
                           {"Damaged cache file, read past the damage at", std::to_string(result.damagedPlaces),
                            "place(s):", name, path},
                           Utilities::LogWarning, kVerbosity);
            std::lock_guard<std::mutex> lock(entryWriteMutex());
            repairAppendedLocked(name, path);
        }
        return;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    FileSource source(file, static_cast<std::size_t>(st.st_size));
    const bool damaged = records::decodeEach(key, source, useXor, visit);
    std::fclose(file);
    if (damaged) {
        Utilities::Log("cache", {"Damaged cache file, its cut or overlong record was dropped:", name, path},
                       Utilities::LogWarning, kVerbosity);
        if (onDamage == OnDamage::KeepCopy) repairDamagedEntry(name, path);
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
    const bool cacheEntry = isCacheEntryFile(folder, hashName, absolute);
    std::string bytes;
    if (!records::encode(cacheEntry ? keyOf(name) : name, lines, useXor, bytes)) {
        logError({"Error writing cache file:", name, "(empty name or a text of 4 GiB or more)"});
        if (why) *why = "a text of 4 GiB or more";
        return false;
    }
    std::string error;
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    if (cacheEntry) {
        bool unchanged = false;
        if (!clearForWriteLocked(name, path, &error, &bytes, &unchanged)) {
            logFailureOnce("Error writing cache file:", name, error);
            if (why) *why = error;
            return false;
        }
        // The same bytes again (a document that did not change): nothing to
        // write or flush.
        if (unchanged) return true;
    }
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
    // A small text (a document stored at every minute) that the entry already
    // holds is not written or flushed again; large ones are streamed unseen.
    constexpr std::size_t kCompareBytes = 1024 * 1024;
    std::string same;
    if (text.size() <= kCompareBytes && !records::encode(keyOf(name), {std::string(text)}, true, same)) same.clear();
    bool unchanged = false;
    // A FIFO or folder in the entry's place makes the write fail, as callers
    // that retry a failed write expect; a link or an unreadable file is set aside.
    if (!clearForWriteLocked(name, path, error, same.empty() ? nullptr : &same, &unchanged, false)) return false;
    if (unchanged) return true;
    file_io::Replacement replacement(path);
    if (!replacement.open(error)) return false;
    bool written = true;
    const bool encoded = records::encodeInPieces(keyOf(name), text, true, [&](std::string_view piece) {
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
    visitRecordFile(name, getCacheEntryPath(name), true, OnDamage::Appended, kMaxAppendedEntryBytes, visit);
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
    std::string error;
    if (!clearForWriteLocked(name, path, &error)) {
        logFailureOnce("Error rewriting cache file:", name, error);
        return 0;
    }
    file_io::Replacement replacement(path);
    bool ok = replacement.open(&error);
    std::size_t droppedNow = 0;
    std::string bytes;
    const std::string key = keyOf(name);
    if (ok) {
        visitRecordFile(name, path, true, OnDamage::AppendedNoMend, kMaxAppendedEntryBytes, [&](std::string& text) {
            if (!keep(text)) {
                ++droppedNow;
                return true;
            }
            ok = records::encode(key, {text}, true, bytes) && replacement.write(bytes, &error);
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
    if (!records::encode(keyOf(name), lines, true, bytes)) {
        logError({"Error appending to cache file:", name, "(empty name or a text of 4 GiB or more)"});
        if (why) *why = "a text of 4 GiB or more";
        return false;
    }
    const std::string path = getCacheEntryPath(name);
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    std::string error;
    if (!clearForWriteLocked(name, path, &error)) {
        logFailureOnce("Error appending to cache file:", name, error);
        if (why) *why = reasonOf(error);
        return false;
    }
    mendBeforeAppendLocked(name, path);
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
        struct stat st {};
        const bool plain = ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
        logError({"Error reading", path, plain ? "" : "(not a plain file)"});
        return {};
    }
    Utilities::Log("cache", {"Reading", path}, Utilities::LogInfo, kVerbosity);
    return text;
}

bool CacheService::doLogWriteA(const std::string& name, const std::string& text, bool ownLine) {
    const std::string path = Utilities::ResDir() + name;
    if (file_io::appendText(path, text, ownLine)) return true;
    // A link in the log's place would have the program's lines written into
    // whatever it points at: it is set aside as "<name>-damaged" and the log
    // begun anew, its first line saying so.
    if (placeKind(path) != EntryKind::Link) return false;
    const std::string aside = path + kDamagedSuffix;
    dropOlderCopy(aside, false);
    if (std::rename(path.c_str(), aside.c_str()) != 0) return false;
    file_io::syncFolderOf(path);
    const std::string notice = Utilities::FormatLogLine(
        "cache", {"The log file was a symbolic link; it was kept as", name + kDamagedSuffix, "and begun anew"},
        Utilities::LogError, std::string(), clockseam::wallSeconds());
    return file_io::appendText(path, notice + "\n" + text, ownLine);
}

void CacheService::doLogWrite(const std::string& name, const std::string& text) {
    file_io::replace(Utilities::ResDir() + name, text);
}
