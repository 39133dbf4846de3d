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
#include <system_error>

#include "app/clock.h"
#include "app/file_io.h"
#include "app/json_text.h"
#include "app/log_rate.h"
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

void logWarning(const std::vector<std::string>& parts) {
    Utilities::Log("cache", parts, Utilities::LogWarning, kVerbosity);
}

// Reads a resource record by record, bounded by the file's size.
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
LogRate& failures() {
    static LogRate rate(LogRate::Once);
    return rate;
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

std::string failurePrefix(const char* operation, const std::string& name) {
    return std::string(operation) + '\0' + entryKind(name) + '\0';
}

void logFailure(const char* operation, const std::string& name, const std::string& error) {
    failures().log(failurePrefix(operation, name) + reasonOf(error), "cache",
                   {operation, name, error, "(further failures of this kind are not logged)"}, Utilities::LogError,
                   kVerbosity);
}

// Damage met by a read that may not mend it (a web query): at most one line
// a minute per entry, whatever a client asks.
LogRate& readPastDamage() {
    static LogRate rate;
    return rate;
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
// Never taken by a function called with it held (the *Locked ones).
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

// The damaged copies this process made, by path, with the file each one is:
// a copy made in this run is never replaced in this run (the damage it holds
// would be lost to a second look at the same entry). Held under
// entryWriteMutex().
std::map<std::string, std::pair<dev_t, ino_t>>& copiesOfThisRun() {
    static std::map<std::string, std::pair<dev_t, ino_t>> copies;
    return copies;
}

void rememberCopy(const std::string& aside) {
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0) return;
    if (copiesOfThisRun().size() >= 256) copiesOfThisRun().erase(copiesOfThisRun().begin());
    copiesOfThisRun()[aside] = {st.st_dev, st.st_ino};
}

bool isCopyOfThisRun(const std::string& aside) {
    const auto it = copiesOfThisRun().find(aside);
    struct stat st {};
    return it != copiesOfThisRun().end() && ::lstat(aside.c_str(), &st) == 0 && st.st_dev == it->second.first &&
           st.st_ino == it->second.second;
}

// Removes an older damaged copy that the rename cannot replace: a folder, or
// anything when what is set aside is itself a folder. A folder's files go
// with it, which the log says.
void dropOlderCopy(const std::string& aside, const std::string& copyName, bool newIsFolder) {
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode) && !newIsFolder) return;  // the rename replaces it
    std::error_code ec;
    const std::uintmax_t removed = std::filesystem::remove_all(aside, ec);
    if (S_ISDIR(st.st_mode) && removed != static_cast<std::uintmax_t>(-1))
        logWarning({"An older damaged copy", copyName, "was a folder; it was removed with the",
                    std::to_string(removed > 0 ? removed - 1 : 0), "files and folders in it"});
}

// Moves a damaged cache entry aside as the entry "<name>-damaged" by renaming
// its file (or whatever stands in its place: a link, a FIFO, a folder), which
// needs no space and takes no time whatever its size, replacing an older
// damaged copy (never one made in this run); the folder is flushed so that
// the move survives a power loss. The entry is then missing and its owner
// starts from its default. The copy's records keep the XOR key of the entry
// they were written under, which reads of the "-damaged" name use (keyOf).
// When the rename fails the entry is blocked: nothing writes it until a later
// attempt sets it aside. Held under entryWriteMutex(). A damaged copy itself
// is never moved again. True when nothing damaged is left in the entry's place.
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
    std::string error;
    if (isCopyOfThisRun(aside)) {
        error = "its damaged copy of this run is kept";
    } else {
        dropOlderCopy(aside, copyName, S_ISDIR(st.st_mode));
        if (::rename(path.c_str(), aside.c_str()) != 0) error = std::strerror(errno);
    }
    if (!error.empty()) {
        blockedEntries()[name] = reason;
        logFailure("Damaged cache entry could not be set aside, so it is not written until it is:", name,
                   "(" + reason + ") as " + copyName + ": " + error);
        return false;
    }
    blockedEntries().erase(name);
    rememberCopy(aside);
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

