#pragma once
// The program's file store: named cache entries (lists of texts in record files
// named by the MD5 of the entry name in the cache folder), the read-only
// resources of the etc folder in the same format, whole-text files and the log.
//
// Replacements are crash-safe (temporary file flushed, renamed, folder
// flushed), failed writes keep the old entry and are logged once per kind; a
// replacement with the bytes already held writes nothing. Files are opened
// like every other file the program reads: non-blocking, plain files only,
// bounded, and never through a link. A damaged entry (cut or stray bytes, too
// large, unreadable, a FIFO, device, folder or link in its place, or a value
// its owner cannot use) is renamed to the entry "<name>-damaged" (the newest
// damaged copy replaces an older one; its records keep the key of the entry
// they were written under, which reads of that name use) and its owner starts
// from its default. While it cannot be renamed, nothing writes the entry.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CacheService {
public:
    // Largest entry a whole-entry read takes; owners of small documents pass less.
    static constexpr std::size_t kMaxEntryBytes = 64u * 1024u * 1024u;
    // Largest appended entry (a day of minute records) a record-by-record read takes.
    static constexpr std::size_t kMaxAppendedEntryBytes = 512u * 1024u * 1024u;

    // Replaces a record file. Path: folder + "/" + file name when absolute, else
    // AppDir() + "/../" + folder + "/" + file name; the file name is the MD5 of
    // the name when hashName; bodies are XOR-ed with the name when useXor.
    static void doWrite(const std::string& name, const std::vector<std::string>& lines, const std::string& folder,
                        bool hashName, bool useXor, bool absolute);
    // Reads a record file found by the same rules; empty when missing.
    static std::vector<std::string> doRead(const std::string& name, const std::string& folder, bool hashName,
                                           bool useXor, bool absolute);
    // doWrite that tells whether the file was written, with the reason when not.
    static bool doWriteChecked(const std::string& name, const std::vector<std::string>& lines,
                               const std::string& folder, bool hashName, bool useXor, bool absolute,
                               std::string* why = nullptr);
    // doRead of a file of at most maxBytes: a larger cache entry is set aside.
    static std::vector<std::string> doReadBounded(const std::string& name, const std::string& folder, bool hashName,
                                                  bool useXor, bool absolute, std::size_t maxBytes);

    static void doCacheWrite(const std::string& name, const std::vector<std::string>& lines);
    static bool doCacheWriteChecked(const std::string& name, const std::vector<std::string>& lines,
                                    std::string* why = nullptr);
    // The texts of an entry replaced whole. An entry with cut or stray bytes is
    // kept as "<name>-damaged" and rewritten with its whole records; one that is
    // no plain file or larger than maxBytes is set aside and reads as missing.
    static std::vector<std::string> doCacheRead(const std::string& name, std::size_t maxBytes = kMaxEntryBytes);
    // Sets a damaged entry aside as "<name>-damaged" (replacing an older
    // damaged copy) with one log line giving the reason; the entry is then
    // missing, which its owner reads as its default. For values the owner
    // cannot use; never for a value the program wrote itself.
    static void doCacheSetAside(const std::string& name, const std::string& reason);
    // Replaces a cache entry with the one record text, encoded and written
    // piece by piece (the text is never copied whole), crash-safe like
    // doCacheWrite. Returns false with the reason in error, the old entry left
    // as it was; logs no write failure, so that a caller retrying on a full
    // disk can report it once (damage found in the entry's place is logged).
    static bool doCacheWriteRecord(const std::string& name, std::string_view text, std::string* error = nullptr);
    // Reads a cache entry record by record, holding one record at a time: each
    // text is handed to the visitor, which may move it away and returns false
    // to stop. For appended entries of JSON records: damage anywhere (a cut
    // last record, a damaged length field) is passed over to the next whole
    // record, then the entry is set aside whole and rewritten with every record
    // that decodes; a FIFO, device, folder or link in its place is set aside.
    static void doCacheReadEach(const std::string& name, const std::function<bool(std::string&)>& visit);
    // Keeps the records of a cache entry that keep() accepts: when any is
    // dropped the entry is replaced atomically, written record by record (one
    // record held at a time). Returns how many records were dropped (a damaged
    // tail is dropped too but not counted); 0 when the replacement failed.
    static std::size_t doCacheFilter(const std::string& name, const std::function<bool(const std::string&)>& keep);
    // Appends records to a cache entry, creating it when missing. False, with
    // the reason, when they were not appended (nothing of them is left behind);
    // with sync they are on disk when it returns true.
    static bool doCacheWriteA(const std::string& name, const std::vector<std::string>& lines,
                              std::string* why = nullptr, bool sync = false);
    // Removes a cache entry; a missing one is no error.
    static void doCacheDelete(const std::string& name);

    // Whole-text files at a full path.
    // False, with the reason, when the file could not be written (the old one stays).
    static bool doWriteText(const std::string& path, const std::string& text, std::string* why = nullptr);
    // A plain file's text, at most maxBytes of it; empty when it cannot be read.
    static std::string doReadText(const std::string& path, std::size_t maxBytes = kMaxEntryBytes);

    // Appends text to (doLogWriteA) or replaces (doLogWrite) a file of the cache
    // folder; silent on failure, since the log itself is what would report it.
    // doLogWriteA never blocks (a FIFO is refused); with ownLine it starts the
    // text on a line of its own when the file ends inside a line (an earlier
    // cut write). False when the text was not written.
    static bool doLogWriteA(const std::string& name, const std::string& text, bool ownLine = false);
    static void doLogWrite(const std::string& name, const std::string& text);

    // Full path of a cache entry's file.
    static std::string getCacheEntryPath(const std::string& name);
};