// A cache entry's file opened for reading like every other file the program
// reads: without following a link, non-blocking, a plain file only, at most
// maxBytes. fd is -1 when it is missing (refusal empty) or refused (refusal
// says why: it is then damaged).
struct OpenedEntry {
    int fd = -1;
    std::uint64_t size = 0;
    std::string refusal;
    OpenedEntry() = default;
    OpenedEntry(const OpenedEntry&) = delete;
    OpenedEntry& operator=(const OpenedEntry&) = delete;
    ~OpenedEntry() {
        if (fd >= 0) ::close(fd);
    }
};

void openEntry(const std::string& path, std::size_t maxBytes, OpenedEntry& entry) {
    entry.fd = textfile::openPlainFile(path, false);
    if (entry.fd < 0) {
        const int err = errno;
        const EntryKind kind = placeKind(path);
        if (err == ENOENT || kind == EntryKind::Missing) return;  // missing: no value, nothing to report
        if (kind != EntryKind::Plain || err == EINVAL)
            entry.refusal = notPlainReason(kind);
        else
            entry.refusal = std::string("unreadable: ") + std::strerror(err);
        return;
    }
    struct stat st {};
    if (::fstat(entry.fd, &st) != 0) {
        entry.refusal = std::string("unreadable: ") + std::strerror(errno);
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        // Over its bound there is nothing to read or rewrite: it goes aside whole.
        entry.refusal = "larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        entry.size = static_cast<std::uint64_t>(st.st_size);
        return;
    }
    ::close(entry.fd);
    entry.fd = -1;
}

// What one walk over an entry's records found.
struct Walked {
    records::JsonDecodeResult decoded;  // damage in the record chain
    std::size_t judgedDamaged = 0;      // records the owner cannot read
    std::string judgedWhy;              // the first reason the owner gave
    std::size_t dropped = 0;            // records the owner no longer keeps
    std::size_t kept = 0;
    bool stopped = false;               // the visitor stopped the walk
    bool damaged() const { return decoded.damaged() || judgedDamaged > 0; }
    bool changes() const { return damaged() || dropped > 0; }
    // Why the entry is damaged, for the log.
    std::string why() const {
        std::string text;
        if (decoded.damaged()) text = "damaged at " + std::to_string(decoded.damagedPlaces) + " place(s)";
        if (judgedDamaged > 0) {
            if (!text.empty()) text += "; ";
            text += std::to_string(judgedDamaged) + " unreadable record(s): " + judgedWhy;
        }
        return text;
    }
};

// The one walk over a cache entry's records (see records::decodeJsonRecords):
// passes over damage, asks the owner's judge about every record it reads, and
// hands the records kept to the visitor with where they lie.
Walked walkEntry(const std::string& name, const OpenedEntry& entry, const CacheService::RecordJudge* judge,
                 const std::function<bool(std::string&, const records::RecordSpan&)>& visit) {
    Walked walked;
    FileRandomSource source(entry.fd, entry.size);
    std::string why;
    walked.decoded = records::decodeJsonRecords(
        keyOf(name), source, isJsonText, [&](std::string& text, const records::RecordSpan& span) {
            const CacheService::Verdict verdict = judge && *judge ? (*judge)(text, why) : CacheService::Verdict::Keep;
            if (verdict == CacheService::Verdict::Damaged) {
                if (walked.judgedDamaged++ == 0) walked.judgedWhy = why.empty() ? "not readable" : why;
                return true;
            }
            if (verdict == CacheService::Verdict::Drop) {
                ++walked.dropped;
                return true;
            }
            ++walked.kept;
            if (visit(text, span)) return true;
            walked.stopped = true;
            return false;
        });
    return walked;
}

// Steps of a repair that a test may stop at or fail (see setRepairHook).
std::function<bool(const char*)>& repairHook() {
    static std::function<bool(const char*)> hook;
    return hook;
}

bool repairStep(const char* step) { return !repairHook() || repairHook()(step); }

// Keeps the damaged file of an entry as the entry "<name>-damaged": another
// name of the same file (no space, no time), or where the folder cannot link,
// a flushed copy of its bytes. The entry itself is left where it is.
bool keepCopyLocked(const std::string& path, const std::string& aside, const std::string& copyName,
                    const OpenedEntry& entry, std::string& error) {
    dropOlderCopy(aside, copyName, false);
    if (file_io::linkOver(path, aside, &error)) return true;
    file_io::Replacement copy(aside);
    FileRandomSource source(entry.fd, entry.size);
    if (!copy.open(&error)) return false;
    std::string bytes;
    for (std::uint64_t at = 0; at < entry.size; at += bytes.size()) {
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - at, 1 << 20)));
        if (!source.readAt(at, bytes.data(), bytes.size())) {
            error = "read " + path + ": " + std::strerror(errno ? errno : EIO);
            return false;
        }
        if (!copy.write(bytes, &error)) return false;
    }
    return copy.commit(&error);
}

// The one repair of a damaged cache entry, whatever its kind, under
// entryWriteMutex(). It walks the entry again (what a reader saw may have been
// mended meanwhile) and writes what it keeps to a new file: the bytes of every
// whole record the owner keeps as they are, a record read past a damaged
// length field anew, and nothing of the damage. Then, in this order: the new
// file is flushed; the damaged file is kept as "<name>-damaged" without being
// moved (another name of it) and the folder flushed; the new file is renamed
// over the entry and the folder flushed. A kill between any two steps leaves
// the entry or its repair in place and the copy whole; a failure of any step
// leaves the entry as it was (readers pass over the damage). When nothing is
// kept the entry is set aside by a rename. Records the owner only drops
// (Verdict::Drop) with no damage are rewritten without a copy. A copy made in
// this run is never replaced in this run: the entry then stays as it is.
// True when the entry was rewritten or set aside.
bool repairLocked(const std::string& name, const std::string& path, std::size_t maxBytes,
                  const CacheService::RecordJudge* judge, bool damaged = true) {
    const char* failure = damaged ? "Error repairing cache file:" : "Error rewriting cache file:";
    OpenedEntry entry;
    openEntry(path, maxBytes, entry);
    if (!entry.refusal.empty()) return moveAsideLocked(name, path, entry.refusal);
    if (entry.fd < 0) return false;
    const std::string key = keyOf(name);
    FileRandomSource source(entry.fd, entry.size);
    file_io::Replacement replacement(path);
    std::string error;
    bool ok = replacement.open(&error);
    std::string bytes;
    const Walked walked = walkEntry(name, entry, judge, [&](std::string& text, const records::RecordSpan& span) {
        if (!ok) return false;
        if (span.rewrite) {
            ok = records::encode(key, {text}, true, bytes);
        } else {
            bytes.resize(static_cast<std::size_t>(span.to - span.from));
            ok = source.readAt(span.from, bytes.data(), bytes.size());
            if (!ok) error = "read " + path + ": " + std::strerror(errno ? errno : EIO);
        }
        ok = ok && replacement.write(bytes, &error);
        return ok;
    });
    // A repair that cannot be made (a full disk) still keeps the damaged
    // bytes: another name of the file needs no space, and whatever replaces
    // the entry later (a compaction, a whole rewrite) then takes nothing
    // away that has no copy.
    const std::string copyName = name + kDamagedSuffix;
    const std::string aside = CacheService::getCacheEntryPath(copyName);
    const auto keepCopyOnly = [&] {
        if (!damaged || isDamagedCopy(name) || isCopyOfThisRun(aside)) return;
        std::string why;
        if (!keepCopyLocked(path, aside, copyName, entry, why) || !file_io::syncFolderOf(path, &why)) return;
        rememberCopy(aside);
        logWarning({"Damaged cache file", name, "kept whole in", copyName, "until it can be repaired"});
    };
    if (!ok) {
        logFailure(failure, name, error);
        keepCopyOnly();
        return false;
    }
    if (!walked.changes()) return false;  // mended meanwhile
    if (!walked.damaged()) {
        // Only records the owner no longer keeps: nothing is lost.
        if (!replacement.commit(&error)) {
            logFailure(failure, name, error);
            return false;
        }
        failures().forget(failurePrefix(failure, name));
        rememberAppendedSize(path);
        return true;
    }
    const std::string why = walked.why();
    if (isDamagedCopy(name)) {
        logError({"Damaged cache entry", name, "(" + why + ")"});
        return false;
    }
    if (isCopyOfThisRun(aside)) {
        logFailure("Damaged cache entry left as it is, its damaged copy of this run being kept:", name,
                   "(" + why + ") in " + copyName);
        return false;
    }
    if (walked.kept == 0) return moveAsideLocked(name, path, why);

    if (!replacement.flush(&error) || !repairStep("repair written") ||
        !keepCopyLocked(path, aside, copyName, entry, error) || !repairStep("copy kept") ||
        !file_io::syncFolderOf(path, &error) || !replacement.commit(&error)) {
        if (error.empty()) error = "stopped";
        logFailure(failure, name, error + " (the entry stays as it is)");
        keepCopyOnly();
        return false;
    }
    rememberCopy(aside);
    failures().forget(failurePrefix(failure, name));
    logWarning({"Damaged cache file", name, "(" + why + ") rewritten with the", std::to_string(walked.kept),
                "records that still decode (" + std::to_string(walked.decoded.recovered) +
                    " of them past a damaged length field),",
                std::to_string(walked.decoded.lostBytes), "unreadable bytes and", std::to_string(walked.judgedDamaged),
                "unreadable records kept in", copyName});
    rememberAppendedSize(path);
    return true;
}

// Mends a damaged entry before records are appended to it: records appended
// behind a cut record would be hidden behind the damage. Only the lengths are
// walked, once per run for an entry this process appends to. When it cannot
// be mended the records are appended all the same, nothing is cut, and
// readers pass over the damage.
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
    if (end < st.st_size) repairLocked(name, path, CacheService::kMaxAppendedEntryBytes, nullptr);
}

// Reads a cache entry record by record (the one walk), handing the records
// the judge keeps to the visitor. An entry that is no plain readable file or
// larger than maxBytes gives nothing and is set aside; damage is passed over,
// then repaired when mend is true (the one repair), else logged at most once a
// minute per entry. Records the judge drops are removed when mend is true.
// Returns how many it dropped.
std::size_t readEntry(const std::string& name, std::size_t maxBytes, const CacheService::RecordJudge* judge, bool mend,
                      const std::function<bool(std::string&)>& visit) {
    const std::string path = CacheService::getCacheEntryPath(name);
    Walked walked;
    {
        OpenedEntry entry;
        openEntry(path, maxBytes, entry);
        if (!entry.refusal.empty()) {
            if (!mend) {
                readPastDamage().log(std::string("refused") + '\0' + name, "cache", {"Damaged cache entry", name, "(" + entry.refusal + ")"},
                                     Utilities::LogWarning, kVerbosity);
                return 0;
            }
            std::lock_guard<std::mutex> lock(entryWriteMutex());
            moveAsideLocked(name, path, entry.refusal);
            return 0;
        }
        if (entry.fd < 0) return 0;
        walked = walkEntry(name, entry, judge, [&](std::string& text, const records::RecordSpan&) {
            return !visit || visit(text);
        });
    }
    if (!walked.changes()) return 0;
    if (!mend) {
        if (walked.damaged())
            readPastDamage().log(std::string("damage") + '\0' + name, "cache",
                                 {"Damaged cache file, read past the damage:", name, "(" + walked.why() + ")"},
                                 Utilities::LogWarning, kVerbosity);
        return 0;
    }
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    return repairLocked(name, path, maxBytes, judge, walked.damaged())
               ? walked.dropped
               : 0;
}

// Reads a resource (or a record file outside the cache folder), which the
// store never mends: damage is logged and the records before it given.
std::vector<std::string> readResource(const std::string& name, const std::string& path, bool useXor,
                                      std::size_t maxBytes) {
    std::vector<std::string> texts;
    const int fd = textfile::openPlainFile(path, true);
    if (fd < 0) {
        if (errno != ENOENT)
            logFailure("Cache file refused:", name, path + ": " + (errno == EINVAL ? "not a plain file" : std::strerror(errno)));
        return texts;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        logFailure("Cache file refused:", name, path + ": larger than " + std::to_string(maxBytes) + " bytes");
        return texts;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return texts;
    }
    FileSource source(file, static_cast<std::size_t>(st.st_size));
    const bool damaged = records::decodeEach(name, source, useXor, [&texts](std::string& text) {
        texts.push_back(std::move(text));
        return true;
    });
    std::fclose(file);
    if (damaged) logWarning({"Damaged cache file, its cut or overlong record was dropped:", name, path});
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
            logFailure("Error writing cache file:", name, error);
            if (why) *why = error;
            return false;
        }
        // The same bytes again (a document that did not change): nothing to
        // write or flush.
        if (unchanged) return true;
    }
    if (!file_io::replace(path, bytes, &error)) {
        // The old entry stays as it was.
        logFailure("Error writing cache file:", name, error);
        if (why) *why = reasonOf(error);
        return false;
    }
    failures().forget(failurePrefix("Error writing cache file:", name));
    return true;
}

std::vector<std::string> CacheService::doRead(const std::string& name, const std::string& folder, bool hashName,
                                              bool useXor, bool absolute) {
    return doReadBounded(name, folder, hashName, useXor, absolute, kMaxEntryBytes);
}

std::vector<std::string> CacheService::doReadBounded(const std::string& name, const std::string& folder,
                                                     bool hashName, bool useXor, bool absolute,
                                                     std::size_t maxBytes) {
    if (hashName) Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    // Entries of the cache folder are the program's own to mend; resources are not.
    if (!isCacheEntryFile(folder, hashName, absolute) || !useXor)
        return readResource(name, recordFilePath(name, folder, hashName, absolute), useXor, maxBytes);
    std::vector<std::string> texts;
    readEntry(name, maxBytes, nullptr, true, [&texts](std::string& text) {
        texts.push_back(std::move(text));
        return true;
    });
    return texts;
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

void CacheService::doCacheReadEach(const std::string& name, const std::function<bool(std::string&)>& visit,
                                   Damage damage, std::size_t maxBytes) {
    Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    readEntry(name, maxBytes, nullptr, damage == Damage::Repair, visit);
}

std::size_t CacheService::doCacheFilter(const std::string& name, const RecordJudge& judge,
                                       const std::function<bool(std::string&)>& visit, std::size_t maxBytes) {
    return readEntry(name, maxBytes, &judge, true, visit);
}

void CacheService::setRepairHook(std::function<bool(const char* step)> hook) {
    std::lock_guard<std::mutex> lock(entryWriteMutex());
    repairHook() = std::move(hook);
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
        logFailure("Error appending to cache file:", name, error);
        if (why) *why = reasonOf(error);
        return false;
    }
    mendBeforeAppendLocked(name, path);
    if (!file_io::append(path, bytes, &error, sync)) {
        logFailure("Error appending to cache file:", name, error);
        if (why) *why = reasonOf(error);
        return false;
    }
    failures().forget(failurePrefix("Error appending to cache file:", name));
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
    dropOlderCopy(aside, name + kDamagedSuffix, false);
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
